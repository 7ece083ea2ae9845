// The local side of switching workspace and signing out: which tabs stay, what is forgotten and
// what is reloaded. Talking to the hosted backend (pulls, pushes, roles from the server, the
// stored sign-in) belongs to the cloud client and is not done here.
import { loadSnapshotWithSecrets, orderedCollections, reloadAfterRemoteChanges } from "./hydrate";
import { flushVariablesPanel } from "./layout";
import type { Workspace } from "./records";
import type { Store } from "./store";
import { forceCloseAllTabs, removeTabs, saveActive, setActiveTab } from "./tabs";
import { toast } from "./toasts";
import { forgetVaultAtSignOut } from "./vault";

export const ACTIVE_WORKSPACE_PREFERENCE = "orvane:activeWorkspaceId";
// Switching lives with the workspace list; it is re-exported here for the actions' table.
export { switchWorkspace } from "./workspaces";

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
    const forget = store.deps.removePreference
      ? store.deps.removePreference(ACTIVE_WORKSPACE_PREFERENCE)
      : store.deps.setPreference(ACTIVE_WORKSPACE_PREFERENCE, "");
    forget.catch(() => undefined);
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

// Re-scopes the view to `workspace` (already the store's current one): its collections with
// their folders and requests; the active collection kept when it belongs, else the first
// favourite or first one; only expanded collections and tabs that belong to it stay. Signed out,
// environments, globals and history come from the same read; signed in, user-data sync brings them.
export async function showWorkspaceView(store: Store, workspace: Workspace): Promise<void> {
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
    collections: snapshot.collections,
    folders: snapshot.folders,
    requests: snapshot.requests,
    activeCollectionId,
    expandedCollectionIds: after.expandedCollectionIds.filter((id) => visible.has(id)),
    activeTabId: after.tabs.some((t) => t.id === after.activeTabId) ? after.activeTabId : (after.tabs.at(-1)?.id ?? null),
    ...(signedIn ? {} : { environments: snapshot.environments, globals: snapshot.globals, history: snapshot.history }),
  });
}
