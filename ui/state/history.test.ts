import { describe, expect, it } from "vitest";
import { openHistory, promoteHistory, rerunHistory } from "./history";
import { hydrate, type Snapshot } from "./hydrate";
import { HISTORY_BODIES_KEPT, HISTORY_LIMIT, historyWithNewEntry, withoutBody, type HistoryEntry, type RequestRecord } from "./records";
import { createStore } from "./store";
import { fakeCore, makeCollection, makeRequest, makeResponse, settle, storeWith } from "./test_utils";

const collection = makeCollection();

function entry(request: RequestRecord, url = "http://127.0.0.1:9/users?page=1"): HistoryEntry {
  return { id: `h-${request.id}`, method: request.method, url, request, response: makeResponse(), createdAt: "2024-06-01T00:00:00.000Z" };
}

const saveRequest = () => ({ save_request: () => null });

describe("openHistory", () => {
  it("opens the request when it is still in the tree", async () => {
    const request = makeRequest({ collectionId: collection.id });
    const core = fakeCore();
    const store = storeWith(core, { collections: [collection], requests: [request], history: [entry(request)] });
    await openHistory(store, `h-${request.id}`);
    expect(store.getState().tabs.map((t) => t.requestId)).toEqual([request.id]);
    expect(core.calls).toEqual([]);
  });

  it("saves the recorded copy back into the tree when the request is gone, then opens it", async () => {
    const request = makeRequest({ collectionId: collection.id, folderId: "f1", deletedAt: "2024-06-02T00:00:00.000Z" });
    const core = fakeCore(saveRequest());
    const store = storeWith(core, { collections: [collection], history: [entry(request)] });
    await openHistory(store, `h-${request.id}`);
    expect(core.callsOf("save_request")).toEqual([{ request: { ...request, deletedAt: null } }]);
    expect(store.getState().requests.map((r) => [r.id, r.folderId])).toEqual([[request.id, "f1"]]);
    expect(store.getState().tabs).toHaveLength(1);
  });

  it("gives a viewer the copy in an unsaved tab", async () => {
    const request = makeRequest({ collectionId: collection.id });
    const core = fakeCore();
    const store = storeWith(core, { role: "viewer", history: [entry(request)] });
    await openHistory(store, `h-${request.id}`);
    expect(core.calls).toEqual([]);
    expect(store.getState().tabs).toMatchObject([{ requestId: request.id, scratch: true, dirty: false }]);
  });
});

describe("rerunHistory", () => {
  it("opens the entry's request and sends it", async () => {
    const request = makeRequest({ collectionId: collection.id });
    const core = fakeCore({
      suggest_request_name: (a) => a.name,
      send_request: () => ({ response: makeResponse({ body: "again" }), tests: [], postScriptError: null, postVariables: null, url: "u", environment: null, notices: [] }),
      record_send: () => ({ environment: null, historyError: null }),
    });
    const store = storeWith(core, { collections: [collection], requests: [request], history: [entry(request)] });
    await rerunHistory(store, `h-${request.id}`);
    await settle();
    const tabId = store.getState().activeTabId!;
    expect(store.getState().responses[tabId].body).toBe("again");
    expect(store.getState().history).toHaveLength(2);
  });
});

describe("promoteHistory", () => {
  it.each([
    ["Named", "Named"],
    ["", "http://127.0.0.1:9/users?page=1"],
  ])("saves a copy named %j as %j at the top level of the active collection", async (name, expected) => {
    const source = makeRequest({ collectionId: "elsewhere", folderId: "f1", name });
    const sibling = makeRequest({ collectionId: collection.id });
    const core = fakeCore(saveRequest());
    const store = storeWith(core, {
      collections: [makeCollection(), collection],
      activeCollectionId: collection.id,
      requests: [sibling],
      history: [entry(source)],
    });
    await promoteHistory(store, `h-${source.id}`);
    const saved = core.callsOf("save_request")[0].request as RequestRecord;
    expect(saved).toMatchObject({ name: expected, collectionId: collection.id, folderId: null, sortOrder: 1 });
    expect(saved.id).not.toBe(source.id);
    expect(store.getState().tabs.map((t) => t.requestId)).toEqual([saved.id]);
  });

  it("makes a collection first when there is none", async () => {
    const made = makeCollection();
    const source = makeRequest({ collectionId: "gone" });
    const core = fakeCore({ ...saveRequest(), tree_create_collection: () => made });
    const store = storeWith(core, { history: [entry(source)] });
    await promoteHistory(store, `h-${source.id}`);
    expect((core.callsOf("save_request")[0].request as RequestRecord).collectionId).toBe(made.id);
  });
});

describe("history bodies", () => {
  const sendHandlers = {
    suggest_request_name: (a: Record<string, unknown>) => a.name,
    send_request: () => ({ response: makeResponse({ body: "newest" }), tests: [], postScriptError: null, postVariables: null, url: "u", environment: null, notices: [] }),
    record_send: () => ({ environment: null, historyError: null }),
  };

  it("hydrates the list without response bodies", async () => {
    const request = makeRequest({ collectionId: collection.id });
    const stored = entry(request);
    // Answers like the core: bodies only when they are asked for.
    const core = fakeCore({
      load_snapshot: (args): Snapshot => ({
        workspaces: [],
        collections: [collection],
        folders: [],
        requests: [request],
        environments: [],
        globals: [],
        history: [args.historyBodies === false ? withoutBody(stored) : stored],
      }),
    });
    const store = createStore(core.deps);
    await hydrate(store);
    expect(core.callsOf("load_snapshot")[0]).toMatchObject({ historyBodies: false });
    const [listed] = store.getState().history;
    expect(listed).toMatchObject({ id: stored.id, bodyOmitted: true, request, response: { status: 200, body: "", bodyBytes: 11 } });
  });

  it("fetches an omitted body once when the entry is opened, and keeps it", async () => {
    const request = makeRequest({ collectionId: collection.id });
    const full = entry(request);
    const core = fakeCore({ get_history_entry: () => full });
    const store = storeWith(core, { collections: [collection], requests: [request], history: [withoutBody(full)] });
    await Promise.all([openHistory(store, full.id), openHistory(store, full.id)]);
    await openHistory(store, full.id);
    expect(core.callsOf("get_history_entry")).toEqual([{ id: full.id }]);
    expect(store.getState().history).toEqual([full]);
    expect(store.getState().tabs.map((t) => t.requestId)).toEqual([request.id]);
  });

  it.each([
    ["is gone from the database", () => null],
    ["cannot be read", () => Promise.reject("database is locked")],
  ])("still opens from the request copy when the entry %s", async (_, answer) => {
    const request = makeRequest({ collectionId: collection.id });
    const listed = withoutBody(entry(request));
    const core = fakeCore({ get_history_entry: answer, save_request: () => null });
    const store = storeWith(core, { collections: [collection], history: [listed] });
    await promoteHistory(store, listed.id);
    expect((core.callsOf("save_request")[0].request as RequestRecord).url).toBe(request.url);
    expect(store.getState().history).toEqual([listed]);
  });

  it(`keeps bodies only for the newest ${HISTORY_BODIES_KEPT} entries a session records`, async () => {
    const request = makeRequest({ collectionId: collection.id });
    const older = Array.from({ length: HISTORY_BODIES_KEPT }, (_, i) => ({ ...entry(request), id: `h${i}` }));
    const core = fakeCore(sendHandlers);
    const store = storeWith(core, { collections: [collection], requests: [request], history: older });
    await rerunHistory(store, "h0");
    await settle();
    const history = store.getState().history;
    expect(history).toHaveLength(HISTORY_BODIES_KEPT + 1);
    expect(history[0].response.body).toBe("newest");
    expect(history.slice(0, HISTORY_BODIES_KEPT).every((e) => !e.bodyOmitted && e.response.body !== "")).toBe(true);
    const oldest = history[HISTORY_BODIES_KEPT];
    expect(oldest).toMatchObject({ id: older.at(-1)!.id, bodyOmitted: true, response: { body: "", status: 200 }, request });
    expect(older.at(-1)!.response.body).not.toBe(""); // trimmed as a copy: the entry sent to the core is untouched
  });

  it("never holds more than the history limit", () => {
    const request = makeRequest();
    const full = Array.from({ length: HISTORY_LIMIT }, (_, i) => ({ ...entry(request), id: `h${i}` }));
    const next = historyWithNewEntry(full, { ...entry(request), id: "new" });
    expect(next).toHaveLength(HISTORY_LIMIT);
    expect(next[0].id).toBe("new");
    expect(next.at(-1)!.id).toBe(`h${HISTORY_LIMIT - 2}`);
    expect(next.filter((e) => !e.bodyOmitted)).toHaveLength(HISTORY_BODIES_KEPT);
  });
});
