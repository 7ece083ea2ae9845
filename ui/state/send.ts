// The send cycle of the active tab as the store sees it. The core runs the scripts, resolves
// variables, assembles and sends (`send_request`); the store owns what is on screen: the
// per-tab send state, the generation counter that makes late answers harmless, cancellation,
// spill-file clean-up and the history list.
import { failureCode, isCancelled } from "../bridge";
import { setEnvironmentInStore } from "./environments";
import { flushVariablesPanel } from "./layout";
import {
  deepCopy,
  canEditTree,
  type ConsoleLine,
  historyWithNewEntry,
  newUuid,
  nowIso,
  type Environment,
  type HistoryEntry,
  type RequestRecord,
  type ResponseRecord,
  type TestResult,
  type VariableRow,
} from "./records";
import { errorText, without, type Store } from "./store";
import { toast } from "./toasts";
import { vaultForSend } from "./vault";

// What `send_request` answers.
export interface SendResult {
  response: ResponseRecord;
  tests: TestResult[] | null;
  postScriptError: string | null;
  postVariables: VariableRow[] | null;
  url: string;
  environment: Environment | null;
  notices: { kind: "info"; message: string }[] | null;
  // Lines the scripts printed with console.*, pre-request first.
  console?: ConsoleLine[] | null;
  // Collection variables and globals a post-response script changed; kept by record_send.
  postScopes?: { collectionId: string; collectionVariables: VariableRow[] | null; globals: VariableRow[] | null } | null;
}

interface RecordSendResult {
  environment: Environment | null;
  historyError: string | null;
}

// The moment the store receives a send's result, as a performance mark: the viewer's paint
// measurements (bench/ui) count from it.
export const SEND_RESULT_MARK = "zephra:send-result";

const POST_SCRIPT_PREFIX = "Post-response script error: ";
const NO_ENVIRONMENT_NOTICE = "Select an environment so scripts can save variables";
// Failures the core reports before any request leaves the machine: the tab never really
// started sending, so its last test results stay.
const BEFORE_SENDING = ["pre_script", "unresolved", "secret_denied"];

export function activeEnvironmentId(store: Store): string | null {
  return store.getState().environments.find((e) => e.isActive)?.id ?? null;
}

function generation(store: Store, tabId: string): number {
  return store.runtime.generations.get(tabId) ?? 0;
}

// Stops the tab's send, if it has one: the core is told (errors ignored) and the generation
// moves on, so whatever the first send still brings back is dropped. The previous response
// stays.
export function cancelTabSend(store: Store, tabId: string | null): void {
  if (!tabId || !store.getState().sending[tabId]) {
    return;
  }
  const { runtime, deps } = store;
  const requestId = runtime.inFlight.get(tabId);
  if (requestId) {
    deps.cancelRequest(requestId).catch(() => undefined);
    runtime.inFlight.delete(tabId);
  }
  runtime.generations.set(tabId, generation(store, tabId) + 1);
  store.setState((s) => ({
    sending: without(s.sending, tabId),
    sendStartedAt: without(s.sendStartedAt, tabId),
    sendCancelled: { ...s.sendCancelled, [tabId]: true },
  }));
}

export function cancelActive(store: Store): void {
  cancelTabSend(store, store.getState().activeTabId);
}

// Step 2 of a send: a placeholder name becomes one made from the method and URL. The tree's
// copy takes only the new name; the draft's other unsaved edits stay in the tab.
async function applyDefaultName(store: Store, tabId: string, draft: RequestRecord, isCurrent: () => boolean): Promise<void> {
  let suggested: unknown;
  try {
    suggested = await store.deps.invoke<string>("suggest_request_name", {
      name: draft.name,
      method: draft.method,
      url: draft.url,
    });
  } catch (error) {
    console.warn("zephra: no default request name:", errorText(error));
    return;
  }
  if (typeof suggested !== "string" || suggested === draft.name || !isCurrent()) {
    return;
  }
  const name = suggested;
  const state = store.getState();
  const stored = state.requests.find((r) => r.id === draft.id);
  const current = state.drafts[tabId];
  if (!current) {
    return;
  }
  store.setState((s) => ({
    drafts: { ...s.drafts, [tabId]: { ...current, name, updatedAt: nowIso() } },
    requests: stored ? s.requests.map((r) => (r.id === stored.id ? { ...r, name } : r)) : s.requests,
    tabs: stored ? s.tabs : s.tabs.map((t) => (t.id === tabId ? { ...t, dirty: true } : t)),
  }));
  if (stored && canEditTree(state.role)) {
    try {
      await store.deps.invoke("save_request", { request: { ...stored, name } });
    } catch (error) {
      console.warn("zephra: the default name was not stored:", errorText(error));
    }
  }
}

function markSendResult(): void {
  if (typeof performance !== "undefined" && typeof performance.mark === "function") {
    performance.mark(SEND_RESULT_MARK);
  }
}

export async function sendActive(store: Store): Promise<void> {
  const state = store.getState();
  const tabId = state.activeTabId;
  if (!tabId || !state.drafts[tabId] || state.sending[tabId]) {
    return;
  }
  const { runtime } = store;
  // The tab counts as sending from the first moment, so a second press while the name is being
  // settled is ignored like one during the exchange.
  const g = generation(store, tabId) + 1;
  runtime.generations.set(tabId, g);
  const requestId = `${tabId}:${g}`;
  runtime.inFlight.set(tabId, requestId);
  const isCurrent = () => generation(store, tabId) === g;
  const previousTests = state.responseScriptTests[tabId];
  store.setState((s) => ({
    sending: { ...s.sending, [tabId]: true },
    sendStartedAt: { ...s.sendStartedAt, [tabId]: Date.now() },
    sendError: without(s.sendError, tabId),
    sendErrorCode: without(s.sendErrorCode, tabId),
    sendCancelled: without(s.sendCancelled, tabId),
    responseScriptTests: { ...s.responseScriptTests, [tabId]: [] },
    responseConsole: { ...s.responseConsole, [tabId]: [] },
    showFullResponse: { ...s.showFullResponse, [tabId]: false },
  }));

  await applyDefaultName(store, tabId, state.drafts[tabId], isCurrent);
  // A value typed into the variables panel a moment ago is sent, not the one saved before it.
  // A failed save is the panel's to show; the send goes on with what is stored.
  await flushVariablesPanel(store).catch(() => undefined);
  if (!isCurrent()) {
    return;
  }
  const sent = deepCopy(store.getState().drafts[tabId]);
  if (!sent) {
    return;
  }
  const environmentId = activeEnvironmentId(store);
  // Shared secrets resolve last of all scopes; refreshed now so a rotation reaches this send.
  const vault = await vaultForSend(store);
  if (!isCurrent()) {
    return;
  }

  let result: SendResult;
  try {
    result = await store.deps.invoke<SendResult>("send_request", {
      requestId,
      draft: sent,
      environmentId,
      vault,
      // Whose cookie jar the send reads and fills: the open workspace's.
      workspaceId: store.getState().workspace?.id ?? null,
    });
    markSendResult();
  } catch (error) {
    const text = errorText(error);
    const code = failureCode(error);
    // A failure carries no notices, but the pre-request script ran (and found nowhere to keep
    // its variables) unless the failure is its own.
    if (code !== "pre_script" && sent.scripts.preRequest.trim() !== "" && environmentId === null) {
      toast(store, { kind: "info", message: NO_ENVIRONMENT_NOTICE });
    }
    if (!isCurrent()) {
      return;
    }
    runtime.inFlight.delete(tabId);
    if (isCancelled(error)) {
      store.setState((s) => ({
        sending: without(s.sending, tabId),
        sendStartedAt: without(s.sendStartedAt, tabId),
        sendCancelled: { ...s.sendCancelled, [tabId]: true },
      }));
      return;
    }
    const beforeSending = BEFORE_SENDING.includes(code);
    const removed = store.getState().responses[tabId];
    if (removed) {
      void store.deps.deleteSpill(removed);
    }
    store.setState((s) => ({
      responses: without(s.responses, tabId),
      sending: without(s.sending, tabId),
      sendStartedAt: without(s.sendStartedAt, tabId),
      sendError: { ...s.sendError, [tabId]: text },
      sendErrorCode: { ...s.sendErrorCode, [tabId]: code },
      responseScriptTests:
        beforeSending && previousTests ? { ...s.responseScriptTests, [tabId]: previousTests } : s.responseScriptTests,
    }));
    return;
  }

  // The pre-request script's variables are stored whatever became of the send; the mirror
  // follows the database.
  if (result.environment) {
    setEnvironmentInStore(store, result.environment);
  }
  for (const message of new Set((result.notices ?? []).map((n) => n.message))) {
    toast(store, { kind: "info", message });
  }
  if (!isCurrent()) {
    return;
  }
  runtime.inFlight.delete(tabId);
  const previous = store.getState().responses[tabId];
  if (previous) {
    void store.deps.deleteSpill(previous);
  }
  const postError = result.postScriptError
    ? result.postScriptError.startsWith(POST_SCRIPT_PREFIX)
      ? result.postScriptError
      : POST_SCRIPT_PREFIX + result.postScriptError
    : null;
  store.setState((s) => ({
    responses: { ...s.responses, [tabId]: result.response },
    showFullResponse: { ...s.showFullResponse, [tabId]: false },
    sending: without(s.sending, tabId),
    sendStartedAt: without(s.sendStartedAt, tabId),
    responseScriptTests: { ...s.responseScriptTests, [tabId]: result.tests ?? [] },
    responseConsole: { ...s.responseConsole, [tabId]: result.console ?? [] },
    sendError: postError ? { ...s.sendError, [tabId]: postError } : without(s.sendError, tabId),
    sendErrorCode: postError ? { ...s.sendErrorCode, [tabId]: "post_script" } : without(s.sendErrorCode, tabId),
  }));

  // History (and the post-response variables) only for a send nothing has overtaken by the
  // next turn of the event loop.
  await new Promise((resolve) => setTimeout(resolve, 0));
  if (isCurrent()) {
    await recordSend(store, sent, result, environmentId);
  }
}

async function recordSend(store: Store, sent: RequestRecord, result: SendResult, environmentId: string | null): Promise<void> {
  const entry: HistoryEntry = {
    id: newUuid(),
    method: sent.method,
    url: result.url,
    request: sent,
    response: result.response,
    createdAt: nowIso(),
  };
  store.setState((s) => ({ history: historyWithNewEntry(s.history, entry) }));
  let answer: RecordSendResult;
  try {
    answer = await store.deps.invoke<RecordSendResult>("record_send", {
      entry,
      environmentId,
      variables: result.postVariables,
      scopes: result.postScopes ?? null,
    });
  } catch (error) {
    console.warn("zephra: record_send failed:", errorText(error));
    toast(store, { kind: "danger", message: "Could not save request history" });
    return;
  }
  if (answer?.environment) {
    setEnvironmentInStore(store, answer.environment);
    if (result.postVariables) {
      toast(store, { kind: "success", message: "Environment variables updated from script", durationMs: 2500 });
    }
  }
  if (answer?.historyError) {
    console.warn("zephra: history not saved:", answer.historyError);
    toast(store, { kind: "danger", message: "Could not save request history" });
  }
}

// The viewer then reads a spilled body from its file.
export function expandResponseBody(store: Store, tabId: string): void {
  const response = store.getState().responses[tabId];
  store.setState((s) => ({
    showFullResponse: { ...s.showFullResponse, [tabId]: true },
    loadingFullResponse:
      response?.bodyTruncated && response.bodySpillPath
        ? { ...s.loadingFullResponse, [tabId]: false }
        : s.loadingFullResponse,
  }));
}
