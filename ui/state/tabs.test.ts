import { describe, expect, it } from "vitest";
import type { KeyValueRow, RequestRecord } from "./records";
import {
  cancelClosePrompt,
  closeAllTabs,
  closeOtherTabs,
  closeTab,
  createNewRequest,
  discardAndClosePrompt,
  duplicateTab,
  forceCloseAllTabs,
  openRequest,
  patchDraft,
  requestCloseTab,
  saveActive,
  saveAndClosePrompt,
  setActiveTab,
  setAlwaysDiscardUnsaved,
} from "./tabs";
import {
  deferred,
  fakeCore,
  makeCollection,
  makeRequest,
  makeResponse,
  settle,
  storeWith,
  storeWithTabs,
} from "./test_utils";

const ids = (list: { id: string }[]) => list.map((x) => x.id);

describe("opening and activating tabs", () => {
  it("opens a request in a new last tab holding a deep copy, and reuses that tab later", () => {
    const collection = makeCollection();
    const a = makeRequest({ collectionId: collection.id, name: "A" });
    const b = makeRequest({ collectionId: collection.id, name: "B" });
    const core = fakeCore();
    const store = storeWith(core, { collections: [collection], requests: [a, b] });

    openRequest(store, a.id);
    openRequest(store, b.id);
    const [tabA, tabB] = store.getState().tabs;
    expect(store.getState().activeTabId).toBe(tabB.id);
    expect(store.getState().activeCollectionId).toBe(collection.id);
    expect(tabA).toEqual({ id: tabA.id, requestId: a.id, dirty: false });

    // The draft is not the tree's record: editing one leaves the other alone.
    store.getState().drafts[tabA.id].headers[0].key = "X-Edited";
    expect(store.getState().requests[0].headers[0].key).toBe("");

    openRequest(store, a.id);
    expect(store.getState().tabs).toHaveLength(2);
    expect(store.getState().activeTabId).toBe(tabA.id);
    expect(store.getState().drafts[tabA.id].headers[0].key).toBe("X-Edited");
  });

  it("does nothing for a request that is not in the store", () => {
    const store = storeWith(fakeCore());
    openRequest(store, "missing");
    expect(store.getState().tabs).toEqual([]);
  });

  it("normalises a draft when its tab becomes active", () => {
    const urlencoded = makeRequest({
      body: { mode: "urlencoded", urlencoded: [{ id: "r1", key: "a", value: "1", enabled: true }] },
    });
    const rawText = makeRequest({ body: { mode: "none", raw: "{}", rawLanguage: "json" } });
    const blank = makeRequest({ body: { mode: "form-data", formData: [{ id: "f", key: " ", value: "", enabled: true, type: "text" }] } });
    const core = fakeCore();
    const { store, tabIds } = storeWithTabs(core, [urlencoded, rawText, blank]);
    for (const id of tabIds) {
      setActiveTab(store, id);
    }
    const drafts = store.getState().drafts;
    // URL-encoded fields are a mode of their own: they are not turned into multipart fields.
    expect(drafts[tabIds[0]].body).toEqual({ mode: "urlencoded", urlencoded: [{ id: "r1", key: "a", value: "1", enabled: true }] });
    expect(drafts[tabIds[1]].body.mode).toBe("raw");
    expect(drafts[tabIds[2]].body.mode).toBe("none");
  });
});

describe("new and duplicated tabs", () => {
  it("creates a scratch tab in the active collection with the next top-level sort order", async () => {
    const collection = makeCollection();
    const existing = [makeRequest({ collectionId: collection.id }), makeRequest({ collectionId: collection.id, folderId: "f1" })];
    const core = fakeCore();
    const store = storeWith(core, { collections: [collection], requests: existing, activeCollectionId: collection.id });
    await createNewRequest(store);
    const tab = store.getState().tabs[0];
    expect(tab).toMatchObject({ dirty: false, scratch: true });
    const draft = store.getState().drafts[tab.id];
    expect(draft).toMatchObject({ id: tab.requestId, collectionId: collection.id, sortOrder: 1, name: "New request" });
    expect(store.getState().urlFocusRequest).toBe(1); // the URL field takes the caret
    expect(core.calls).toEqual([]); // nothing is stored until the tab is saved
  });

  it("makes a collection first when there is none", async () => {
    const made = makeCollection({ name: "New Collection" });
    const core = fakeCore({ tree_create_collection: () => made });
    const store = storeWith(core);
    await createNewRequest(store);
    expect(core.callsOf("tree_create_collection")).toEqual([{ sortOrder: 0, role: "owner", userId: null, workspaceId: null }]);
    expect(store.getState().drafts[store.getState().activeTabId!].collectionId).toBe(made.id);
  });

  it.each([
    ["Users", "Users copy"],
    ["", "Request copy"],
  ])("duplicates a tab named %j as a dirty scratch tab named %j", (name, copyName) => {
    const request = makeRequest({ name });
    const { store, tabIds } = storeWithTabs(fakeCore(), [request]);
    duplicateTab(store, tabIds[0]);
    const { tabs, drafts, activeTabId } = store.getState();
    expect(tabs).toHaveLength(2);
    expect(tabs[1]).toMatchObject({ dirty: true, scratch: true, id: activeTabId });
    expect(drafts[tabs[1].id].name).toBe(copyName);
    expect(drafts[tabs[1].id].id).not.toBe(request.id);
    expect(tabs[1].requestId).toBe(drafts[tabs[1].id].id);
  });
});

describe("editing keeps the URL and the query rows in step", () => {
  const rows = (pairs: [string, string][]): KeyValueRow[] => pairs.map(([key, value], i) => ({ id: `q${i}`, key, value, enabled: true }));

  it("marks the tab dirty and rewrites the rows from a new URL", async () => {
    const core = fakeCore({ parse_query_rows: () => rows([["a", "1"]]) });
    const { store, tabIds } = storeWithTabs(core, [makeRequest()]);
    await patchDraft(store, { url: "http://x/?a=1" });
    expect(store.getState().tabs[0].dirty).toBe(true);
    expect(store.getState().drafts[tabIds[0]].queryParams).toEqual(rows([["a", "1"]]));
    expect(core.callsOf("parse_query_rows")[0]).toMatchObject({ url: "http://x/?a=1" });
  });

  it("rewrites the URL from edited rows", async () => {
    const core = fakeCore({ rebuild_url_with_rows: () => "http://x/?b=2" });
    const { store, tabIds } = storeWithTabs(core, [makeRequest({ url: "http://x/" })]);
    await patchDraft(store, { queryParams: rows([["b", "2"]]) });
    expect(store.getState().drafts[tabIds[0]].url).toBe("http://x/?b=2");
    expect(store.getState().tabs[0].dirty).toBe(true);
  });

  it("touches neither half when both are given", async () => {
    const core = fakeCore();
    const { store, tabIds } = storeWithTabs(core, [makeRequest()]);
    await patchDraft(store, { url: "http://y/?z=1", queryParams: rows([["z", "1"]]) });
    expect(core.calls).toEqual([]);
    expect(store.getState().drafts[tabIds[0]].url).toBe("http://y/?z=1");
  });

  it("drops a late answer for a URL that was typed over", async () => {
    const first = deferred<KeyValueRow[]>();
    const answers = [() => first.promise, () => rows([["b", "2"]])];
    const core = fakeCore({ parse_query_rows: () => answers.shift()!() });
    const { store, tabIds } = storeWithTabs(core, [makeRequest()]);
    const slow = patchDraft(store, { url: "http://x/?a=1" });
    await patchDraft(store, { url: "http://x/?b=2" });
    first.resolve(rows([["a", "1"]]));
    await slow;
    expect(store.getState().drafts[tabIds[0]]).toMatchObject({ url: "http://x/?b=2", queryParams: rows([["b", "2"]]) });
  });
});

describe("saving the active tab", () => {
  const saveHandlers = (stored: Record<string, RequestRecord>) => ({
    get_collection: (args: Record<string, unknown>) => (args.id === "gone" ? null : { id: args.id, deletedAt: null }),
    prepare_request_for_cloud_save: (args: Record<string, unknown>) => args.request,
    save_request: (args: Record<string, unknown>) => {
      const request = args.request as RequestRecord;
      stored[request.id] = request;
      return null;
    },
    get_request: (args: Record<string, unknown>) => stored[args.id as string] ?? null,
  });

  it("stores a scratch draft in the active collection and makes the tab clean", async () => {
    const collection = makeCollection();
    const stored: Record<string, RequestRecord> = {};
    const core = fakeCore(saveHandlers(stored));
    const store = storeWith(core, { collections: [collection], activeCollectionId: collection.id });
    await createNewRequest(store);
    await patchDraft(store, { name: "Mine" }).catch(() => undefined);
    expect(await saveActive(store)).toBe(true);
    const tab = store.getState().tabs[0];
    expect(tab).toEqual({ id: tab.id, requestId: tab.requestId, dirty: false });
    expect(store.getState().requests.map((r) => r.name)).toEqual(["Mine"]);
    expect(stored[tab.requestId]).toMatchObject({ collectionId: collection.id, name: "Mine" });
    expect(core.callsOf("prepare_request_for_cloud_save")[0]).toMatchObject({ workspaceId: null, userId: null });
  });

  it("refuses a view-only role with its notice and stores nothing", async () => {
    const core = fakeCore();
    const { store } = storeWithTabs(core, [makeRequest()], { dirty: [0], state: { role: "viewer" } });
    expect(await saveActive(store)).toBe(false);
    expect(core.calls).toEqual([]);
    expect(store.getState().toasts).toMatchObject([{ kind: "viewOnly", title: "Can't save in this workspace", durationMs: 9000 }]);
    expect(store.getState().tabs[0].dirty).toBe(true);
  });

  it.each([
    ["still listed in the store", [makeCollection({ id: "gone" })]],
    ["no longer in the store, with another one active", [makeCollection({ id: "other" })]],
  ])("refuses when the draft's collection is gone from the database (%s)", async (_label, collections) => {
    const core = fakeCore(saveHandlers({}));
    const { store } = storeWithTabs(core, [makeRequest({ collectionId: "gone" })], {
      dirty: [0],
      state: { collections, activeCollectionId: collections[0].id },
    });
    expect(await saveActive(store)).toBe(false);
    expect(core.callsOf("get_collection")).toEqual([{ id: "gone" }]);
    expect(core.callsOf("save_request")).toEqual([]);
    expect(store.getState().toasts[0]).toMatchObject({
      kind: "danger",
      message: "This request's collection is missing. Create a new request in a collection and try again.",
      durationMs: 10000,
    });
  });
});

describe("closing tabs", () => {
  const three = () => [makeRequest({ name: "a" }), makeRequest({ name: "b" }), makeRequest({ name: "c" })];

  it.each([
    // [closed, active before, active after]
    [1, 1, 2], // the active middle tab: the last one becomes active, not a neighbour
    [2, 2, 1],
    [0, 1, 1], // a tab that was not active leaves the active one alone
  ])("closing tab %i while %i is active leaves %i active", (closed, active, after) => {
    const { store, tabIds } = storeWithTabs(fakeCore(), three(), { active });
    closeTab(store, tabIds[closed]);
    expect(store.getState().activeTabId).toBe(tabIds[after]);
    expect(store.getState().drafts[tabIds[closed]]).toBeUndefined();
  });

  it("closing the only tab leaves none active and deletes its response's spill file", () => {
    const core = fakeCore();
    const { store, tabIds } = storeWithTabs(core, [makeRequest()]);
    store.setState({ responses: { [tabIds[0]]: makeResponse({ bodySpillPath: "/tmp/resp-1.bin" }) } });
    closeTab(store, tabIds[0]);
    expect(store.getState()).toMatchObject({ tabs: [], activeTabId: null, responses: {} });
    expect(core.callsOf("delete_response_spill")).toEqual([{ spillPath: "/tmp/resp-1.bin" }]);
  });

  it("close-all with three dirty tabs prompts one after another; Cancel on the second keeps the rest", () => {
    const { store, tabIds } = storeWithTabs(fakeCore(), three(), { dirty: [0, 1, 2] });
    closeAllTabs(store);
    expect(store.getState().closePromptTabId).toBe(tabIds[0]);
    discardAndClosePrompt(store);
    expect(store.getState().closePromptTabId).toBe(tabIds[1]);
    expect(ids(store.getState().tabs)).toEqual(tabIds.slice(1));
    cancelClosePrompt(store);
    expect(store.getState()).toMatchObject({ closePromptTabId: null, closeTabQueue: [] });
    expect(ids(store.getState().tabs)).toEqual(tabIds.slice(1));
  });

  it("closes clean tabs of the queue without asking and stops at the first dirty one", () => {
    const { store, tabIds } = storeWithTabs(fakeCore(), three(), { dirty: [2] });
    closeOtherTabs(store, tabIds[0]);
    expect(ids(store.getState().tabs)).toEqual([tabIds[0], tabIds[2]]);
    expect(store.getState().closePromptTabId).toBe(tabIds[2]);
  });

  it.each([
    ["a viewer", { role: "viewer" as const }],
    ["always-discard", { alwaysDiscardUnsaved: true }],
  ])("%s closing a dirty tab is never prompted", (_label, state) => {
    const { store, tabIds } = storeWithTabs(fakeCore(), three(), { dirty: [0, 1, 2], state });
    requestCloseTab(store, tabIds[0]);
    expect(store.getState().closePromptTabId).toBeNull();
    closeAllTabs(store);
    expect(store.getState().tabs).toEqual([]);
  });

  it("save-and-close saves the prompted tab, closes it and goes on with the queue", async () => {
    const collection = makeCollection();
    const requests = three().map((r) => ({ ...r, collectionId: collection.id }));
    const core = fakeCore({
      get_collection: () => ({ id: collection.id, deletedAt: null }),
      prepare_request_for_cloud_save: (args) => args.request,
      save_request: () => null,
      get_request: () => null,
    });
    const { store, tabIds } = storeWithTabs(core, requests, { dirty: [0, 1], active: 2, state: { collections: [collection] } });
    closeAllTabs(store);
    await saveAndClosePrompt(store);
    expect(core.callsOf("save_request").map((a) => (a.request as RequestRecord).id)).toEqual([requests[0].id]);
    expect(store.getState().closePromptTabId).toBe(tabIds[1]);
    expect(ids(store.getState().tabs)).toEqual(tabIds.slice(1));
  });

  it("keeps a tab whose save failed and ends the queue", async () => {
    const { store, tabIds } = storeWithTabs(fakeCore({ get_collection: () => null }), three(), { dirty: [0, 1] });
    store.setState({ collections: [makeCollection()] });
    closeAllTabs(store);
    await saveAndClosePrompt(store);
    expect(ids(store.getState().tabs)).toEqual(tabIds);
    expect(store.getState()).toMatchObject({ closePromptTabId: null, closeTabQueue: [] });
  });

  it("force-close-all closes dirty tabs without a prompt", () => {
    const { store } = storeWithTabs(fakeCore(), three(), { dirty: [0, 1, 2] });
    closeAllTabs(store);
    forceCloseAllTabs(store);
    expect(store.getState()).toMatchObject({ tabs: [], closePromptTabId: null, closeTabQueue: [], activeTabId: null });
  });

  it("remembers always-discard as a preference", async () => {
    const core = fakeCore();
    const store = storeWith(core);
    setAlwaysDiscardUnsaved(store, true);
    await settle();
    expect(core.prefs.get("orvane.discardUnsavedOnClose")).toBe("1");
    setAlwaysDiscardUnsaved(store, false);
    await settle();
    expect(core.prefs.get("orvane.discardUnsavedOnClose")).toBe("0");
  });
});
