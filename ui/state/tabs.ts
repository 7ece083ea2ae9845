// Tabs, their drafts and dirty flags, saving a tab, and the close-tab queue with its
// unsaved-changes prompt.
import type { AppState } from "./app_state";
import { PREFERENCE_KEYS } from "./app_state";
import { normaliseDraft } from "./drafts";
import {
  canEditTree,
  deepCopy,
  newRequestRecord,
  newUuid,
  nowIso,
  type EditorTab,
  type KeyValueRow,
  type RequestRecord,
  type ResponseRecord,
} from "./records";
import { cancelTabSend } from "./send";
import { errorText, without, type Store } from "./store";
import { refuseViewOnlySave, toast } from "./toasts";
import { collectionForNewRequest, createCollection } from "./collection_create";

// ---- opening and activating ----

// Makes an existing tab active (no send cancelled here) with its draft normalised.
function activate(store: Store, tabId: string | null): void {
  if (!tabId) {
    store.setState({ activeTabId: null });
    return;
  }
  store.setState((s) => {
    const draft = s.drafts[tabId];
    return {
      activeTabId: tabId,
      activeCollectionId: draft?.collectionId ? draft.collectionId : s.activeCollectionId,
      drafts: draft ? { ...s.drafts, [tabId]: normaliseDraft(draft) } : s.drafts,
    };
  });
}

export function setActiveTab(store: Store, tabId: string): void {
  const state = store.getState();
  if (!state.tabs.some((t) => t.id === tabId)) {
    return;
  }
  if (state.activeTabId !== tabId) {
    cancelTabSend(store, state.activeTabId);
  }
  activate(store, tabId);
}

// Adds a tab at the end and makes it active; the active tab's send is cancelled first.
export function addTab(store: Store, tab: EditorTab, draft: RequestRecord): void {
  cancelTabSend(store, store.getState().activeTabId);
  store.setState((s) => ({
    tabs: [...s.tabs, tab],
    drafts: { ...s.drafts, [tab.id]: draft },
    activeTabId: tab.id,
    activeCollectionId: draft.collectionId ? draft.collectionId : s.activeCollectionId,
  }));
}

export function openRequest(store: Store, requestId: string): void {
  const state = store.getState();
  const request = state.requests.find((r) => r.id === requestId);
  if (!request) {
    return;
  }
  const existing = state.tabs.find((t) => t.requestId === requestId);
  if (existing) {
    setActiveTab(store, existing.id);
    store.setState({ activeCollectionId: request.collectionId });
    return;
  }
  addTab(store, { id: newUuid(), requestId, dirty: false }, normaliseDraft(request));
  store.setState({ activeCollectionId: request.collectionId });
}

export async function createNewRequest(store: Store): Promise<void> {
  if (!canEditTree(store.getState().role)) {
    return;
  }
  const collectionId = await collectionForNewRequest(store);
  if (!collectionId) {
    return;
  }
  const state = store.getState();
  const draft = newRequestRecord({
    collectionId,
    sortOrder: state.requests.filter((r) => r.collectionId === collectionId && r.folderId === null).length,
    workspaceId: state.workspace?.id ?? null,
    ownerId: state.user?.id ?? null,
  });
  addTab(store, { id: newUuid(), requestId: draft.id, dirty: false, scratch: true }, draft);
  store.setState((s) => ({ urlFocusRequest: s.urlFocusRequest + 1 }));
}

// Ctrl+Tab and its kin: the tab `by` places away, wrapping at either end.
export function cycleTab(store: Store, by: 1 | -1): void {
  const { tabs, activeTabId } = store.getState();
  if (tabs.length < 2) {
    return;
  }
  const at = Math.max(0, tabs.findIndex((t) => t.id === activeTabId));
  setActiveTab(store, tabs[(at + by + tabs.length) % tabs.length].id);
}

// Mod+1 … Mod+8 pick that tab; Mod+9 the last one, however many there are.
export function selectTabNumber(store: Store, n: number): void {
  const { tabs } = store.getState();
  const tab = n >= 9 ? tabs[tabs.length - 1] : tabs[n - 1];
  if (tab) {
    setActiveTab(store, tab.id);
  }
}

export function duplicateTab(store: Store, tabId: string): void {
  const state = store.getState();
  const source = state.drafts[tabId];
  if (!source) {
    return;
  }
  const copy: RequestRecord = {
    ...normaliseDraft(source),
    id: newUuid(),
    name: `${source.name || "Request"} copy`,
    updatedAt: nowIso(),
    updatedBy: state.user?.id ?? null,
  };
  addTab(store, { id: newUuid(), requestId: copy.id, dirty: true, scratch: true }, copy);
}

// ---- editing ----

function nextQuerySync(store: Store, tabId: string): () => boolean {
  const n = (store.runtime.querySync.get(tabId) ?? 0) + 1;
  store.runtime.querySync.set(tabId, n);
  return () => store.runtime.querySync.get(tabId) === n;
}

// Merges the fields into the active draft and marks the tab dirty. The URL and the query rows
// are kept in step by the core; its answer is applied only if nothing newer was typed since.
export async function patchDraft(store: Store, fields: Partial<RequestRecord>): Promise<void> {
  const tabId = store.getState().activeTabId;
  if (!tabId || !store.getState().drafts[tabId]) {
    return;
  }
  store.setState((s) => ({
    drafts: { ...s.drafts, [tabId]: { ...s.drafts[tabId], ...fields } },
    tabs: s.tabs.map((t) => (t.id === tabId ? { ...t, dirty: true } : t)),
  }));
  const urlChanged = "url" in fields && !("queryParams" in fields);
  const rowsChanged = "queryParams" in fields && !("url" in fields);
  if (!urlChanged && !rowsChanged) {
    return;
  }
  const stillLatest = nextQuerySync(store, tabId);
  const draft = store.getState().drafts[tabId];
  try {
    if (urlChanged) {
      const rows = await store.deps.invoke<KeyValueRow[]>("parse_query_rows", {
        url: draft.url,
        previousRows: draft.queryParams,
      });
      const now = store.getState().drafts[tabId];
      if (stillLatest() && now && now.url === draft.url && Array.isArray(rows)) {
        store.setState((s) => ({ drafts: { ...s.drafts, [tabId]: { ...now, queryParams: rows } } }));
      }
    } else {
      const url = await store.deps.invoke<string>("rebuild_url_with_rows", { url: draft.url, rows: draft.queryParams });
      const now = store.getState().drafts[tabId];
      if (stillLatest() && now && now.queryParams === draft.queryParams && typeof url === "string") {
        store.setState((s) => ({ drafts: { ...s.drafts, [tabId]: { ...now, url } } }));
      }
    }
  } catch (error) {
    // The draft keeps what was typed; only the other half is not brought in step.
    console.warn("zephra: URL and query rows not kept in step:", errorText(error));
  }
}

// ---- saving ----

// Returns whether the tab was saved.
// A saved request goes to the cloud at once, replacing the remote copy on purpose; a failure
// keeps it queued and says so.
async function pushSavedRequest(store: Store, requestId: string): Promise<void> {
  try {
    await store.deps.invoke("sync_note_request_saved");
    const pushed = await store.deps.invoke<{ error: string | null }>("sync_push_row_now", { table: "requests", rowId: requestId });
    if (pushed?.error) {
      toast(store, { kind: "danger", title: "Saved on this device only", message: pushed.error, durationMs: 12000 });
    }
  } catch {
    // Without cloud sync the command does not exist: the save stands locally.
  }
}

export async function saveActive(store: Store): Promise<boolean> {
  let state = store.getState();
  const tabId = state.activeTabId;
  const draft = tabId ? state.drafts[tabId] : undefined;
  if (!tabId || !draft) {
    return false;
  }
  if (refuseViewOnlySave(store)) {
    return false;
  }
  // A draft whose collection has gone is refused below rather than moved elsewhere.
  let collectionId: string | null = draft.collectionId || state.activeCollectionId || (state.collections[0]?.id ?? null);
  if (!collectionId) {
    collectionId = (await createCollection(store))?.id ?? null;
  }
  const stored = collectionId
    ? await store.deps.invoke<{ deletedAt: string | null } | null>("get_collection", { id: collectionId })
    : null;
  if (!collectionId || !stored || stored.deletedAt) {
    toast(store, {
      kind: "danger",
      message: "This request's collection is missing. Create a new request in a collection and try again.",
      durationMs: 10000,
    });
    return false;
  }
  state = store.getState();
  const latest = state.drafts[tabId] ?? draft;
  const prepared = await store.deps.invoke<RequestRecord>("prepare_request_for_cloud_save", {
    request: { ...latest, collectionId, updatedAt: nowIso(), updatedBy: state.user?.id ?? null },
    workspaceId: state.workspace?.id ?? null,
    userId: state.user?.id ?? null,
  });
  await store.deps.invoke("save_request", { request: prepared });
  if (state.user && prepared.workspaceId) {
    await pushSavedRequest(store, prepared.id);
  }
  const readBack = (await store.deps.invoke<RequestRecord | null>("get_request", { id: prepared.id })) ?? prepared;
  store.setState((s) => {
    const present = s.requests.some((r) => r.id === readBack.id);
    return {
      requests: present ? s.requests.map((r) => (r.id === readBack.id ? readBack : r)) : [...s.requests, readBack],
      drafts: s.drafts[tabId] ? { ...s.drafts, [tabId]: normaliseDraft(readBack) } : s.drafts,
      tabs: s.tabs.map((t) => (t.id === tabId ? { id: t.id, requestId: readBack.id, dirty: false } : t)),
    };
  });
  return true;
}

// ---- closing ----

// Removes tabs with their drafts, responses and send state (sends cancelled, spill files
// deleted). Activation is the caller's business.
export function removeTabs(store: Store, tabIds: string[]): void {
  const ids = tabIds.filter((id) => store.getState().tabs.some((t) => t.id === id));
  if (ids.length === 0) {
    return;
  }
  for (const id of ids) {
    cancelTabSend(store, id);
    const response = store.getState().responses[id];
    if (response) {
      void store.deps.deleteSpill(response);
    }
    store.runtime.inFlight.delete(id);
    store.runtime.querySync.delete(id);
  }
  const gone = new Set(ids);
  store.setState((s) => ({
    tabs: s.tabs.filter((t) => !gone.has(t.id)),
    drafts: without(s.drafts, ...ids),
    responses: without(s.responses, ...ids),
    sending: without(s.sending, ...ids),
    sendStartedAt: without(s.sendStartedAt, ...ids),
    sendError: without(s.sendError, ...ids),
    sendErrorCode: without(s.sendErrorCode, ...ids),
    sendCancelled: without(s.sendCancelled, ...ids),
    responseScriptTests: without(s.responseScriptTests, ...ids),
    showFullResponse: without(s.showFullResponse, ...ids),
    loadingFullResponse: without(s.loadingFullResponse, ...ids),
    closePromptTabId: s.closePromptTabId && gone.has(s.closePromptTabId) ? null : s.closePromptTabId,
  }));
}

export function closeTab(store: Store, tabId: string): void {
  const wasActive = store.getState().activeTabId === tabId;
  if (!store.getState().tabs.some((t) => t.id === tabId)) {
    return;
  }
  removeTabs(store, [tabId]);
  if (wasActive) {
    // The last tab, not a neighbour: where the user's newest work usually is.
    const tabs = store.getState().tabs;
    activate(store, tabs.length > 0 ? tabs[tabs.length - 1].id : null);
  }
}

export function requestCloseTab(store: Store, tabId: string): void {
  const state = store.getState();
  const tab = state.tabs.find((t) => t.id === tabId);
  if (!tab) {
    return;
  }
  if (!canEditTree(state.role) || !tab.dirty || state.alwaysDiscardUnsaved) {
    closeTab(store, tabId);
    drainCloseTabQueue(store);
    return;
  }
  store.setState({ closePromptTabId: tabId });
}

export function enqueueCloseTabs(store: Store, tabIds: string[]): void {
  const existing = new Set(store.getState().tabs.map((t) => t.id));
  const ids = [...new Set(tabIds)].filter((id) => existing.has(id));
  if (ids.length === 0) {
    return;
  }
  store.setState({ closeTabQueue: ids.slice(1) });
  requestCloseTab(store, ids[0]);
}

// Takes the next id off the queue; ids whose tab has gone meanwhile are skipped, so the queue
// never stalls on them.
export function drainCloseTabQueue(store: Store): void {
  for (;;) {
    const queue = store.getState().closeTabQueue;
    if (queue.length === 0) {
      return;
    }
    const [next, ...rest] = queue;
    store.setState({ closeTabQueue: rest });
    if (store.getState().tabs.some((t) => t.id === next)) {
      requestCloseTab(store, next);
      return;
    }
  }
}

export function closeOtherTabs(store: Store, tabId: string): void {
  enqueueCloseTabs(
    store,
    store.getState().tabs.filter((t) => t.id !== tabId).map((t) => t.id),
  );
}

export function closeAllTabs(store: Store): void {
  enqueueCloseTabs(
    store,
    store.getState().tabs.map((t) => t.id),
  );
}

export function forceCloseTab(store: Store, tabId: string): void {
  closeTab(store, tabId);
}

export function forceCloseAllTabs(store: Store): void {
  store.setState({ closeTabQueue: [], closePromptTabId: null });
  for (const tab of [...store.getState().tabs]) {
    closeTab(store, tab.id);
  }
}

export function cancelClosePrompt(store: Store): void {
  store.setState({ closePromptTabId: null, closeTabQueue: [] });
}

export function discardAndClosePrompt(store: Store): void {
  const tabId = store.getState().closePromptTabId;
  if (!tabId) {
    return;
  }
  closeTab(store, tabId);
  drainCloseTabQueue(store);
}

// A tab whose save did not go through stays open (closing it would lose the edits) and the rest
// of the queue is dropped, as if the prompt had been cancelled.
export async function saveAndClosePrompt(store: Store): Promise<void> {
  const tabId = store.getState().closePromptTabId;
  if (!tabId) {
    return;
  }
  if (store.getState().activeTabId !== tabId) {
    setActiveTab(store, tabId);
  }
  let saved = false;
  try {
    saved = await saveActive(store);
  } catch (error) {
    toast(store, { kind: "danger", message: errorText(error) });
  }
  if (!saved) {
    cancelClosePrompt(store);
    return;
  }
  closeTab(store, tabId);
  drainCloseTabQueue(store);
}

export function setAlwaysDiscardUnsaved(store: Store, on: boolean): void {
  store.setState({ alwaysDiscardUnsaved: on });
  store.deps.setPreference(PREFERENCE_KEYS.alwaysDiscardUnsaved, on ? "1" : "0").catch(() => undefined);
}

// Reopens tabs that a deletion closed, at their former positions (past the end appends), with
// their drafts and responses.
export interface RemovedTab {
  tab: EditorTab;
  index: number;
  draft: RequestRecord;
  response?: ResponseRecord;
}

export function rememberTabs(state: AppState, tabIds: string[]): RemovedTab[] {
  return state.tabs
    .map((tab, index) => ({ tab, index }))
    .filter(({ tab }) => tabIds.includes(tab.id))
    .map(({ tab, index }) => ({
      tab: { ...tab },
      index,
      draft: deepCopy(state.drafts[tab.id]),
      // Closing the tab deletes the spill file, so a restored response keeps only its head.
      response: state.responses[tab.id] ? withoutSpill(state.responses[tab.id]) : undefined,
    }));
}

function withoutSpill(response: ResponseRecord): ResponseRecord {
  const copy = { ...response };
  delete copy.bodySpillPath;
  return copy;
}

export function reopenTabs(store: Store, removed: RemovedTab[], activeTabId: string | null): void {
  store.setState((s) => {
    const tabs = [...s.tabs];
    const drafts = { ...s.drafts };
    const responses = { ...s.responses };
    for (const entry of [...removed].sort((a, b) => a.index - b.index)) {
      if (tabs.some((t) => t.id === entry.tab.id)) {
        continue;
      }
      tabs.splice(Math.min(entry.index, tabs.length), 0, entry.tab);
      drafts[entry.tab.id] = entry.draft;
      if (entry.response) {
        responses[entry.tab.id] = entry.response;
      }
    }
    return { tabs, drafts, responses };
  });
  if (activeTabId && removed.some((r) => r.tab.id === activeTabId)) {
    setActiveTab(store, activeTabId);
  }
}
