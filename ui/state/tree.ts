// The collection tree's actions. The core makes every change (names, sort orders, depth rules,
// tombstones) and answers with the changed records; the store swaps them into its lists and
// owns what only it knows about: tabs, the active and expanded collections, undo toasts.
import { errorCode } from "../bridge";
import type { AppState } from "./app_state";
import type { Collection, Folder, RequestRecord } from "./records";
import type { Store } from "./store";
import { openRequest, rememberTabs, removeTabs, reopenTabs, setActiveTab, type RemovedTab } from "./tabs";
import { toast } from "./toasts";
import { mayEdit, treeCommand } from "./tree_command";

// Creating a collection lives apart because opening a request in a new tab may need one too.
export { collectionForNewRequest, createCollection } from "./collection_create";

// The two refusals the tree shows as notices; any other failure propagates to the caller.

type TreeKind = "folder" | "request";

interface Restored {
  collections: Collection[];
  folders: Folder[];
  requests: RequestRecord[];
}

// A delete answers with the tombstoned record, or with the touched rows in lists (`collection`
// or `collections`): both shapes are read as rows.
type DeleteAnswer = Partial<Restored> & { collection?: Collection } & Partial<RequestRecord & Folder>;

function deletedRows(answer: DeleteAnswer): Restored {
  const rows: Restored = {
    collections: answer.collections ?? (answer.collection ? [answer.collection] : []),
    folders: answer.folders ?? [],
    requests: answer.requests ?? [],
  };
  return rows;
}

// Runs a command whose depth refusal is a notice, not an error.
async function withDepthNotice<T>(store: Store, run: () => Promise<T | null>): Promise<T | null> {
  try {
    return await run();
  } catch (error) {
    if (errorCode(error) === "depth_limit") {
      toast(store, { kind: "danger", message: (error as Error).message });
      return null;
    }
    throw error;
  }
}

function replaceById<T extends { id: string }>(list: T[], records: T[], appendMissing = false): T[] {
  const byId = new Map(records.map((r) => [r.id, r]));
  const next = list.map((item) => byId.get(item.id) ?? item);
  if (appendMissing) {
    const present = new Set(list.map((item) => item.id));
    next.push(...records.filter((r) => !present.has(r.id)));
  }
  return next;
}

// ---- collections ----

export async function renameCollection(store: Store, id: string, name: string): Promise<void> {
  const trimmed = name.trim();
  if (!mayEdit(store) || !trimmed || !store.getState().collections.some((c) => c.id === id)) {
    return;
  }
  const collection = await treeCommand<Collection>(store, "tree_rename_collection", { id, name: trimmed });
  if (collection) {
    store.setState((s) => ({
      collections: replaceById(s.collections, [collection]),
      renamingCollectionId: s.renamingCollectionId === id ? null : s.renamingCollectionId,
    }));
  }
}

export async function toggleFavoriteCollection(store: Store, id: string): Promise<void> {
  if (!mayEdit(store) || !store.getState().collections.some((c) => c.id === id)) {
    return;
  }
  const collection = await treeCommand<Collection>(store, "tree_toggle_favorite_collection", { id });
  if (collection) {
    store.setState((s) => ({ collections: replaceById(s.collections, [collection]) }));
  }
}

export async function deleteCollection(store: Store, id: string): Promise<void> {
  const before = store.getState();
  const existing = before.collections.find((c) => c.id === id);
  if (!mayEdit(store) || !existing) {
    return;
  }
  const answer = await treeCommand<DeleteAnswer>(store, "tree_delete_collection", { id });
  if (!answer) {
    return;
  }
  const deleted = deletedRows(answer);
  const state = store.getState();
  const requestIds = new Set([
    ...deleted.requests.map((r) => r.id),
    ...state.requests.filter((r) => r.collectionId === id).map((r) => r.id),
  ]);
  const closing = state.tabs
    .filter((t) => {
      const draft = state.drafts[t.id];
      return requestIds.has(t.requestId) || (draft && (requestIds.has(draft.id) || draft.collectionId === id));
    })
    .map((t) => t.id);
  const remembered = rememberTabs(state, closing);
  const activeTabId = state.activeTabId;

  removeTabs(store, closing);
  store.setState((s) => {
    const collections = s.collections.filter((c) => c.id !== id);
    const active = s.activeTabId && s.tabs.some((t) => t.id === s.activeTabId) ? s.activeTabId : (s.tabs.at(-1)?.id ?? null);
    return {
      collections,
      folders: s.folders.filter((f) => f.collectionId !== id),
      requests: s.requests.filter((r) => r.collectionId !== id && !requestIds.has(r.id)),
      activeTabId: active,
      activeCollectionId: s.activeCollectionId === id ? (collections[0]?.id ?? null) : s.activeCollectionId,
      expandedCollectionIds: s.expandedCollectionIds.filter((x) => x !== id),
      renamingCollectionId: s.renamingCollectionId === id ? null : s.renamingCollectionId,
    };
  });
  if (store.getState().activeTabId && store.getState().activeTabId !== activeTabId) {
    setActiveTab(store, store.getState().activeTabId!);
  }

  toast(store, {
    kind: "undo",
    message: `Deleted ${deleted.collections[0]?.name || existing.name}`,
    onUndo: async () => {
      const restored = await treeCommand<Restored>(store, "tree_restore", {
        collections: [id],
        folders: deleted.folders.map((f) => f.id),
        requests: deleted.requests.map((r) => r.id),
      });
      if (!restored) {
        return;
      }
      putBack(store, restored);
      store.setState((s) => ({
        expandedCollectionIds: s.expandedCollectionIds.includes(id) ? s.expandedCollectionIds : [...s.expandedCollectionIds, id],
      }));
      reopenTabs(store, remembered, activeTabId);
    },
  });
}

// Adds restored records the store does not hold yet.
function putBack(store: Store, restored: Restored): void {
  const add = <T extends { id: string }>(list: T[], records: T[] | undefined) => {
    const present = new Set(list.map((x) => x.id));
    return [...list, ...(records ?? []).filter((r) => !present.has(r.id))];
  };
  store.setState((s) => ({
    collections: add(s.collections, restored.collections),
    folders: add(s.folders, restored.folders),
    requests: add(s.requests, restored.requests),
  }));
}

// ---- folders ----

export async function createFolder(store: Store, collectionId: string, parentFolderId: string | null): Promise<void> {
  if (!mayEdit(store) || !store.getState().collections.some((c) => c.id === collectionId)) {
    return;
  }
  const folder = await withDepthNotice(store, () =>
    treeCommand<Folder>(store, "tree_create_folder", { collectionId, parentFolderId }),
  );
  if (folder) {
    store.setState((s) => ({ folders: [...s.folders, folder] }));
  }
}

export async function renameFolder(store: Store, id: string, name: string): Promise<void> {
  const trimmed = name.trim();
  if (!mayEdit(store) || !trimmed || !store.getState().folders.some((f) => f.id === id)) {
    return;
  }
  const folder = await treeCommand<Folder>(store, "tree_rename_folder", { id, name: trimmed });
  if (folder) {
    store.setState((s) => ({ folders: replaceById(s.folders, [folder]) }));
  }
}

// Its contents keep their rows; the tree simply cannot reach them while it is deleted.
export async function deleteFolder(store: Store, id: string): Promise<void> {
  const existing = store.getState().folders.find((f) => f.id === id);
  if (!mayEdit(store) || !existing) {
    return;
  }
  const answer = await treeCommand<DeleteAnswer>(store, "tree_delete_folder", { id });
  if (!answer) {
    return;
  }
  const deleted = deletedRows(answer).folders[0] ?? (answer as Folder);
  store.setState((s) => ({ folders: s.folders.filter((f) => f.id !== id) }));
  toast(store, {
    kind: "undo",
    message: `Deleted ${deleted.name || existing.name}`,
    onUndo: async () => {
      const restored = await treeCommand<Restored>(store, "tree_restore", { collections: [], folders: [id], requests: [] });
      if (restored) {
        putBack(store, restored);
      }
    },
  });
}

// ---- requests ----

export async function createRequest(store: Store, collectionId: string, folderId: string | null): Promise<void> {
  if (!mayEdit(store) || !store.getState().collections.some((c) => c.id === collectionId)) {
    return;
  }
  const request = await treeCommand<RequestRecord>(store, "tree_create_request", { collectionId, folderId });
  if (!request) {
    return;
  }
  store.setState((s) => ({ requests: [...s.requests, request], activeCollectionId: request.collectionId }));
  openRequest(store, request.id);
  store.setState((s) => ({ urlFocusRequest: s.urlFocusRequest + 1 }));
}

// A copy of the stored request, not of an open draft.
export async function duplicateRequest(store: Store, id: string): Promise<void> {
  if (!mayEdit(store) || !store.getState().requests.some((r) => r.id === id)) {
    return;
  }
  const copy = await treeCommand<RequestRecord>(store, "tree_duplicate_request", { id });
  if (!copy) {
    return;
  }
  store.setState((s) => ({ requests: [...s.requests, copy] }));
  openRequest(store, copy.id);
}

export async function renameRequest(store: Store, id: string, name: string): Promise<void> {
  const trimmed = name.trim();
  if (!mayEdit(store) || !trimmed || !store.getState().requests.some((r) => r.id === id)) {
    return;
  }
  const request = await treeCommand<RequestRecord>(store, "tree_rename_request", { id, name: trimmed });
  if (!request) {
    return;
  }
  // Open drafts take the name only; their other edits and dirty flags stay.
  store.setState((s) => ({
    requests: replaceById(s.requests, [request]),
    drafts: mapDrafts(s, (draft) => (draft.id === id ? { ...draft, name: request.name } : draft)),
  }));
}

function mapDrafts(state: AppState, change: (draft: RequestRecord) => RequestRecord): AppState["drafts"] {
  let changed = false;
  const next: AppState["drafts"] = {};
  for (const [tabId, draft] of Object.entries(state.drafts)) {
    next[tabId] = change(draft);
    changed ||= next[tabId] !== draft;
  }
  return changed ? next : state.drafts;
}

export async function deleteRequest(store: Store, id: string): Promise<void> {
  const existing = store.getState().requests.find((r) => r.id === id);
  if (!mayEdit(store) || !existing) {
    return;
  }
  const answer = await treeCommand<DeleteAnswer>(store, "tree_delete_request", { id });
  if (!answer) {
    return;
  }
  const deleted = deletedRows(answer).requests[0] ?? (answer as RequestRecord);
  const state = store.getState();
  const closing = state.tabs.filter((t) => t.requestId === id || state.drafts[t.id]?.id === id).map((t) => t.id);
  const remembered: RemovedTab[] = rememberTabs(state, closing);
  const activeTabId = state.activeTabId;
  const activeClosed = activeTabId !== null && closing.includes(activeTabId);
  removeTabs(store, closing);
  store.setState((s) => ({ requests: s.requests.filter((r) => r.id !== id) }));
  if (activeClosed) {
    const next = store.getState().tabs[0]?.id ?? null;
    if (next) {
      setActiveTab(store, next);
    } else {
      store.setState({ activeTabId: null });
    }
  }
  toast(store, {
    kind: "undo",
    message: `Deleted ${deleted.name || existing.name}`,
    onUndo: async () => {
      const restored = await treeCommand<Restored>(store, "tree_restore", { collections: [], folders: [], requests: [id] });
      if (!restored) {
        return;
      }
      putBack(store, restored);
      reopenTabs(store, remembered, activeClosed ? activeTabId : null);
    },
  });
}

// ---- moving ----

export async function reparent(
  store: Store,
  kind: TreeKind,
  id: string,
  targetCollectionId: string,
  targetFolderId: string | null,
): Promise<void> {
  const state = store.getState();
  const known = kind === "folder" ? state.folders.some((f) => f.id === id) : state.requests.some((r) => r.id === id);
  if (!mayEdit(store) || !known) {
    return;
  }
  const moved = await withDepthNotice(store, () =>
    treeCommand<{ folders: Folder[]; requests: RequestRecord[] }>(store, "tree_reparent", {
      kind,
      id,
      targetCollectionId,
      targetFolderId,
    }),
  );
  if (!moved) {
    return;
  }
  const placed = new Map(moved.requests.map((r) => [r.id, r]));
  store.setState((s) => ({
    folders: replaceById(s.folders, moved.folders),
    requests: replaceById(s.requests, moved.requests),
    drafts: mapDrafts(s, (draft) => {
      const request = placed.get(draft.id);
      return request ? { ...draft, collectionId: request.collectionId, folderId: request.folderId } : draft;
    }),
  }));
}
