// The saved UI session (`orvane.uiSession`): open tabs with their drafts and last responses,
// the active tab and the tree's active and expanded collections. It is written 250 ms after
// the last change and at once when the page goes away; response bodies that are large, cut
// short or spilled to disk are left out so the preference store stays small, and the saves
// after typing pauses skip tabs whose draft body is that large (see `sessionOf`).
import { PREFERENCE_KEYS, SESSION_KEYS, type AppState } from "./app_state";
import { normaliseDraft } from "./drafts";
import { isRecord } from "../transport";
import { AUTH_SECRET_FIELDS, type AuthConfig, type EditorTab, type RequestRecord, type ResponseRecord } from "./records";
import type { Store } from "./store";

export const SESSION_VERSION = 1;
export const SESSION_BODY_BYTES = 256_000;
export const SESSION_SAVE_DELAY_MS = 250;

export interface SavedSession {
  version: 1;
  tabs: EditorTab[];
  drafts: Record<string, RequestRecord>;
  activeTabId: string | null;
  activeCollectionId: string | null;
  expandedCollectionIds: string[];
  responses: Record<string, ResponseRecord>;
}

export function cutDownResponse(response: ResponseRecord): ResponseRecord {
  if (response.bodyBytes <= SESSION_BODY_BYTES && !response.bodyTruncated && !response.bodySpillPath) {
    return response;
  }
  const copy: ResponseRecord = {
    ...response,
    body: "",
    bodyBytes: response.bodyTruncated ? response.bodyBytes : 0,
    bodyTruncated: false,
  };
  delete copy.bodySpillPath;
  return copy;
}

// Whether a draft's raw body is too long for the saves made while the page is in use.
function hasLargeBody(draft: RequestRecord | undefined): boolean {
  return typeof draft?.body?.raw === "string" && draft.body.raw.length > SESSION_BODY_BYTES;
}

// The preference store is a plain file: the auth secrets (kept in the keychain by the core)
// are left out of the drafts saved there and come back from the stored request on restore.
export function withoutAuthSecrets(draft: RequestRecord): RequestRecord {
  if (!draft.auth || !AUTH_SECRET_FIELDS.some((field) => draft.auth[field] !== undefined)) {
    return draft;
  }
  const auth: AuthConfig = { ...draft.auth };
  for (const field of AUTH_SECRET_FIELDS) {
    delete auth[field];
  }
  return { ...draft, auth };
}

// `largeDrafts` false leaves out the tabs whose draft carries a raw body over
// SESSION_BODY_BYTES characters: the saves that follow typing pauses skip them, because
// sending a megabyte body to the core from the page's thread stalls it for several frames.
// Such tabs are saved by the saves made when the page is hidden or goes away.
export function sessionOf(state: AppState, options: { largeDrafts: boolean } = { largeDrafts: true }): SavedSession {
  const left = options.largeDrafts ? [] : state.tabs.filter((tab) => hasLargeBody(state.drafts[tab.id])).map((tab) => tab.id);
  const responses: Record<string, ResponseRecord> = {};
  for (const [tabId, response] of Object.entries(state.responses)) {
    if (!left.includes(tabId)) responses[tabId] = cutDownResponse(response);
  }
  let tabs = state.tabs;
  let drafts = state.drafts;
  if (left.length > 0) {
    tabs = tabs.filter((tab) => !left.includes(tab.id));
    drafts = Object.fromEntries(Object.entries(drafts).filter(([tabId]) => !left.includes(tabId)));
  }
  drafts = Object.fromEntries(Object.entries(drafts).map(([tabId, draft]) => [tabId, withoutAuthSecrets(draft)]));
  return {
    version: SESSION_VERSION,
    tabs,
    drafts,
    activeTabId: state.activeTabId,
    activeCollectionId: state.activeCollectionId,
    expandedCollectionIds: state.expandedCollectionIds,
    responses,
  };
}

// A text that is not a session of this version reads as none.
export function parseSession(text: string | null): SavedSession | null {
  if (!text) {
    return null;
  }
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(raw) || raw.version !== SESSION_VERSION || !Array.isArray(raw.tabs)) {
    return null;
  }
  const text_ = (value: unknown) => (typeof value === "string" ? value : null);
  return {
    version: SESSION_VERSION,
    tabs: raw.tabs.filter((t): t is EditorTab => isRecord(t) && typeof t.id === "string"),
    drafts: isRecord(raw.drafts) ? (raw.drafts as Record<string, RequestRecord>) : {},
    activeTabId: text_(raw.activeTabId),
    activeCollectionId: text_(raw.activeCollectionId),
    expandedCollectionIds: Array.isArray(raw.expandedCollectionIds)
      ? raw.expandedCollectionIds.filter((id): id is string => typeof id === "string")
      : [],
    responses: isRecord(raw.responses) ? (raw.responses as Record<string, ResponseRecord>) : {},
  };
}

export interface RestoredTabs {
  tabs: EditorTab[];
  drafts: Record<string, RequestRecord>;
  responses: Record<string, ResponseRecord>;
  activeTabId: string;
}

// A tab survives if its draft came along and it is a scratch tab or its request is still
// stored. Null when nothing survives.
// `storedRequests` (optional) gives each restored draft the auth secrets of its stored request
// where the draft has none of its own.
export function restoreTabs(
  session: SavedSession,
  storedRequestIds: Set<string>,
  storedRequests: ReadonlyMap<string, RequestRecord> = new Map(),
): RestoredTabs | null {
  const tabs: EditorTab[] = [];
  const drafts: Record<string, RequestRecord> = {};
  const responses: Record<string, ResponseRecord> = {};
  for (const saved of session.tabs) {
    const draft = session.drafts[saved.id];
    if (!isRecord(draft) || typeof draft.id !== "string") {
      continue;
    }
    const stored = storedRequestIds.has(saved.requestId) || storedRequestIds.has(draft.id);
    if (!saved.scratch && !stored) {
      continue;
    }
    const scratch = saved.scratch === true && !storedRequestIds.has(draft.id);
    tabs.push(scratch ? { id: saved.id, requestId: draft.id, dirty: saved.dirty === true, scratch: true } : { id: saved.id, requestId: draft.id, dirty: saved.dirty === true });
    drafts[saved.id] = withStoredSecrets(normaliseDraft(draft), storedRequests.get(draft.id));
    if (isRecord(session.responses[saved.id])) {
      responses[saved.id] = session.responses[saved.id];
    }
  }
  if (tabs.length === 0) {
    return null;
  }
  const activeTabId = tabs.some((t) => t.id === session.activeTabId) ? session.activeTabId! : tabs[tabs.length - 1].id;
  return { tabs, drafts, responses, activeTabId };
}

function withStoredSecrets(draft: RequestRecord, stored: RequestRecord | undefined): RequestRecord {
  if (!stored?.auth || !draft.auth) {
    return draft;
  }
  const auth: AuthConfig = { ...draft.auth };
  let changed = false;
  for (const field of AUTH_SECRET_FIELDS) {
    if (auth[field] === undefined && stored.auth[field] !== undefined) {
      auth[field] = stored.auth[field];
      changed = true;
    }
  }
  return changed ? { ...draft, auth } : draft;
}

export function saveSessionNow(store: Store, options: { largeDrafts: boolean } = { largeDrafts: true }): void {
  const state = store.getState();
  if (!state.hydrated) {
    return;
  }
  let text: string;
  try {
    text = JSON.stringify(sessionOf(state, options));
  } catch {
    return;
  }
  store.deps.setPreference(PREFERENCE_KEYS.uiSession, text).catch(() => undefined);
}

// Watches the session's keys; returns the function that stops watching.
export function startSessionSaving(store: Store): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let last = store.getState();
  const flush = (options: { largeDrafts: boolean } = { largeDrafts: true }) => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    saveSessionNow(store, options);
  };
  const flushAll = () => flush();
  const unsubscribe = store.subscribe(() => {
    const state = store.getState();
    const changed = SESSION_KEYS.some((key) => state[key] !== last[key]);
    last = state;
    if (!changed || !state.hydrated) {
      return;
    }
    if (timer !== null) {
      clearTimeout(timer);
    }
    timer = setTimeout(() => flush({ largeDrafts: false }), SESSION_SAVE_DELAY_MS);
  });
  const onHidden = () => {
    if (document.visibilityState === "hidden") {
      flush();
    }
  };
  window.addEventListener("beforeunload", flushAll);
  document.addEventListener("visibilitychange", onHidden);
  return () => {
    unsubscribe();
    if (timer !== null) {
      clearTimeout(timer);
    }
    window.removeEventListener("beforeunload", flushAll);
    document.removeEventListener("visibilitychange", onHidden);
  };
}
