// Environments, collection variables and globals. The core does the saving (secret values to
// the keychain, blanks to the database, the role check) and answers with the record as the
// store keeps it, real values included, so requests resolve.
import type { AppState } from "./app_state";
import { canSaveVariables, type Collection, type Environment, type Toast, type VariableRow } from "./records";
import type { Store } from "./store";
import { toast } from "./toasts";

// The input of variable resolution, for the hover cards and highlighting the core computes.
export interface VariableScope {
  environment: VariableRow[];
  collection: VariableRow[];
  global: VariableRow[];
  workspaceVault: VariableRow[];
  deniedVaultNames: string[];
  environmentName: string | null;
  collectionName: string | null;
}

export function resolveScope(store: Store, collectionId: string | null): VariableScope {
  return scopeFromState(store.getState(), collectionId);
}

// The scope as a pure function of the state slices it reads, so screens can rebuild it only
// when one of those slices changes.
export function scopeFromState(
  state: Pick<AppState, "environments" | "collections" | "globals" | "workspaceSecretValuesByName" | "workspaceSecretDeniedNames">,
  collectionId: string | null,
): VariableScope {
  const environment = state.environments.find((e) => e.isActive) ?? null;
  const collection = state.collections.find((c) => c.id === collectionId) ?? null;
  return {
    environment: environment?.variables ?? [],
    collection: collection?.variables ?? [],
    global: state.globals,
    workspaceVault: Object.entries(state.workspaceSecretValuesByName).map(([name, value]) => ({
      id: `vault:${name}`,
      key: name,
      value,
      secret: true,
      enabled: true,
    })),
    deniedVaultNames: state.workspaceSecretDeniedNames,
    environmentName: environment?.name ?? null,
    collectionName: collection?.name ?? null,
  };
}

// Replaces (or adds) an environment in the store; an active one switches the others off.
export function setEnvironmentInStore(store: Store, environment: Environment): void {
  store.setState((s) => {
    const present = s.environments.some((e) => e.id === environment.id);
    const list = present ? s.environments.map((e) => (e.id === environment.id ? environment : e)) : [...s.environments, environment];
    return { environments: environment.isActive ? list.map((e) => (e.id === environment.id ? e : { ...e, isActive: false })) : list };
  });
}

// What the core's variables actions answer: the saved record as the store keeps it (real
// secret values), the notice to show, and what the panel should do.
interface VariableActionResult {
  saved: boolean;
  notice: Omit<Toast, "id" | "onUndo"> | null;
  openVariablesPanel: boolean;
  environment?: Environment;
  collection?: Collection;
  creatingEnvironmentId?: string;
}

// Who is asking; the core decides whether variables may be saved here (and throttles the
// view-only notice).
function access(store: Store) {
  const state = store.getState();
  return { role: state.role, signedIn: state.user !== null, personalWorkspace: state.workspace?.isPersonal ?? true };
}

async function variablesAction(store: Store, command: string, args: object): Promise<VariableActionResult> {
  const result = await store.deps.invoke<VariableActionResult>(command, { access: access(store), ...args });
  if (result.environment) {
    setEnvironmentInStore(store, result.environment);
  }
  if (result.collection) {
    const collection = result.collection;
    store.setState((s) => ({ collections: s.collections.map((c) => (c.id === collection.id ? collection : c)) }));
  }
  if (result.creatingEnvironmentId) {
    store.setState({ creatingEnvironmentId: result.creatingEnvironmentId });
  }
  if (result.openVariablesPanel) {
    store.setState({ envEditorOpen: true, rightSidebarTab: "variables" });
  }
  if (result.notice) {
    toast(store, { ...result.notice, title: result.notice.title ?? undefined });
  }
  return result;
}

// A new "New environment" for the active collection, made the only active one and opened in
// the variables panel. One creation at a time.
export async function createEnvironment(store: Store): Promise<Environment | null> {
  const state = store.getState();
  const result = await variablesAction(store, "variables_create_environment", {
    activeCollectionId: state.activeCollectionId,
    creatingEnvironmentId: state.creatingEnvironmentId,
  });
  return result.environment ?? null;
}

// True when the core saved it (false after a view-only refusal).
export async function saveEnvironment(store: Store, environment: Environment): Promise<boolean> {
  const result = await variablesAction(store, "variables_save_environment", { environment });
  return result.saved === true;
}

// True when the variable was saved (the editor's "Add to environment" dialog closes on it);
// false for a blank name, no active environment or a refused save.
export async function upsertEnvironmentVariable(store: Store, name: string, value: string): Promise<boolean> {
  if (!name.trim()) {
    return false;
  }
  const result = await variablesAction(store, "variables_upsert_environment_variable", {
    activeEnvironmentId: store.getState().environments.find((e) => e.isActive)?.id ?? null,
    name,
    value,
  });
  return result.saved === true;
}

export async function deleteEnvironment(store: Store, id: string): Promise<void> {
  const result = await variablesAction(store, "variables_delete_environment", { id });
  if (result.saved) {
    store.setState((s) => ({
      environments: s.environments.filter((e) => e.id !== id),
      creatingEnvironmentId: s.creatingEnvironmentId === id ? null : s.creatingEnvironmentId,
    }));
  }
}

// True when the core saved them (false after a view-only refusal).
export async function saveCollectionVariables(store: Store, collectionId: string, variables: VariableRow[]): Promise<boolean> {
  const result = await variablesAction(store, "variables_save_collection_variables", { collectionId, variables });
  return result.saved === true;
}

// No role check: choosing which environment to send with changes nothing shared.
export async function setActiveEnvironment(store: Store, collectionId: string | null, environmentId: string | null): Promise<void> {
  await store.deps.invoke("set_active_environment", { collectionId, environmentId });
  store.setState((s) => ({ environments: s.environments.map((e) => ({ ...e, isActive: e.id === environmentId })) }));
}

export async function saveGlobalVariables(store: Store, variables: VariableRow[]): Promise<void> {
  await store.deps.invoke("save_globals", { variables });
  store.setState({ globals: variables });
}

export function clearCreatingEnvironment(store: Store): void {
  store.setState({ creatingEnvironmentId: null });
}

// Whether environment and collection variables edited here can be saved (globals always can).
export function maySaveVariables(state: Pick<AppState, "role" | "user" | "workspace">): boolean {
  return canSaveVariables(state.role, state.user !== null, state.workspace?.isPersonal ?? true);
}

// ---- view-only editing: values tried on this device, kept in the store and never saved ----

export const VIEW_ONLY_EDIT_NOTICE_MS = 8000;
export const VIEW_ONLY_DELETE_NOTICE_MS = 4000;
const VIEW_ONLY_DELETE_MESSAGE = "View-only in this workspace — you can't delete environment or collection variables.";

// When each throttled notice was last shown, per store, so that typing in a read-only panel
// (which may be closed and opened again meanwhile) does not stack notices.
const lastNotices = new WeakMap<Store, { edit: number; delete: number }>();

function throttled(store: Store, which: "edit" | "delete", intervalMs: number): boolean {
  const last = lastNotices.get(store) ?? { edit: -Infinity, delete: -Infinity };
  lastNotices.set(store, last);
  const now = Date.now();
  if (now - last[which] < intervalMs) {
    return true;
  }
  last[which] = now;
  return false;
}

// The environment's rows replaced in the store only, so requests sent from this device use them.
export function keepEnvironmentVariablesLocally(store: Store, environmentId: string, variables: VariableRow[]): void {
  store.setState((s) => ({ environments: s.environments.map((e) => (e.id === environmentId ? { ...e, variables } : e)) }));
  notifyViewOnlyVariables(store);
}

export function keepCollectionVariablesLocally(store: Store, collectionId: string, variables: VariableRow[]): void {
  store.setState((s) => ({ collections: s.collections.map((c) => (c.id === collectionId ? { ...c, variables } : c)) }));
  notifyViewOnlyVariables(store);
}

function notifyViewOnlyVariables(store: Store): void {
  if (throttled(store, "edit", VIEW_ONLY_EDIT_NOTICE_MS)) {
    return;
  }
  toast(store, {
    kind: "viewOnly",
    title: "Can't save in this workspace",
    message:
      "View-only: you can change variable values to try requests on this device, but environment and collection changes won't be saved for the team.",
    durationMs: 9000,
  });
}

// Removing environment or collection rows is refused in a view-only workspace.
export function refuseViewOnlyVariableDelete(store: Store): void {
  if (!throttled(store, "delete", VIEW_ONLY_DELETE_NOTICE_MS)) {
    toast(store, { kind: "viewOnly", message: VIEW_ONLY_DELETE_MESSAGE });
  }
}

// ---- paste of KEY=value lines ----

export interface PastedVariable {
  key: string;
  value: string;
  secret: boolean;
}

export interface PasteParse {
  entries: PastedVariable[];
  skipped: { line: number; reason: string }[];
  skippedMessage: string;
}

export type PasteDestination = { kind: "active" } | { kind: "environment"; environmentId: string } | { kind: "new"; name: string };
export type PasteMode = "merge" | "replace";

export function parseEnvPaste(store: Store, text: string): Promise<PasteParse> {
  return store.deps.invoke<PasteParse>("parse_env_paste", { text });
}

// True when the variables were saved; the core's notice (success or the failure) is shown either way.
export async function importPastedVariables(
  store: Store,
  entries: PastedVariable[],
  destination: PasteDestination,
  mode: PasteMode,
): Promise<boolean> {
  const state = store.getState();
  const result = await variablesAction(store, "variables_import_paste", {
    entries,
    destination,
    mode,
    activeCollectionId: state.activeCollectionId,
    activeEnvironmentId: state.environments.find((e) => e.isActive)?.id ?? null,
  });
  return result.saved === true;
}

// Secret values as the keychain holds them, for rows the store has without their value.
export function loadSecretValues(
  store: Store,
  scope: "env" | "col" | "global",
  ownerId: string,
  variables: VariableRow[],
): Promise<VariableRow[]> {
  return store.deps.invoke<VariableRow[]>("load_secret_values", { scope, ownerId, variables });
}
