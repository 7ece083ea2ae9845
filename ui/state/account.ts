// The local side of switching workspace and signing out: which tabs stay, what is forgotten and
// what is reloaded. Talking to the hosted backend (pulls, pushes, roles from the server, the
// stored sign-in) belongs to the cloud client and is not done here.
import { loadSnapshotWithSecrets, orderedCollections, reloadAfterRemoteChanges } from "./hydrate";
import { flushVariablesPanel } from "./layout";
import type { Store } from "./store";
import { forceCloseAllTabs, removeTabs, saveActive, setActiveTab } from "./tabs";
import { toast } from "./toasts";
import { forgetVaultAtSignOut } from "./vault";

export const ACTIVE_WORKSPACE_PREFERENCE = "orvane:activeWorkspaceId";

export function requestSignOut(store: Store): Promise<void> | void {
  const state = store.getState();
  if (state.signingOut) {
    return;
  }
  const unsaved = state.tabs.some((t) => t.dirty) || state.variablesPanelDirty;
  if (unsaved && !state.alwaysDiscardUnsaved) {
    store.setState({ signOutPromptOpen: true });
    return;
  }
  return signOut(store);
}

export function cancelSignOutPrompt(store: Store): void {
  store.setState({ signOutPromptOpen: false });
}

export function discardAndSignOut(store: Store): Promise<void> {
  store.setState({ signOutPromptOpen: false });
  return signOut(store);
}

// Saves every dirty tab in turn (each made active for its save), returns to the tab the user
// was on, lets the variables panel save itself, then signs out.
export async function saveAndSignOut(store: Store): Promise<void> {
  store.setState({ signOutPromptOpen: false });
  const previous = store.getState().activeTabId;
  for (const tab of store.getState().tabs.filter((t) => t.dirty)) {
    setActiveTab(store, tab.id);
    await saveActive(store);
  }
  if (previous && store.getState().tabs.some((t) => t.id === previous)) {
    setActiveTab(store, previous);
  }
  await flushVariablesPanel(store);
  await signOut(store);
}

export async function signOut(store: Store): Promise<void> {
  if (store.getState().signingOut) {
    return;
  }
  store.setState({ signingOut: true });
  try {
    // The core stops sync, gives the last push at most 5 s, marks this installation a guest
    // one, forgets the stored session and signs out at the backend; its failures are logged
    // there and never keep the user signed in here.
    await forgetVaultAtSignOut(store);
    await store.deps.invoke("auth_sign_out").catch(() => undefined);
    forceCloseAllTabs(store);
    store.setState({
      workspaceSecretsCatalog: [],
      workspaceSecretValuesByName: {},
      workspaceSecretDeniedNames: [],
      envEditorOpen: false,
      workspaceMembersOpen: false,
      workspaceSecretsOpen: false,
      workspaceSettingsOpen: false,
      user: null,
      workspace: null,
      workspaces: [],
      role: "owner",
    });
    store.deps.setPreference(ACTIVE_WORKSPACE_PREFERENCE, "").catch(() => undefined);
    await reloadAfterRemoteChanges(store);
    toast(store, {
      kind: "infoBanner",
      title: "Signed out",
      message:
        "You're on local-only mode on this device. Shared team collections stay in your cache but are hidden until you sign in again.",
      durationMs: 8000,
    });
  } finally {
    store.setState({ signingOut: false });
  }
}

// Shows the rows of another workspace. Signed out, the role there is `owner`.
export async function switchWorkspace(store: Store, workspaceId: string): Promise<void> {
  const state = store.getState();
  const workspace = state.workspaces.find((w) => w.id === workspaceId);
  if (!workspace) {
    toast(store, { kind: "danger", message: "Workspace not found." });
    return;
  }
  if (state.workspace?.id === workspaceId && !state.workspaceSwitching) {
    return;
  }
  store.setState({ workspaceSwitching: true, workspaceSwitchLabel: workspace.name });
  try {
    await store.deps.invoke("save_workspace", { workspace });
    store.deps.setPreference(ACTIVE_WORKSPACE_PREFERENCE, workspace.id).catch(() => undefined);
    const snapshot = await loadSnapshotWithSecrets(store, { workspaceId: workspace.id });
    const now = store.getState();
    const visible = new Set(snapshot.collections.map((c) => c.id));
    removeTabs(
      store,
      now.tabs.filter((t) => !visible.has(now.drafts[t.id]?.collectionId)).map((t) => t.id),
    );
    const after = store.getState();
    const activeCollectionId =
      after.activeCollectionId && visible.has(after.activeCollectionId)
        ? after.activeCollectionId
        : (orderedCollections(snapshot.collections)[0]?.id ?? null);
    const signedIn = after.user !== null;
    store.setState({
      workspace,
      role: signedIn ? after.role : "owner",
      collections: snapshot.collections,
      folders: snapshot.folders,
      requests: snapshot.requests,
      activeCollectionId,
      expandedCollectionIds: after.expandedCollectionIds.filter((id) => visible.has(id)),
      activeTabId: after.tabs.some((t) => t.id === after.activeTabId) ? after.activeTabId : (after.tabs.at(-1)?.id ?? null),
      ...(signedIn ? {} : { environments: snapshot.environments, globals: snapshot.globals, history: snapshot.history }),
    });
  } finally {
    store.setState({ workspaceSwitching: false, workspaceSwitchLabel: null });
  }
}
