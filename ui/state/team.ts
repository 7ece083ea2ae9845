// Teams as the store sees them: roles and what they allow, shared workspaces (create, rename,
// delete), the team dialog's members and invitations, the pending invitation token, deep links,
// and the hooks the sync engine calls when someone else changes the team. Every backend call is
// a core command (`team_*`, `invite_*`); the texts come from here or from the core's notices.
import { switchWorkspace } from "./account";
import { completeOAuth } from "./cloud_account";
import { reloadAfterRemoteChanges } from "./hydrate";
import type { Role, Workspace } from "./records";
import { normalizeRole, roleAllows, type Capability } from "./roles";
import { errorText, type Store } from "./store";
import { toast } from "./toasts";
import { onVaultChange, refreshWorkspaceSecrets, showCoreNotice } from "./vault";
import { loadWorkspacesAndSwitch } from "./workspaces";

export const ROLE_LABELS: Record<Role, string> = { owner: "Owner", admin: "Admin", member: "Member", viewer: "Viewer" };
export const ROLE_DESCRIPTIONS: Record<Role, string> = {
  owner: "Full access · manage people and content",
  admin: "Manage people and shared content",
  member: "Create and edit shared requests",
  viewer: "Send requests · cannot edit shared content",
};
export const GRANTABLE_ROLES: Role[] = ["admin", "member", "viewer"];

export { normalizeRole, roleAllows, type Capability } from "./roles";

export function can(store: Store, capability: Capability): boolean {
  const s = store.getState();
  const shared = s.user !== null && s.workspace !== null && !s.workspace.isPersonal;
  return roleAllows(s.role, capability, shared);
}

interface WorkspacesAnswer {
  workspaces: Workspace[];
  roles: Record<string, string>;
  error: string | null;
}

// Loading the list and switching after a created or deleted workspace or an accepted invitation:
// the one loader in `workspaces.ts` (the core reads the list and chooses); tests may plug in another.
export type WorkspaceLoader = (store: Store, preferredId: string | null) => Promise<void>;
let loader: WorkspaceLoader = loadWorkspacesAndSwitch;
export function setWorkspaceLoader(next: WorkspaceLoader): void {
  loader = next;
}

async function loadList(store: Store): Promise<WorkspacesAnswer> {
  return store.deps.invoke<WorkspacesAnswer>("team_workspaces");
}

function trimmed(name: string): string {
  return name.trim();
}

export async function createSharedWorkspace(store: Store, name: string): Promise<boolean> {
  const clean = trimmed(name);
  if (!clean) {
    toast(store, { kind: "danger", message: "Enter a workspace name." });
    return false;
  }
  if (!store.getState().user) {
    toast(store, { kind: "danger", message: "Sign in to create a shared workspace." });
    return false;
  }
  let answer: { id: string | null; error: string | null };
  try {
    answer = await store.deps.invoke("team_create_workspace", { name: clean });
  } catch (error) {
    answer = { id: null, error: errorText(error) };
  }
  if (answer.error || !answer.id) {
    toast(store, { kind: "danger", message: answer.error || "Could not create workspace.", durationMs: 8000 });
    return false;
  }
  await loader(store, answer.id);
  toast(store, { kind: "success", message: `Created “${clean}”.`, durationMs: 5000 });
  return true;
}

export async function renameSharedWorkspace(store: Store, name: string): Promise<boolean> {
  const clean = trimmed(name);
  const s = store.getState();
  if (!clean) {
    toast(store, { kind: "danger", message: "Enter a workspace name." });
    return false;
  }
  if (!s.workspace || s.workspace.isPersonal) return false;
  if (s.role !== "owner" && s.role !== "admin") {
    toast(store, {
      kind: "danger",
      title: "Can't rename workspace",
      message: "Only owners and admins can rename a shared workspace.",
      durationMs: 8000,
    });
    return false;
  }
  if (clean === s.workspace.name) {
    store.setState({ workspaceSettingsOpen: false });
    return true;
  }
  let error: string | null;
  try {
    error = (await store.deps.invoke<{ error: string | null }>("team_rename_workspace", { workspaceId: s.workspace.id, name: clean })).error;
  } catch (e) {
    error = errorText(e);
  }
  if (error) {
    toast(store, { kind: "danger", message: error, durationMs: 8000 });
    return false;
  }
  applyWorkspaceName(store, s.workspace.id, clean);
  store.setState({ workspaceSettingsOpen: false });
  toast(store, {
    kind: "successBanner",
    title: "Workspace updated",
    message: `This workspace is now “${clean}”. Everyone on the team will see the new name.`,
    durationMs: 8000,
  });
  return true;
}

function applyWorkspaceName(store: Store, id: string, name: string): void {
  const s = store.getState();
  const renamed = s.workspaces.map((w) => (w.id === id ? { ...w, name } : w));
  store.setState({ workspaces: renamed, ...(s.workspace?.id === id ? { workspace: { ...s.workspace, name } } : {}) });
  const record = renamed.find((w) => w.id === id);
  if (record) store.deps.invoke("save_workspace", { workspace: record }).catch(() => undefined);
}

export async function deleteSharedWorkspace(store: Store): Promise<boolean> {
  const s = store.getState();
  if (!s.workspace || s.workspace.isPersonal) return false;
  if (s.role !== "owner") {
    toast(store, { kind: "danger", message: "Only the workspace owner can delete it.", durationMs: 8000 });
    return false;
  }
  const workspace = s.workspace;
  await store.deps.invoke("sync_stop_workspace").catch(() => undefined);
  let error: string | null;
  try {
    error = (await store.deps.invoke<{ error: string | null }>("team_delete_workspace", { workspaceId: workspace.id })).error;
  } catch (e) {
    error = errorText(e);
  }
  if (error) {
    if (store.getState().user) {
      await store.deps
        .invoke("sync_start_workspace", { workspaceId: workspace.id, role: s.role, workspaceIds: s.workspaces.map((w) => w.id) })
        .catch(() => undefined);
    }
    toast(store, { kind: "danger", message: error, durationMs: 10000 });
    return false;
  }
  await store.deps.invoke("delete_workspace", { id: workspace.id }).catch(() => undefined);
  store.setState({ workspaceSettingsOpen: false, workspaceMembersOpen: false });
  await loader(store, null);
  const current = store.getState().workspace?.name || "Personal";
  toast(store, {
    kind: "successBanner",
    title: "Workspace deleted",
    message: `“${workspace.name}” was removed for everyone. You’re now on “${current}” — switch workspaces anytime from the title bar.`,
    durationMs: 10000,
  });
  return true;
}

export function setWorkspaceMembersOpen(store: Store, open: boolean): void {
  store.setState({ workspaceMembersOpen: open });
}

export function setWorkspaceSettingsOpen(store: Store, open: boolean): void {
  const workspace = store.getState().workspace;
  store.setState({ workspaceSettingsOpen: open && workspace !== null && !workspace.isPersonal });
}

export function bumpTeamDirectory(store: Store): void {
  store.setState((s) => ({ teamDirectoryRevision: s.teamDirectoryRevision + 1 }));
}

// ---- remote changes ----

function personalOf(list: Workspace[]): Workspace | undefined {
  return list.find((w) => w.isPersonal);
}

async function removedFrom(store: Store, name: string, list: Workspace[]): Promise<void> {
  toast(store, { kind: "danger", title: "Removed from workspace", message: `You no longer have access to “${name}”.`, durationMs: 10000 });
  store.setState({ workspaces: list, workspaceMembersOpen: false, workspaceSettingsOpen: false, workspaceSecretsOpen: false });
  const personal = personalOf(list);
  if (personal) {
    await switchWorkspace(store, personal.id);
    store.setState({ role: "owner" });
    await refreshWorkspaceSecrets(store);
  }
}

// A new role in the current workspace: the store's, the sync's (a viewer's queued edits are
// dropped rather than pushed and a member's are pushed, so the core must know), the view
// reloaded for what the role may now do, and a notice in a shared workspace.
async function applyOwnRole(store: Store, role: Role): Promise<void> {
  const s = store.getState();
  if (role === s.role) return;
  store.setState({ role });
  const workspace = s.workspace;
  if (!s.user || !workspace || workspace.isPersonal) return;
  await store.deps
    .invoke("sync_start_workspace", { workspaceId: workspace.id, role, workspaceIds: s.workspaces.map((w) => w.id) })
    .catch(() => undefined);
  // The notice follows the reload, so that what it announces is what the view already allows.
  await reloadAfterRemoteChanges(store).catch(() => undefined);
  toast(store, {
    kind: "infoBanner",
    title: "Role updated",
    message: `Your role in “${workspace.name}” is now ${role}.`,
    durationMs: 9000,
  });
}

export async function onWorkspaceListChange(store: Store): Promise<void> {
  let answer: WorkspacesAnswer;
  try {
    answer = await loadList(store);
  } catch {
    return;
  }
  if (answer.error) return;
  for (const w of answer.workspaces) {
    await store.deps.invoke("save_workspace", { workspace: w }).catch(() => undefined);
  }
  const s = store.getState();
  const current = s.workspace;
  if (current && !current.isPersonal && !answer.workspaces.some((w) => w.id === current.id)) {
    await removedFrom(store, current.name, answer.workspaces);
    return;
  }
  const seen = new Set(s.workspaces.map((w) => w.id));
  const fresh = answer.workspaces.filter((w) => !w.isPersonal && !seen.has(w.id));
  const record = current ? answer.workspaces.find((w) => w.id === current.id) : undefined;
  const role = current ? answer.roles[current.id] : undefined;
  store.setState({ workspaces: answer.workspaces, ...(record ? { workspace: record } : {}) });
  // The same change of the own row often reaches the membership hook as well; whichever of the
  // two runs first applies the new role with its notice.
  if (role) await applyOwnRole(store, normalizeRole(role));
  if (fresh.length === 1) {
    toast(store, {
      kind: "infoBanner",
      title: "New workspace",
      message: `You were added to “${fresh[0].name}”. Use the workspace menu in the title bar to switch.`,
      durationMs: 10000,
    });
  } else if (fresh.length > 1) {
    toast(store, {
      kind: "infoBanner",
      title: "New workspaces",
      message: `You were added to ${fresh.length} shared workspaces. Use the workspace menu to switch.`,
      durationMs: 10000,
    });
  }
}

export async function onMembershipChange(store: Store): Promise<void> {
  const s = store.getState();
  if (s.user && s.workspace && !s.workspace.isPersonal) {
    const workspace = s.workspace;
    let answer: { role: string | null; error: string | null } | null = null;
    try {
      answer = await store.deps.invoke("team_own_role", { workspaceId: workspace.id });
    } catch {
      answer = null;
    }
    if (answer && !answer.error) {
      if (answer.role === null) {
        await removedFrom(store, workspace.name, store.getState().workspaces.filter((w) => w.id !== workspace.id));
      } else {
        await applyOwnRole(store, normalizeRole(answer.role));
      }
    }
  }
  bumpTeamDirectory(store);
}

export function onInvitationsChange(store: Store): void {
  bumpTeamDirectory(store);
}

export async function onWorkspaceMetaChange(
  store: Store,
  eventType: "INSERT" | "UPDATE" | "DELETE",
  row: { id?: string | null; name?: string | null } | null,
): Promise<void> {
  if (eventType === "DELETE") {
    await onWorkspaceListChange(store);
    return;
  }
  if (eventType !== "UPDATE" || !row?.id || !row.name) return;
  const s = store.getState();
  if (!s.workspaces.some((w) => w.id === row.id)) {
    await onWorkspaceListChange(store);
    return;
  }
  const changed = s.workspace?.id === row.id && s.workspace.name !== row.name;
  applyWorkspaceName(store, row.id, row.name);
  if (changed) {
    toast(store, { kind: "infoBanner", title: "Workspace renamed", message: `This workspace is now “${row.name}”.`, durationMs: 7000 });
  }
}

// ---- the team dialog ----

export interface MemberRow {
  userId: string;
  role: Role;
  displayName: string | null;
  email: string | null;
  name: string;
  line: string;
  initials: string;
  isSelf: boolean;
}

export interface InvitationRow {
  id: string;
  email: string | null;
  role: Role;
  createdAt: string;
  expiresAt: string;
  invitedByEmail: string | null;
  expiryLabel: string;
}

export interface TeamDirectory {
  members: MemberRow[];
  invitations: InvitationRow[];
}

// Members, and for owners and admins the pending invitations; a load error is shown.
export async function loadTeamDirectory(store: Store): Promise<TeamDirectory | null> {
  const s = store.getState();
  if (!s.workspace) return null;
  const workspaceId = s.workspace.id;
  const managing = s.role === "owner" || s.role === "admin";
  try {
    const [members, invitations] = await Promise.all([
      store.deps.invoke<{ members: MemberRow[]; error: string | null }>("team_members", { workspaceId }),
      managing
        ? store.deps.invoke<{ invitations: InvitationRow[]; error: string | null }>("invite_list", { workspaceId })
        : Promise.resolve({ invitations: [] as InvitationRow[], error: null }),
    ]);
    const error = members.error || invitations.error;
    if (error) {
      toast(store, { kind: "danger", message: error, durationMs: 8000 });
      return null;
    }
    return {
      members: members.members.map((m) => ({ ...m, role: normalizeRole(m.role) })),
      invitations: invitations.invitations.map((i) => ({ ...i, role: normalizeRole(i.role) })),
    };
  } catch (error) {
    toast(store, { kind: "danger", message: errorText(error), durationMs: 8000 });
    return null;
  }
}

async function simple(store: Store, command: string, args: object, durationMs = 8000): Promise<boolean> {
  let error: string | null;
  try {
    error = (await store.deps.invoke<{ error: string | null }>(command, args)).error;
  } catch (e) {
    error = errorText(e);
  }
  if (error) {
    toast(store, { kind: "danger", message: error, durationMs });
    return false;
  }
  return true;
}

export async function changeMemberRole(store: Store, userId: string, role: Role): Promise<boolean> {
  const ok = await simple(store, "team_set_role", { workspaceId: store.getState().workspace?.id ?? "", userId, role });
  bumpTeamDirectory(store);
  return ok;
}

export async function removeMember(store: Store, userId: string): Promise<boolean> {
  const ok = await simple(store, "team_remove_member", { workspaceId: store.getState().workspace?.id ?? "", userId });
  if (ok) toast(store, { kind: "success", message: "Member removed from this workspace." });
  bumpTeamDirectory(store);
  return ok;
}

export async function copyText(text: string): Promise<boolean> {
  try {
    if (typeof navigator === "undefined" || !navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

interface CoreNotice {
  tone: "info" | "success" | "danger";
  title: string;
  message: string;
  durationMs: number;
}

// Invites by e-mail: the own address and listed members are caught first.
export async function inviteByEmail(store: Store, email: string, role: Role, members: MemberRow[]): Promise<boolean> {
  const address = email.trim();
  const s = store.getState();
  if (!s.workspace || !address) return false;
  const workspace = s.workspace.name;
  if (s.user?.email && s.user.email.toLowerCase() === address.toLowerCase()) {
    toast(store, {
      kind: "danger",
      title: "That’s your email",
      message: `You’re already in “${workspace}”. Enter a teammate’s email to send an invite.`,
      durationMs: 9000,
    });
    return false;
  }
  if (members.some((m) => m.email && m.email.toLowerCase() === address.toLowerCase())) {
    toast(store, { kind: "danger", title: "Already on the team", message: `${address} is already a member of “${workspace}”.`, durationMs: 9000 });
    return false;
  }
  let answer: {
    error: string | null;
    link?: string;
    notice?: CoreNotice;
    noticeIfNotCopied?: CoreNotice;
    emailFailedNotice?: CoreNotice | null;
  };
  try {
    answer = await store.deps.invoke("invite_by_email", { workspaceId: s.workspace.id, workspaceName: workspace, email: address, role });
  } catch (error) {
    toast(store, { kind: "danger", message: errorText(error), durationMs: 9000 });
    return false;
  }
  if (answer.error || !answer.link) {
    showCoreNotice(store, answer.notice);
    return false;
  }
  showCoreNotice(store, answer.emailFailedNotice);
  const copied = await copyText(answer.link);
  showCoreNotice(store, copied ? answer.notice : answer.noticeIfNotCopied);
  bumpTeamDirectory(store);
  return true;
}

export async function createInviteLink(store: Store, role: Role): Promise<{ link: string; copied: boolean } | null> {
  const workspaceId = store.getState().workspace?.id ?? "";
  let answer: { link: string | null; error: string | null };
  try {
    answer = await store.deps.invoke("invite_create_link", { workspaceId, role });
  } catch (error) {
    answer = { link: null, error: errorText(error) };
  }
  if (answer.error || !answer.link) {
    toast(store, { kind: "danger", message: answer.error || "Could not create link", durationMs: 8000 });
    return null;
  }
  const copied = await copyText(answer.link);
  bumpTeamDirectory(store);
  return { link: answer.link, copied };
}

// "Copy link" always asks for a fresh token first.
export async function copyInviteLink(store: Store, invitationId: string): Promise<string | null> {
  let answer: { link: string | null; error: string | null };
  try {
    answer = await store.deps.invoke("invite_refresh_link", { invitationId });
  } catch (error) {
    answer = { link: null, error: errorText(error) };
  }
  if (answer.error || !answer.link) {
    toast(store, { kind: "danger", message: answer.error || "Could not refresh link", durationMs: 8000 });
    return null;
  }
  await copyText(answer.link);
  toast(store, { kind: "success", message: "Fresh invite link copied." });
  bumpTeamDirectory(store);
  return answer.link;
}

export async function revokeInvite(store: Store, invitationId: string): Promise<boolean> {
  const ok = await simple(store, "invite_revoke", { invitationId });
  if (ok) toast(store, { kind: "success", message: "Invitation revoked." });
  bumpTeamDirectory(store);
  return ok;
}

// ---- invitation links and the pending token ----

let processing = false;
let loaded = false;

// Called once the application has loaded: a token that arrived earlier is processed now.
export async function markAppLoaded(store: Store): Promise<void> {
  loaded = true;
  await processPendingInvite(store);
}

// Shows, un-minimises and focuses the window, in that order, so that what a deep link opens
// (the sign-in dialog, the joined workspace) is not hidden behind other windows. Outside the
// desktop shell (a browser tab) there is no window to raise: the refusals are ignored.
export async function bringWindowToFront(store: Store): Promise<void> {
  for (const command of ["plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus"]) {
    await store.deps.invoke(command).catch(() => undefined);
  }
}

export async function queueWorkspaceInviteToken(store: Store, token: string): Promise<void> {
  const clean = token.trim();
  if (!clean) return;
  await store.deps.invoke("invite_queue_token", { token: clean });
  await bringWindowToFront(store);
  if (!loaded) return;
  if (store.getState().user) {
    await processPendingInvite(store);
    return;
  }
  toast(store, { kind: "infoBanner", title: "Workspace invitation", message: "Sign in with the invited email to join the team workspace.", durationMs: 12000 });
  store.setState({ authOpen: true, authMode: "signin" });
}

interface PendingAnswer {
  state: "none" | "ignored" | "needsSignIn" | "joined" | "wrongAccount" | "failed";
  workspaceId?: string | null;
  notice?: CoreNotice;
  expiredNotice?: CoreNotice;
}

// One at a time; also run after every adopted session.
export async function processPendingInvite(store: Store): Promise<void> {
  if (processing) return;
  processing = true;
  try {
    const knewUser = store.getState().user !== null;
    const answer = await store.deps.invoke<PendingAnswer>("invite_process_pending");
    if (answer.state === "needsSignIn") {
      showCoreNotice(store, knewUser ? answer.expiredNotice : answer.notice);
      store.setState({ authOpen: true, authMode: "signin" });
      return;
    }
    if (answer.state === "joined") {
      if (answer.workspaceId) await loader(store, answer.workspaceId);
      else await onWorkspaceListChange(store);
    }
    if (answer.state === "joined" || answer.state === "wrongAccount" || answer.state === "failed") {
      showCoreNotice(store, answer.notice);
    }
  } catch {
    // the token stays pending for the next attempt
  } finally {
    processing = false;
  }
}

// Reads every URL the program was opened with or received: invitation tokens first, else an
// OAuth `code`; other URLs are ignored.
export async function handleAppDeepLinks(
  store: Store,
  urls: string[],
  callbacks: { onInviteToken: (token: string) => void | Promise<void>; onOAuthCode: (code: string) => void | Promise<void> },
): Promise<void> {
  for (const url of urls) {
    const { token } = await store.deps.invoke<{ token: string | null }>("invite_token_from_url", { url });
    if (token) {
      await callbacks.onInviteToken(token);
      continue;
    }
    try {
      const code = new URL(url.trim()).searchParams.get("code");
      if (code) await callbacks.onOAuthCode(code);
    } catch {
      // not a URL
    }
  }
}

// The host's `deep-link-received` links and the links the program started with.
export async function handleLinks(store: Store, links: unknown): Promise<void> {
  if (!Array.isArray(links)) return;
  const urls = links.filter((l): l is string => typeof l === "string");
  await handleAppDeepLinks(store, urls, {
    onInviteToken: (token) => queueWorkspaceInviteToken(store, token),
    onOAuthCode: (code) =>
      bringWindowToFront(store)
        .then(() => completeOAuth(store, code))
        .then(() => undefined),
  });
}

// Every adopted session: a token waiting for the right account is tried again (after loading).
export async function onSessionAdopted(store: Store): Promise<void> {
  if (loaded && store.getState().user) await processPendingInvite(store);
}

// An invitation link pasted anywhere outside a text field (the web link from an e-mail, or the
// app link) is taken as the invitation.
export function listenInvitePastes(store: Store, target: Pick<Document, "addEventListener"> = document): void {
  target.addEventListener("paste", (event: Event) => {
    const paste = event as ClipboardEvent;
    const element = paste.target as HTMLElement | null;
    if (element && (element.isContentEditable || ["INPUT", "TEXTAREA", "SELECT"].includes(element.tagName))) return;
    const text = paste.clipboardData?.getData("text/plain") ?? "";
    if (!text.toLowerCase().includes("invite")) return;
    void store.deps
      .invoke<{ token: string | null }>("invite_token_from_url", { url: text })
      .then(({ token }) => (token ? queueWorkspaceInviteToken(store, token) : undefined))
      .catch(() => undefined);
  });
}

type Listen = (event: string, handler: (payload: unknown) => void) => () => void;

// The sync engine's `sync-workspace-event`s (its realtime channels) run the team's hooks one
// after another, in the order they arrived.
export function listenTeamEvents(store: Store, listen: Listen): () => void {
  let chain: Promise<void> = Promise.resolve();
  return listen("sync-workspace-event", (payload) => {
    if (typeof payload !== "object" || payload === null) return;
    const event = payload as { kind?: string; event?: string; row?: { id?: string | null; name?: string | null } | null };
    const run = async () => {
      switch (event.kind) {
        case "membership":
          return onMembershipChange(store);
        case "invitations":
          return onInvitationsChange(store);
        case "secrets":
          return onVaultChange(store);
        case "workspaceList":
          return onWorkspaceListChange(store);
        case "workspaceMeta":
          if (event.event === "INSERT" || event.event === "UPDATE" || event.event === "DELETE") {
            return onWorkspaceMetaChange(store, event.event, event.row ?? null);
          }
      }
    };
    chain = chain.then(run).catch((error: unknown) => console.error("A team change could not be applied:", error));
  });
}

export function resetTeamRuntimeForTests(): void {
  processing = false;
  loaded = false;
  loader = loadWorkspacesAndSwitch;
}
