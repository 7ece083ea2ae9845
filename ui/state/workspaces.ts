// The signed-in user's workspaces in the store: loading the list after a sign-in, choosing and
// switching (the view re-scoped to one workspace, workspace sync and user-data sync restarted).
// The list, the choice, the pulls and the notices' texts come from the core's cloud client; the
// store only holds the fields and shows what it is told.
import { ACTIVE_WORKSPACE_PREFERENCE, showWorkspaceView } from "./account";
import type { Role, ToastKind, Workspace } from "./records";
import { normalizeRole } from "./roles";
import { errorText, type Store } from "./store";
import { toast } from "./toasts";
import { refreshWorkspaceSecrets } from "./vault";

export { ACTIVE_WORKSPACE_PREFERENCE };

interface CoreNotice {
  kind: ToastKind;
  title?: string;
  message: string;
  durationMs: number;
}

interface LoadAnswer {
  workspaces: Workspace[];
  roles: Record<string, Role>;
  chosenId: string | null;
  notices: CoreNotice[];
}

interface SwitchPullAnswer {
  role: Role | null;
  notices: CoreNotice[];
}

function showNotices(store: Store, notices: CoreNotice[] | undefined): void {
  for (const n of notices ?? []) {
    toast(store, { kind: n.kind, ...(n.title ? { title: n.title } : {}), message: n.message, durationMs: n.durationMs });
  }
}

// A role the core named, read by the one role rule (any case; unknown text is `member`); none
// when it named none.
function asRole(value: unknown): Role | null {
  return typeof value === "string" ? normalizeRole(value) : null;
}

async function cloudEnabled(store: Store): Promise<boolean> {
  return store.deps
    .invoke<{ enabled: boolean }>("cloud_status")
    .then((s) => Boolean(s?.enabled))
    .catch(() => false);
}

// The id stored under the active-workspace preference, or null.
export function storedWorkspaceId(store: Store): string | null {
  const stored = store.deps.getPreference(ACTIVE_WORKSPACE_PREFERENCE);
  return stored ? stored : null;
}

// After a sign-in, a restore, "Migrate" or a change of the list: the core loads the list (its
// failures arrive as notices), the store takes it, switches, takes the listed role and rebuilds
// the vault state of the workspace it landed on.
export async function loadWorkspacesAndSwitch(store: Store, preferredId: string | null = null): Promise<void> {
  const state = store.getState();
  if (!state.user) return;
  let answer: LoadAnswer;
  try {
    answer = await store.deps.invoke<LoadAnswer>("workspaces_load", {
      preferredId,
      storedId: storedWorkspaceId(store),
      current: state.workspace,
    });
  } catch (error) {
    toast(store, { kind: "danger", message: `Could not load workspaces: ${errorText(error)}`, durationMs: 8000 });
    return;
  }
  showNotices(store, answer.notices);
  store.setState({ workspaces: answer.workspaces });
  if (!answer.chosenId) return;
  await switchWorkspace(store, answer.chosenId);
  const role = asRole(answer.roles?.[answer.chosenId]);
  if (role && store.getState().workspace?.id === answer.chosenId) store.setState({ role });
  await refreshWorkspaceSecrets(store);
}

// Opens another workspace: sync of the old one stops, the new one is pulled (rows made or
// deleted while signed out reconciled), the view shows its rows, and sync starts for it.
export async function switchWorkspace(store: Store, workspaceId: string): Promise<void> {
  const state = store.getState();
  const workspace =
    state.workspaces.find((w) => w.id === workspaceId) ?? (state.workspace?.id === workspaceId ? state.workspace : undefined);
  if (!workspace) {
    toast(store, { kind: "danger", message: "Workspace not found." });
    return;
  }
  if (state.workspace?.id === workspaceId && !state.workspaceSwitching) return;
  store.setState({ workspaceSwitching: true, workspaceSwitchLabel: workspace.name });
  try {
    const signedIn = state.user !== null;
    const cloud = signedIn && (await cloudEnabled(store));
    if (cloud) await store.deps.invoke("sync_stop_workspace").catch(() => undefined);
    await store.deps.invoke("save_workspace", { workspace });
    store.deps.setPreference(ACTIVE_WORKSPACE_PREFERENCE, workspace.id).catch(() => undefined);
    let role: Role = signedIn ? "member" : "owner";
    if (cloud) {
      try {
        const pulled = await store.deps.invoke<SwitchPullAnswer>("workspace_switch_pull", { workspace });
        role = asRole(pulled.role) ?? role;
        showNotices(store, pulled.notices);
      } catch (error) {
        toast(store, { kind: "danger", message: `Cloud pull failed: ${errorText(error)}`, durationMs: 8000 });
      }
    }
    store.setState({ workspace, role });
    await showWorkspaceView(store, workspace);
    if (cloud) {
      const workspaceIds = store.getState().workspaces.map((w) => w.id);
      await store.deps.invoke("sync_start_workspace", { workspaceId: workspace.id, role, workspaceIds }).catch(() => undefined);
      await store.deps.invoke("sync_start_user", { workspaceIds }).catch(() => undefined);
    }
  } finally {
    store.setState({ workspaceSwitching: false, workspaceSwitchLabel: null });
  }
}

// The system's network state and the window coming back: the core's engine decides what to do
// (coming online restarts workspace sync; a wake pulls the open workspace). Without cloud the
// commands do not exist and the calls fail quietly.
export function watchWakeUps(store: Store, target: { addEventListener: typeof window.addEventListener } | null): () => void {
  if (!target) return () => undefined;
  const invoke = (command: string, args?: object) => store.deps.invoke(command, args).catch(() => undefined);
  const onOnline = () => void invoke("sync_set_online", { online: true });
  const onOffline = () => void invoke("sync_set_online", { online: false });
  const onVisible = () => {
    if (typeof document !== "undefined" && document.visibilityState === "visible" && store.getState().user) void invoke("sync_wake");
  };
  target.addEventListener("online", onOnline);
  target.addEventListener("offline", onOffline);
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisible);
  return () => {
    (target as Window).removeEventListener("online", onOnline);
    (target as Window).removeEventListener("offline", onOffline);
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisible);
  };
}

// The host's window-focus event: pull the open workspace while signed in.
export function wakeOnFocus(store: Store): void {
  if (store.getState().user) void store.deps.invoke("sync_wake").catch(() => undefined);
}
