import { describe, expect, it } from "vitest";
import { openHistory, promoteHistory, rerunHistory } from "./history";
import type { HistoryEntry, RequestRecord } from "./records";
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
