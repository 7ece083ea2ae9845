import { describe, expect, it, vi } from "vitest";
import { BridgeError } from "../bridge";
import type { HistoryEntry, RequestRecord } from "./records";
import { SEND_RESULT_MARK, cancelActive, expandResponseBody, sendActive, type SendResult } from "./send";
import { setActiveTab } from "./tabs";
import {
  deferred,
  fakeCore,
  makeCollection,
  makeEnvironment,
  makeRequest,
  makeResponse,
  settle,
  storeWithTabs,
  type Handler,
} from "./test_utils";

function sendResult(fields: Partial<SendResult> = {}): SendResult {
  return {
    response: makeResponse({ body: "new", bodyBytes: 3 }),
    tests: [{ name: "Status is 200", passed: true }],
    postScriptError: null,
    postVariables: null,
    url: "http://127.0.0.1:1/users",
    environment: null,
    notices: [],
    ...fields,
  };
}

// A core whose `send_request` answers are handed out in order (a value, a thrown error or a
// deferred), with names left as they are unless told otherwise.
function sendingCore(answers: (() => unknown)[], extra: Record<string, Handler> = {}) {
  return fakeCore({
    suggest_request_name: (args) => args.name,
    send_request: () => answers.shift()!(),
    record_send: () => ({ environment: null, historyError: null }),
    ...extra,
  });
}

const collection = makeCollection();
const request = (fields: Partial<RequestRecord> = {}) => makeRequest({ collectionId: collection.id, name: "Get users", url: "http://127.0.0.1:1/users", ...fields });

describe("sendActive", () => {
  it("shows the response and its tests, records history and saves the script's variables", async () => {
    const env = makeEnvironment({ collectionId: collection.id, isActive: true, name: "Local" });
    const saved = { ...env, variables: [{ id: "v", key: "token", value: "t", enabled: true, secret: false }] };
    const postScopes = { collectionId: collection.id, collectionVariables: null, globals: [{ id: "g", key: "seen", value: "1", enabled: true, secret: false }] };
    const core = sendingCore([() => sendResult({ postVariables: saved.variables, console: [{ level: "log", text: "hi" }], postScopes })], {
      record_send: () => ({ environment: saved, historyError: null }),
    });
    const { store, tabIds } = storeWithTabs(core, [request()], { state: { environments: [env] } });
    const tab = tabIds[0];

    const sending = sendActive(store);
    expect(store.getState().sending[tab]).toBe(true);
    await sending;

    const state = store.getState();
    expect(state.responses[tab].body).toBe("new");
    expect(state.responseScriptTests[tab]).toEqual([{ name: "Status is 200", passed: true }]);
    expect(state.responseConsole[tab]).toEqual([{ level: "log", text: "hi" }]);
    expect(state.sending[tab]).toBeUndefined();
    expect(state.sendError[tab]).toBeUndefined();
    expect(core.callsOf("send_request")[0]).toMatchObject({ requestId: `${tab}:1`, environmentId: env.id });

    const [record] = core.callsOf("record_send");
    const entry = record.entry as HistoryEntry;
    expect(record).toMatchObject({ environmentId: env.id, variables: saved.variables, scopes: postScopes });
    expect(entry).toMatchObject({ method: "GET", url: "http://127.0.0.1:1/users", response: { body: "new" } });
    expect(entry.request.id).toBe(state.drafts[tab].id);
    expect(state.history[0]).toEqual(entry);
    expect(state.environments[0].variables).toEqual(saved.variables);
    expect(state.toasts.map((t) => [t.kind, t.message, t.durationMs])).toEqual([
      ["success", "Environment variables updated from script", 2500],
    ]);
  });

  it("marks the arrival of a result for the paint measurements, and nothing for a failure", async () => {
    const marks = () => performance.getEntriesByName(SEND_RESULT_MARK).length;
    const answer = deferred<SendResult>();
    const core = sendingCore([() => answer.promise, () => Promise.reject("Connection refused")]);
    const { store, tabIds } = storeWithTabs(core, [request()]);
    const before = marks();
    const sending = sendActive(store);
    await settle();
    expect(marks()).toBe(before);
    answer.resolve(sendResult());
    await sending;
    expect(marks()).toBe(before + 1);
    expect(store.getState().responses[tabIds[0]].body).toBe("new");

    await sendActive(store);
    expect(store.getState().sendError[tabIds[0]]).toBe("Connection refused");
    expect(marks()).toBe(before + 1);
  });

  it.each([
    { flush: "saves", fails: false },
    { flush: "fails", fails: true },
  ])("saves the variables panel's unsaved edits before the core reads them (the save $flush)", async ({ fails }) => {
    const order: string[] = [];
    const core = sendingCore([
      () => {
        order.push("send_request");
        return sendResult();
      },
    ]);
    const { store, tabIds } = storeWithTabs(core, [request()]);
    store.setState({
      variablesPanelDirty: true,
      variablesPanelFlush: async () => {
        order.push("flush");
        if (fails) {
          throw new Error("Could not save variables");
        }
      },
    });
    await sendActive(store);
    expect(order).toEqual(["flush", "send_request"]);
    expect(store.getState().responses[tabIds[0]].body).toBe("new");
  });

  it("sends without a flush when the panel holds nothing unsaved", async () => {
    const flush = vi.fn(async () => undefined);
    const core = sendingCore([() => sendResult()]);
    const { store } = storeWithTabs(core, [request()]);
    store.setState({ variablesPanelDirty: false, variablesPanelFlush: flush });
    await sendActive(store);
    expect(flush).not.toHaveBeenCalled();
    expect(core.callsOf("send_request")).toHaveLength(1);
  });

  it("ignores a second send while the first is in flight", async () => {
    const first = deferred<SendResult>();
    const core = sendingCore([() => first.promise, () => sendResult()]);
    const { store } = storeWithTabs(core, [request()]);
    const one = sendActive(store);
    await settle();
    await sendActive(store);
    expect(core.callsOf("send_request")).toHaveLength(1);
    first.resolve(sendResult());
    await one;
  });

  it("switching tab during a send cancels it: the previous response stays and the late answer is dropped", async () => {
    const late = deferred<SendResult>();
    const core = sendingCore([() => late.promise]);
    const { store, tabIds } = storeWithTabs(core, [request(), request({ name: "Other" })]);
    const previous = makeResponse({ body: "previous" });
    store.setState({ responses: { [tabIds[0]]: previous } });

    const sending = sendActive(store);
    await settle();
    setActiveTab(store, tabIds[1]);
    expect(core.callsOf("cancel_http_request")).toEqual([{ requestId: `${tabIds[0]}:1` }]);
    late.resolve(sendResult());
    await sending;
    await settle();

    setActiveTab(store, tabIds[0]);
    const state = store.getState();
    expect(state.responses[tabIds[0]]).toEqual(previous);
    expect(state.sending[tabIds[0]]).toBeUndefined();
    expect(state.sendError[tabIds[0]]).toBeUndefined();
    expect(state.sendCancelled[tabIds[0]]).toBe(true);
    expect(state.history).toEqual([]);
    expect(core.callsOf("record_send")).toEqual([]);
  });

  it("never shows or records a result that a newer send superseded", async () => {
    const stale = deferred<SendResult>();
    const core = sendingCore([
      () => stale.promise,
      () => sendResult({ response: makeResponse({ body: "second" }) }),
    ]);
    const { store, tabIds } = storeWithTabs(core, [request()]);
    const first = sendActive(store);
    await settle();
    cancelActive(store);
    await sendActive(store);
    stale.resolve(sendResult({ response: makeResponse({ body: "first" }) }));
    await first;
    await settle();

    expect(core.callsOf("send_request").map((a) => a.requestId)).toEqual([`${tabIds[0]}:1`, `${tabIds[0]}:3`]);
    expect(store.getState().responses[tabIds[0]].body).toBe("second");
    expect(store.getState().sendCancelled[tabIds[0]]).toBeUndefined(); // a new send clears the line
    expect(core.callsOf("record_send").map((a) => (a.entry as HistoryEntry).response.body)).toEqual(["second"]);
    expect(store.getState().history).toHaveLength(1);
  });

  it.each([
    // [core error, its code, tests kept from before]
    ["Pre-request script error: boom", "pre_script", true],
    ["Unresolved variables: {{host}}, {{token}}", "unresolved", true],
    ["No access to shared secret “key”. Ask a workspace admin.", "secret_denied", true],
    ["Couldn't connect to server", "failed", false],
  ])("a failure %j (%s) removes the response and shows the text", async (error, code, testsKept) => {
    const core = sendingCore([
      () => {
        throw new BridgeError(error, code);
      },
    ]);
    const { store, tabIds } = storeWithTabs(core, [request()]);
    const tab = tabIds[0];
    const oldTests = [{ name: "old", passed: false, error: "x" }];
    store.setState({
      responses: { [tab]: makeResponse({ bodySpillPath: "/tmp/resp-9.bin" }) },
      responseScriptTests: { [tab]: oldTests },
    });
    await sendActive(store);
    await settle();
    const state = store.getState();
    expect(state.responses[tab]).toBeUndefined();
    expect(state.sendError[tab]).toBe(error);
    expect(state.sendErrorCode[tab]).toBe(code);
    expect(state.sending[tab]).toBeUndefined();
    expect(state.responseScriptTests[tab]).toEqual(testsKept ? oldTests : []);
    expect(core.callsOf("record_send")).toEqual([]);
    expect(core.callsOf("delete_response_spill")).toEqual([{ spillPath: "/tmp/resp-9.bin" }]);
  });

  it.each([
    // [failure, its code, pre-request script, environment active, notice shown]
    ["Couldn't connect to server", "failed", "pm.environment.set('a', 1)", false, true],
    ["Unresolved variables: {{a}}", "unresolved", "pm.environment.set('a', 1)", false, true],
    ["REQUEST_CANCELLED", "cancelled", "pm.environment.set('a', 1)", false, true],
    ["Pre-request script error: boom", "pre_script", "throw new Error('boom')", false, false],
    ["Couldn't connect to server", "failed", "  \n ", false, false],
    ["Couldn't connect to server", "failed", "pm.environment.set('a', 1)", true, false],
  ])("a failure %j (%s) after pre-request script %j (environment %s) tells about saving variables: %s", async (error, code, script, withEnv, shown) => {
    const core = sendingCore([
      () => {
        throw new BridgeError(error, code);
      },
    ]);
    const env = makeEnvironment({ collectionId: collection.id, isActive: true });
    const { store } = storeWithTabs(core, [request({ scripts: { preRequest: script, postResponse: "" } })], {
      state: { environments: withEnv ? [env] : [] },
    });
    await sendActive(store);
    expect(store.getState().toasts.map((t) => t.message)).toEqual(shown ? ["Select an environment so scripts can save variables"] : []);
  });

  it("a cancellation reported by the core keeps the previous response and shows no error", async () => {
    const core = sendingCore([
      () => {
        throw new BridgeError("REQUEST_CANCELLED", "cancelled");
      },
    ]);
    const { store, tabIds } = storeWithTabs(core, [request()]);
    const previous = makeResponse({ body: "previous" });
    store.setState({ responses: { [tabIds[0]]: previous } });
    await sendActive(store);
    expect(store.getState().responses[tabIds[0]]).toEqual(previous);
    expect(store.getState().sendError).toEqual({});
    expect(store.getState().sending).toEqual({});
    expect(store.getState().sendCancelled).toEqual({ [tabIds[0]]: true });
  });

  it("a post-response script error still shows the response and records history", async () => {
    const core = sendingCore([() => sendResult({ tests: [], postScriptError: "x is not defined" })]);
    const { store, tabIds } = storeWithTabs(core, [request()]);
    await sendActive(store);
    await settle();
    expect(store.getState().responses[tabIds[0]].body).toBe("new");
    expect(store.getState().sendError[tabIds[0]]).toBe("Post-response script error: x is not defined");
    expect(core.callsOf("record_send")).toHaveLength(1);
  });

  it("replacing a response deletes the old spill file", async () => {
    const core = sendingCore([() => sendResult()]);
    const { store, tabIds } = storeWithTabs(core, [request()]);
    store.setState({ responses: { [tabIds[0]]: makeResponse({ bodySpillPath: "/tmp/resp-1.bin", bodyTruncated: true }) } });
    await sendActive(store);
    expect(core.callsOf("delete_response_spill")).toEqual([{ spillPath: "/tmp/resp-1.bin" }]);
  });

  it("shows the core's notices once and a failed history write", async () => {
    const core = sendingCore(
      [
        () =>
          sendResult({
            notices: [
              { kind: "info", message: "Select an environment so scripts can save variables" },
              { kind: "info", message: "Select an environment so scripts can save variables" },
            ],
          }),
      ],
      { record_send: () => ({ environment: null, historyError: "disk full" }) },
    );
    const { store } = storeWithTabs(core, [request()]);
    await sendActive(store);
    await settle();
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ["info", "Select an environment so scripts can save variables"],
      ["danger", "Could not save request history"],
    ]);
    expect(store.getState().history).toHaveLength(1); // the in-memory entry stays
  });

  describe("default name", () => {
    it("renames a stored request in the tree and in storage, name only", async () => {
      const stored = request({ name: "New request", url: "http://h/v1/users/42" });
      const core = sendingCore([() => sendResult()], {
        suggest_request_name: () => "Get Users by Id",
        save_request: () => null,
      });
      const { store, tabIds } = storeWithTabs(core, [stored]);
      store.setState((s) => ({ drafts: { ...s.drafts, [tabIds[0]]: { ...s.drafts[tabIds[0]], url: "http://h/v1/users/42?draft=1" } } }));
      await sendActive(store);
      const state = store.getState();
      expect(state.drafts[tabIds[0]]).toMatchObject({ name: "Get Users by Id", url: "http://h/v1/users/42?draft=1" });
      expect(state.requests[0].name).toBe("Get Users by Id");
      expect(core.callsOf("save_request")).toEqual([{ request: { ...stored, name: "Get Users by Id" } }]);
      expect((core.callsOf("send_request")[0].draft as RequestRecord).name).toBe("Get Users by Id");
      expect(state.tabs[0].dirty).toBe(false);
    });

    it("marks an unsaved tab dirty instead", async () => {
      const core = sendingCore([() => sendResult()], { suggest_request_name: () => "Get Users" });
      const { store } = storeWithTabs(core, [request({ name: "" })]);
      store.setState({ requests: [] });
      await sendActive(store);
      expect(store.getState().tabs[0].dirty).toBe(true);
      expect(core.callsOf("save_request")).toEqual([]);
    });
  });
});

describe("expandResponseBody", () => {
  it.each([
    [true, "/tmp/resp-2.bin", { x: false }],
    [false, undefined, {}],
  ])("truncated=%s spill=%s", (truncated, spill, loading) => {
    const { store, tabIds } = storeWithTabs(fakeCore(), [request()]);
    store.setState({ responses: { [tabIds[0]]: makeResponse({ bodyTruncated: truncated, bodySpillPath: spill }) } });
    expandResponseBody(store, tabIds[0]);
    expect(store.getState().showFullResponse[tabIds[0]]).toBe(true);
    expect(store.getState().loadingFullResponse).toEqual("x" in loading ? { [tabIds[0]]: false } : {});
  });
});
