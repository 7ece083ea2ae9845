// Actions on the history of sent requests: open the request an entry was sent from, send it
// again, or keep a copy as a new request.
import { normaliseDraft } from "./drafts";
import { canEditTree, deepCopy, newUuid, nowIso, type HistoryEntry, type RequestRecord } from "./records";
import { sendActive } from "./send";
import { errorText, type Store } from "./store";
import { addTab, openRequest, setActiveTab } from "./tabs";
import { collectionForNewRequest } from "./tree";

function entryById(store: Store, entryId: string): HistoryEntry | undefined {
  return store.getState().history.find((e) => e.id === entryId);
}

// Fetches of omitted bodies under way, so that a double click asks the core once.
const fetching = new WeakMap<Store, Map<string, Promise<HistoryEntry | undefined>>>();

// The entry with its response body. The list holds most entries without one (see
// historyWithNewEntry and the snapshot's `historyBodies`); such an entry is fetched whole once
// and takes its place in the list. When the fetch finds nothing (the row was trimmed, or its
// save failed) or fails, the entry as listed still carries its request copy, which is what the
// actions below need, so they go on with it.
async function entryWithBody(store: Store, entryId: string): Promise<HistoryEntry | undefined> {
  const entry = entryById(store, entryId);
  if (!entry?.bodyOmitted) {
    return entry;
  }
  let pending = fetching.get(store);
  if (!pending) {
    pending = new Map();
    fetching.set(store, pending);
  }
  const running = pending.get(entryId);
  if (running) {
    return running;
  }
  const fetch = (async () => {
    try {
      const full = await store.deps.invoke<HistoryEntry | null>("get_history_entry", { id: entryId });
      if (!full) {
        return entryById(store, entryId) ?? entry;
      }
      store.setState((s) => ({ history: s.history.map((e) => (e.id === entryId ? full : e)) }));
      return full;
    } catch (error) {
      console.warn("zephra: history entry not loaded:", errorText(error));
      return entryById(store, entryId) ?? entry;
    } finally {
      pending.delete(entryId);
    }
  })();
  pending.set(entryId, fetch);
  return fetch;
}

async function storeRequest(store: Store, request: RequestRecord): Promise<void> {
  await store.deps.invoke("save_request", { request });
  store.setState((s) => ({
    requests: s.requests.some((r) => r.id === request.id)
      ? s.requests.map((r) => (r.id === request.id ? request : r))
      : [...s.requests, request],
  }));
}

// Opens the entry's request; one that is gone from the tree is saved back from the entry's copy
// (under its recorded collection and folder). A role that may not edit the tree gets the copy in
// an unsaved tab instead.
export async function openHistory(store: Store, entryId: string): Promise<void> {
  const entry = await entryWithBody(store, entryId);
  if (!entry) {
    return;
  }
  const state = store.getState();
  if (state.requests.some((r) => r.id === entry.request.id)) {
    openRequest(store, entry.request.id);
    return;
  }
  const copy: RequestRecord = { ...deepCopy(entry.request), deletedAt: null };
  if (!canEditTree(state.role)) {
    openScratch(store, copy);
    return;
  }
  await storeRequest(store, copy);
  openRequest(store, copy.id);
}

function openScratch(store: Store, request: RequestRecord): void {
  const existing = store.getState().tabs.find((t) => t.requestId === request.id);
  if (existing) {
    setActiveTab(store, existing.id);
    return;
  }
  addTab(store, { id: newUuid(), requestId: request.id, dirty: false, scratch: true }, normaliseDraft(request));
}

export async function rerunHistory(store: Store, entryId: string): Promise<void> {
  await openHistory(store, entryId);
  await sendActive(store);
}

export async function promoteHistory(store: Store, entryId: string): Promise<void> {
  const entry = await entryWithBody(store, entryId);
  if (!entry || !canEditTree(store.getState().role)) {
    return;
  }
  const collectionId = await collectionForNewRequest(store);
  if (!collectionId) {
    return;
  }
  const state = store.getState();
  const now = nowIso();
  const copy: RequestRecord = {
    ...deepCopy(entry.request),
    id: newUuid(),
    name: entry.request.name || entry.url,
    collectionId,
    folderId: null,
    workspaceId: state.workspace?.id ?? null,
    ownerId: state.user?.id ?? null,
    sortOrder: state.requests.filter((r) => r.collectionId === collectionId && r.folderId === null).length,
    createdAt: now,
    updatedAt: now,
    deletedAt: null,
  };
  await storeRequest(store, copy);
  openRequest(store, copy.id);
}
