// Start-up: theme, the local data from the core (tombstones purged first), secret values from
// the keychain, one active environment at most, and the saved UI session laid over the data.
// Reloading after changes made elsewhere reuses the same loading steps.
import { PREFERENCE_KEYS } from "./app_state";
import { normaliseDraft } from "./drafts";
import {
  isRemoteNewer,
  type Collection,
  type Environment,
  type Folder,
  type HistoryEntry,
  type RequestRecord,
  type VariableRow,
  type Workspace,
} from "./records";
import { parseSession, restoreTabs } from "./session";
import { errorText, type Store } from "./store";
import { removeTabs } from "./tabs";
import { resolveTheme } from "./theme";

export interface Snapshot {
  workspaces: Workspace[];
  collections: Collection[];
  folders: Folder[];
  requests: RequestRecord[];
  environments: Environment[];
  history: HistoryEntry[];
  globals: VariableRow[];
}

const LOAD_FAILURE_PREFIX = "Failed to load local data: ";

// Collections of no workspace with their folders and requests of no workspace.
export function localOnlyTree(snapshot: Snapshot): Pick<Snapshot, "collections" | "folders" | "requests"> {
  const collections = snapshot.collections.filter((c) => !c.workspaceId);
  const kept = new Set(collections.map((c) => c.id));
  return {
    collections,
    folders: snapshot.folders.filter((f) => !f.workspaceId && kept.has(f.collectionId)),
    requests: snapshot.requests.filter((r) => !r.workspaceId && kept.has(r.collectionId)),
  };
}

// Favourites first, then the others, each by sortOrder; equal numbers keep list order.
export function orderedCollections(collections: Collection[]): Collection[] {
  return collections
    .map((c, index) => ({ c, index }))
    .sort((a, b) => Number(b.c.favorite) - Number(a.c.favorite) || a.c.sortOrder - b.c.sortOrder || a.index - b.index)
    .map(({ c }) => c);
}

async function withSecretValues(store: Store, scope: "col" | "env" | "global", ownerId: string, variables: VariableRow[]): Promise<VariableRow[]> {
  if (!variables.some((v) => v.secret)) {
    return variables;
  }
  return store.deps.invoke<VariableRow[]>("load_secret_values", { scope, ownerId, variables });
}

// History comes without response bodies: the store holds up to 500 entries, and a body is
// fetched when its entry is opened (history.ts).
export async function loadSnapshotWithSecrets(store: Store, args: object): Promise<Snapshot> {
  const snapshot = await store.deps.invoke<Snapshot>("load_snapshot", { ...args, historyBodies: false });
  const collections = await Promise.all(
    snapshot.collections.map(async (c) => ({ ...c, variables: await withSecretValues(store, "col", c.id, c.variables) })),
  );
  const environments = await Promise.all(
    snapshot.environments.map(async (e) => ({ ...e, variables: await withSecretValues(store, "env", e.id, e.variables) })),
  );
  const globals = await withSecretValues(store, "global", "default", snapshot.globals ?? []);
  return { ...snapshot, collections, environments, globals, history: snapshot.history ?? [] };
}

// The newest of several active environments stays active (and the database is corrected).
async function settleActiveEnvironment(store: Store, environments: Environment[]): Promise<Environment[]> {
  const active = environments.filter((e) => e.isActive);
  if (active.length <= 1) {
    return environments;
  }
  const keep = active.reduce((best, e) => (e.updatedAt > best.updatedAt ? e : best));
  await store.deps.invoke("set_active_environment", { collectionId: keep.collectionId, environmentId: keep.id });
  return environments.map((e) => ({ ...e, isActive: e.id === keep.id }));
}

export function hydrate(store: Store): Promise<void> {
  store.runtime.hydrating ??= runHydration(store);
  return store.runtime.hydrating;
}

async function runHydration(store: Store): Promise<void> {
  const { deps } = store;
  const theme = resolveTheme(deps.getPreference(PREFERENCE_KEYS.theme), deps.systemPrefersLight());
  deps.applyTheme(theme);
  store.setState({ theme });

  try {
    // All rows: the saved session is checked against every stored request.
    const snapshot = await loadSnapshotWithSecrets(store, { purgeTombstones: true });
    const environments = await settleActiveEnvironment(store, snapshot.environments);
    const tree = localOnlyTree(snapshot);
    const session = parseSession(deps.getPreference(PREFERENCE_KEYS.uiSession));
    const restored = session ? restoreTabs(session, new Set(snapshot.requests.map((r) => r.id)), new Map(snapshot.requests.map((r) => [r.id, r]))) : null;
    const loaded = new Set(tree.collections.map((c) => c.id));
    const fallbackCollection = orderedCollections(tree.collections)[0]?.id ?? null;
    store.setState({
      hydrated: true,
      initError: null,
      ...tree,
      environments,
      globals: snapshot.globals,
      history: snapshot.history,
      activeCollectionId:
        restored && session?.activeCollectionId && loaded.has(session.activeCollectionId)
          ? session.activeCollectionId
          : fallbackCollection,
      expandedCollectionIds: restored
        ? session!.expandedCollectionIds.filter((id) => loaded.has(id))
        : tree.collections.map((c) => c.id),
      tabs: restored?.tabs ?? [],
      drafts: restored?.drafts ?? {},
      responses: restored?.responses ?? {},
      activeTabId: restored?.activeTabId ?? null,
    });
  } catch (error) {
    const text = errorText(error);
    store.setState({
      hydrated: true,
      initError: text.startsWith(LOAD_FAILURE_PREFIX) ? text.slice(LOAD_FAILURE_PREFIX.length) : text,
    });
  }
}

// After rows changed elsewhere: fresh lists from the core; tabs whose request vanished go
// unless they hold unsaved work; clean drafts follow their stored request, and a dirty one
// gives way only to a stored copy newer than itself.
export async function reloadAfterRemoteChanges(store: Store): Promise<void> {
  const before = store.getState();
  const signedIn = before.user !== null;
  // The core filters the tree: the current workspace's rows when signed in, else local-only.
  const snapshot = await loadSnapshotWithSecrets(store, {
    workspaceId: signedIn && before.workspace ? before.workspace.id : null,
  });
  const visibleCollections = new Set(snapshot.collections.map((c) => c.id));
  const environments = signedIn
    ? snapshot.environments
    : snapshot.environments.filter((e) => visibleCollections.has(e.collectionId));
  const stored = new Map(snapshot.requests.map((r) => [r.id, r]));

  const state = store.getState();
  removeTabs(
    store,
    state.tabs.filter((t) => !(t.dirty || t.scratch || stored.has(t.requestId))).map((t) => t.id),
  );
  const after = store.getState();
  const drafts = { ...after.drafts };
  const tabs = after.tabs.map((tab) => {
    const request = tab.scratch ? undefined : stored.get(tab.requestId);
    if (!request) {
      return tab;
    }
    if (!tab.dirty || isRemoteNewer(drafts[tab.id]?.updatedAt, request.updatedAt)) {
      drafts[tab.id] = normaliseDraft(request);
      return { ...tab, dirty: false };
    }
    return tab;
  });
  store.setState({
    collections: snapshot.collections,
    folders: snapshot.folders,
    requests: snapshot.requests,
    environments,
    globals: snapshot.globals,
    history: snapshot.history,
    tabs,
    drafts,
    activeTabId: tabs.some((t) => t.id === after.activeTabId) ? after.activeTabId : (tabs[0]?.id ?? null),
  });
}
