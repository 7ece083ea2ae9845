// The workspace vault as the store sees it. The core lists the catalog, reveals values and keeps
// each readable value in the keychain keyed by its `updated_at`; the store holds the catalog,
// the name → value map and the denied names of the current shared workspace, and hands them to
// every send as the lowest-precedence variable scope.
import type { VariableRow } from "./records";
import { errorText, type Store } from "./store";
import { toast } from "./toasts";

export interface SecretCatalogEntry {
  id: string;
  name: string;
  updatedAt: string;
  canRead: boolean;
  canManage: boolean;
}

export interface SecretAccessEntry {
  userId: string;
  email: string | null;
  displayName: string | null;
  grantedAt: string;
}

interface CoreNotice {
  tone: "info" | "success" | "danger";
  title: string;
  message: string;
  durationMs: number;
}

interface VaultAnswer {
  catalog: SecretCatalogEntry[];
  valuesByName: Record<string, string>;
  deniedNames: string[];
  variables: VariableRow[];
  notice: CoreNotice | null;
}

export function showCoreNotice(store: Store, notice: CoreNotice | null | undefined): void {
  if (!notice) return;
  const kind = notice.tone === "danger" ? "danger" : notice.title ? (notice.tone === "success" ? "successBanner" : "infoBanner") : notice.tone;
  toast(store, { kind, ...(notice.title ? { title: notice.title } : {}), message: notice.message, durationMs: notice.durationMs });
}

const EMPTY = { workspaceSecretsCatalog: [], workspaceSecretValuesByName: {}, workspaceSecretDeniedNames: [] };

function inSharedWorkspace(store: Store): boolean {
  const s = store.getState();
  return s.user !== null && s.workspace !== null && !s.workspace.isPersonal;
}

export function vaultCatalog(store: Store): SecretCatalogEntry[] {
  return store.getState().workspaceSecretsCatalog as SecretCatalogEntry[];
}

// Rebuilds the vault state of the current workspace; outside a shared workspace, or signed out,
// it empties it. Two refreshes may overlap: the later one to finish sets the fields.
export async function refreshWorkspaceSecrets(store: Store): Promise<void> {
  if (!inSharedWorkspace(store)) {
    store.setState(EMPTY);
    return;
  }
  const workspace = store.getState().workspace!;
  let answer: VaultAnswer;
  try {
    answer = await store.deps.invoke<VaultAnswer>("vault_refresh", { workspaceId: workspace.id, personal: false });
  } catch (error) {
    toast(store, { kind: "danger", message: `Could not load workspace secrets: ${errorText(error)}`, durationMs: 8000 });
    store.setState(EMPTY);
    return;
  }
  if (store.getState().workspace?.id !== workspace.id) {
    return; // switched away meanwhile: that switch refreshes its own vault
  }
  showCoreNotice(store, answer.notice);
  store.setState({
    workspaceSecretsCatalog: answer.catalog,
    workspaceSecretValuesByName: answer.valuesByName,
    workspaceSecretDeniedNames: answer.deniedNames,
  });
}

export function bumpWorkspaceSecrets(store: Store): void {
  store.setState((s) => ({ workspaceSecretsRevision: s.workspaceSecretsRevision + 1 }));
}

export function setWorkspaceSecretsOpen(store: Store, open: boolean): void {
  const workspace = store.getState().workspace;
  // never shown for the personal workspace
  store.setState({ workspaceSecretsOpen: open && workspace !== null && !workspace.isPersonal });
}

// A realtime change of the vault tables: refresh, then tell an open dialog.
export async function onVaultChange(store: Store): Promise<void> {
  await refreshWorkspaceSecrets(store);
  bumpWorkspaceSecrets(store);
}

// What a send resolves last: refreshed just before, so a rotation reaches the next send.
export async function vaultForSend(store: Store): Promise<{ readable: VariableRow[]; denied: string[] }> {
  if (!inSharedWorkspace(store)) {
    return { readable: [], denied: [] }; // no vault outside a shared workspace, whatever is left over
  }
  await refreshWorkspaceSecrets(store);
  const s = store.getState();
  return {
    readable: Object.entries(s.workspaceSecretValuesByName).map(([name, value]) => ({
      id: `vault:${name}`,
      key: name,
      value,
      secret: true,
      enabled: true,
    })) as VariableRow[],
    denied: s.workspaceSecretDeniedNames,
  };
}

// At sign-out on a shared workspace: this device's cached values of every secret go.
export async function forgetVaultAtSignOut(store: Store): Promise<void> {
  const s = store.getState();
  const catalog = vaultCatalog(store);
  if (!s.workspace || s.workspace.isPersonal || catalog.length === 0) return;
  await store.deps
    .invoke("vault_forget", { workspaceId: s.workspace.id, secretIds: catalog.map((c) => c.id) })
    .catch(() => undefined);
}

// The name field: every white-space character becomes "_" as it is typed.
export function vaultSecretName(typed: string): string {
  return typed.replace(/\s/g, "_");
}

type Result<T> = { ok: true; value: T } | { ok: false; error: string };

async function call<T>(store: Store, command: string, args: object, fallback: string): Promise<Result<T>> {
  try {
    const answer = await store.deps.invoke<T & { error?: string | null }>(command, args);
    if (answer && typeof answer === "object" && "error" in answer && answer.error) {
      return { ok: false, error: answer.error };
    }
    return { ok: true, value: answer };
  } catch (error) {
    return { ok: false, error: errorText(error) || fallback };
  }
}

function currentWorkspaceId(store: Store): string {
  return store.getState().workspace?.id ?? "";
}

export async function addSecret(store: Store, name: string, value: string): Promise<string | null> {
  const clean = vaultSecretName(name).trim();
  if (!clean || !value) return null;
  const saved = await call<{ id: string | null }>(store, "vault_save", { workspaceId: currentWorkspaceId(store), name: clean, value, secretId: null }, "Save failed");
  if (!saved.ok || !saved.value.id) {
    toast(store, { kind: "danger", message: saved.ok ? "Save failed" : saved.error });
    return null;
  }
  await refreshWorkspaceSecrets(store);
  toast(store, {
    kind: "successBanner",
    title: "Secret saved",
    message: `“${clean}” is encrypted in the vault. Grant teammates who need it.`,
    durationMs: 8000,
  });
  return saved.value.id;
}

export async function revealSecret(store: Store, secretId: string): Promise<string | null> {
  const revealed = await call<{ value: string | null }>(store, "vault_reveal", { secretId }, "Could not reveal");
  if (!revealed.ok || revealed.value.value === null) {
    toast(store, { kind: "danger", message: revealed.ok ? "Could not reveal" : revealed.error });
    return null;
  }
  return revealed.value.value;
}

export async function rotateSecret(store: Store, secret: SecretCatalogEntry, value: string): Promise<boolean> {
  if (!value.trim()) return false;
  const saved = await call<{ id: string | null }>(
    store,
    "vault_save",
    { workspaceId: currentWorkspaceId(store), name: secret.name, value, secretId: secret.id },
    "Update failed",
  );
  if (!saved.ok) {
    toast(store, { kind: "danger", message: saved.error || "Update failed" });
    return false;
  }
  await refreshWorkspaceSecrets(store);
  toast(store, {
    kind: "successBanner",
    title: "Secret updated",
    message: `New value saved for “${secret.name}”. Teammates pick it up on the next request send (same {{${secret.name}}}).`,
    durationMs: 9000,
  });
  return true;
}

export async function deleteSecret(store: Store, secret: SecretCatalogEntry): Promise<boolean> {
  const deleted = await call(store, "vault_delete", { workspaceId: currentWorkspaceId(store), secretId: secret.id }, "Delete failed");
  if (!deleted.ok) {
    toast(store, { kind: "danger", message: deleted.error });
    return false;
  }
  await refreshWorkspaceSecrets(store);
  toast(store, { kind: "success", message: `Removed shared secret “${secret.name}”.` });
  return true;
}

export async function listSecretAccess(store: Store, secretId: string): Promise<SecretAccessEntry[] | null> {
  const list = await call<{ entries: SecretAccessEntry[] }>(store, "vault_access", { secretId }, "Could not load access");
  if (!list.ok) {
    toast(store, { kind: "danger", message: list.error });
    return null;
  }
  return list.value.entries;
}

export function accessMemberName(member: { displayName?: string | null; email?: string | null }): string {
  return member.displayName?.trim() || member.email?.trim() || "Member";
}

export async function setSecretAccess(
  store: Store,
  secret: SecretCatalogEntry,
  member: { userId: string; displayName?: string | null; email?: string | null },
  grant: boolean,
): Promise<boolean> {
  const changed = await call(
    store,
    grant ? "vault_grant" : "vault_revoke",
    { workspaceId: currentWorkspaceId(store), secretId: secret.id, userId: member.userId },
    "Update failed",
  );
  if (!changed.ok) {
    toast(store, { kind: "danger", message: changed.error });
    return false;
  }
  await refreshWorkspaceSecrets(store);
  const who = accessMemberName(member);
  toast(
    store,
    grant
      ? {
          kind: "successBanner",
          title: "Access granted",
          message: `${who} can use {{${secret.name}}} in requests. Use Revoke on their row to remove access.`,
          durationMs: 9000,
        }
      : { kind: "successBanner", title: "Access revoked", message: `${who} can no longer use this secret in requests.`, durationMs: 6000 },
  );
  return true;
}
