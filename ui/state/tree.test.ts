import { describe, expect, it } from "vitest";
import { BridgeError } from "../bridge";
import type { Collection, Folder, RequestRecord } from "./records";
import { undoToast } from "./toasts";
import {
  createCollection,
  createFolder,
  createRequest,
  deleteCollection,
  deleteFolder,
  deleteRequest,
  duplicateRequest,
  renameCollection,
  renameFolder,
  renameRequest,
  reparent,
  toggleFavoriteCollection,
} from "./tree";
import { fakeCore, makeCollection, makeFolder, makeRequest, makeResponse, storeWith, storeWithTabs, type Handler } from "./test_utils";

const collection = makeCollection({ name: "API" });
const folder = makeFolder({ collectionId: collection.id });

describe("a role that may not edit the tree", () => {
  const request = makeRequest({ collectionId: collection.id });
  it.each<[string, (store: ReturnType<typeof storeWith>) => Promise<unknown>]>([
    ["createCollection", (s) => createCollection(s)],
    ["renameCollection", (s) => renameCollection(s, collection.id, "x")],
    ["toggleFavoriteCollection", (s) => toggleFavoriteCollection(s, collection.id)],
    ["deleteCollection", (s) => deleteCollection(s, collection.id)],
    ["createFolder", (s) => createFolder(s, collection.id, null)],
    ["renameFolder", (s) => renameFolder(s, folder.id, "x")],
    ["deleteFolder", (s) => deleteFolder(s, folder.id)],
    ["createRequest", (s) => createRequest(s, collection.id, null)],
    ["duplicateRequest", (s) => duplicateRequest(s, request.id)],
    ["renameRequest", (s) => renameRequest(s, request.id, "x")],
    ["deleteRequest", (s) => deleteRequest(s, request.id)],
    ["reparent", (s) => reparent(s, "request", request.id, collection.id, folder.id)],
  ])("%s changes nothing and shows nothing for a viewer", async (_name, act) => {
    const core = fakeCore();
    const store = storeWith(core, { role: "viewer", collections: [collection], folders: [folder], requests: [request] });
    const before = store.getState();
    await act(store);
    expect(core.calls).toEqual([]);
    expect(store.getState()).toBe(before);
  });
});

describe("collections", () => {
  it("a new collection becomes active, the only expanded one and is being renamed", async () => {
    const made = makeCollection({ name: "New Collection" });
    const core = fakeCore({ tree_create_collection: () => made });
    const other = makeCollection();
    const store = storeWith(core, { collections: [other], expandedCollectionIds: [other.id], user: { id: "u1" } });
    await createCollection(store);
    expect(core.callsOf("tree_create_collection")).toEqual([{ sortOrder: 1, role: "owner", userId: "u1", workspaceId: null }]);
    expect(store.getState()).toMatchObject({
      activeCollectionId: made.id,
      expandedCollectionIds: [made.id],
      renamingCollectionId: made.id,
    });
    expect(store.getState().collections.map((c) => c.id)).toEqual([other.id, made.id]);
  });

  it("a rename replaces the record and ends the rename in progress", async () => {
    const core = fakeCore({ tree_rename_collection: (a) => ({ ...collection, name: a.name }) });
    const store = storeWith(core, { collections: [collection], renamingCollectionId: collection.id });
    await renameCollection(store, collection.id, "  Billing  ");
    expect(core.callsOf("tree_rename_collection")[0]).toMatchObject({ id: collection.id, name: "Billing" });
    expect(store.getState()).toMatchObject({ renamingCollectionId: null, collections: [{ name: "Billing" }] });
  });

  it("a null answer (the core refused the role) changes nothing", async () => {
    const core = fakeCore({ tree_toggle_favorite_collection: () => null });
    const store = storeWith(core, { collections: [collection] });
    const before = store.getState();
    await toggleFavoriteCollection(store, collection.id);
    expect(store.getState()).toBe(before);
  });
});

describe("depth refusals are notices", () => {
  it.each<[string, Record<string, Handler>, (s: ReturnType<typeof storeWith>) => Promise<void>]>([
    [
      "Folders can nest at most 5 levels",
      {
        tree_create_folder: () => {
          throw new BridgeError("Folders can nest at most 5 levels", "depth_limit");
        },
      },
      (s) => createFolder(s, collection.id, folder.id),
    ],
    [
      "That nest would exceed 5 levels",
      {
        tree_reparent: () => {
          throw new BridgeError("That nest would exceed 5 levels", "depth_limit");
        },
      },
      (s) => reparent(s, "folder", folder.id, collection.id, folder.id),
    ],
  ])("%s", async (message, handlers, act) => {
    const store = storeWith(fakeCore(handlers), { collections: [collection], folders: [folder] });
    await act(store);
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([["danger", message]]);
    expect(store.getState().folders).toEqual([folder]);
  });

  it("other failures propagate before the store changes", async () => {
    const store = storeWith(
      fakeCore({
        tree_create_folder: () => {
          throw "disk I/O error";
        },
      }),
      { collections: [collection] },
    );
    await expect(createFolder(store, collection.id, null)).rejects.toBe("disk I/O error");
    expect(store.getState().folders).toEqual([]);
  });
});

describe("requests", () => {
  it("a created request is opened in a tab and its collection becomes active", async () => {
    const made = makeRequest({ collectionId: collection.id, name: "New request" });
    const store = storeWith(fakeCore({ tree_create_request: () => made }), { collections: [collection] });
    await createRequest(store, collection.id, null);
    const { tabs, activeTabId, activeCollectionId, requests } = store.getState();
    expect(requests).toEqual([made]);
    expect(tabs).toEqual([{ id: activeTabId, requestId: made.id, dirty: false }]);
    expect(activeCollectionId).toBe(collection.id);
  });

  it("a rename reaches every open draft of the request and leaves their edits and dirty flags", async () => {
    const request = makeRequest({ collectionId: collection.id, name: "Old" });
    const core = fakeCore({ tree_rename_request: (a) => ({ ...request, name: a.name }) });
    const { store, tabIds } = storeWithTabs(core, [request, request], { dirty: [1] });
    store.setState((s) => ({ drafts: { ...s.drafts, [tabIds[1]]: { ...s.drafts[tabIds[1]], url: "http://edited" } } }));
    await renameRequest(store, request.id, "New");
    const { drafts, tabs } = store.getState();
    expect([drafts[tabIds[0]].name, drafts[tabIds[1]].name, drafts[tabIds[1]].url]).toEqual(["New", "New", "http://edited"]);
    expect(tabs.map((t) => t.dirty)).toEqual([false, true]);
  });

  it("a blank rename does nothing", async () => {
    const request = makeRequest({ collectionId: collection.id });
    const core = fakeCore();
    await renameRequest(storeWith(core, { requests: [request] }), request.id, "   ");
    expect(core.calls).toEqual([]);
  });

  it("a move carries open drafts along", async () => {
    const request = makeRequest({ collectionId: collection.id });
    const target = makeCollection();
    const moved = { ...request, collectionId: target.id, folderId: "f9" };
    const core = fakeCore({ tree_reparent: () => ({ folders: [], requests: [moved] }) });
    const { store, tabIds } = storeWithTabs(core, [request]);
    await reparent(store, "request", request.id, target.id, "f9");
    expect(core.callsOf("tree_reparent")[0]).toMatchObject({ kind: "request", id: request.id, targetCollectionId: target.id, targetFolderId: "f9" });
    expect(store.getState().drafts[tabIds[0]]).toMatchObject({ collectionId: target.id, folderId: "f9" });
    expect(store.getState().requests).toEqual([moved]);
  });

  it.each([
    ["the record", (r: RequestRecord) => r],
    ["the touched rows", (r: RequestRecord) => ({ collections: [], folders: [], requests: [r] })],
  ])("deleting a request open in two tabs closes both; Undo brings both back in their places (answer: %s)", async (_shape, shape) => {
    const a = makeRequest({ collectionId: collection.id, name: "A" });
    const doomed = makeRequest({ collectionId: collection.id, name: "Doomed" });
    const c = makeRequest({ collectionId: collection.id, name: "C" });
    const core = fakeCore({
      tree_delete_request: () => shape({ ...doomed, deletedAt: "2024-06-01T00:00:00.000Z" }),
      tree_restore: () => ({ collections: [], folders: [], requests: [doomed] }),
    });
    const { store, tabIds } = storeWithTabs(core, [a, doomed, c, doomed], { active: 3 });
    store.setState({ responses: { [tabIds[1]]: makeResponse({ body: "kept", bodySpillPath: "/tmp/s.bin" }) } });

    await deleteRequest(store, doomed.id);
    let state = store.getState();
    expect(state.tabs.map((t) => t.id)).toEqual([tabIds[0], tabIds[2]]);
    expect(state.activeTabId).toBe(tabIds[0]);
    expect(state.requests.map((r) => r.name)).toEqual(["A", "C"]);
    expect(core.callsOf("delete_response_spill")).toEqual([{ spillPath: "/tmp/s.bin" }]);
    const [undo] = state.toasts;
    expect(undo).toMatchObject({ kind: "undo", message: "Deleted Doomed" });

    await undoToast(store, undo.id);
    state = store.getState();
    expect(state.tabs.map((t) => t.id)).toEqual(tabIds);
    expect(state.activeTabId).toBe(tabIds[3]);
    expect(state.responses[tabIds[1]].body).toBe("kept");
    expect(state.responses[tabIds[1]].bodySpillPath).toBeUndefined(); // its file went with the tab
    expect(state.requests.map((r) => r.name)).toEqual(["A", "C", "Doomed"]);
    expect(core.callsOf("tree_restore")[0]).toMatchObject({ collections: [], folders: [], requests: [doomed.id] });
    expect(state.toasts).toEqual([]);
  });
});

describe("deleting a collection", () => {
  it.each([
    ["collection", (c: Collection, folders: Folder[], requests: RequestRecord[]) => ({ collection: c, folders, requests })],
    ["collections", (c: Collection, folders: Folder[], requests: RequestRecord[]) => ({ collections: [c], folders, requests })],
  ])("closes its tabs (scratch drafts too), moves the active collection and can be undone (answer with %s)", async (_shape, shape) => {
    const other = makeCollection({ name: "Other" });
    const inside = makeRequest({ collectionId: collection.id });
    const outside = makeRequest({ collectionId: other.id });
    const scratchDraft = makeRequest({ collectionId: collection.id });
    const folders: Folder[] = [folder];
    const core = fakeCore({
      tree_delete_collection: () => shape({ ...collection, deletedAt: "x" }, folders, [inside]),
      tree_restore: () => ({ collections: [collection], folders, requests: [inside] }),
    });
    const { store, tabIds } = storeWithTabs(core, [outside, inside, scratchDraft], {
      active: 1,
      state: {
        collections: [collection, other],
        folders,
        activeCollectionId: collection.id,
        expandedCollectionIds: [collection.id, other.id],
        renamingCollectionId: collection.id,
      },
    });
    store.setState((s) => ({
      requests: [outside, inside],
      tabs: s.tabs.map((t, i) => (i === 2 ? { ...t, scratch: true } : t)),
      responses: { [tabIds[1]]: makeResponse({ bodySpillPath: "/tmp/c.bin" }) },
      closePromptTabId: tabIds[2],
    }));

    await deleteCollection(store, collection.id);
    let state = store.getState();
    expect(state.tabs.map((t) => t.id)).toEqual([tabIds[0]]);
    expect(state).toMatchObject({
      activeTabId: tabIds[0],
      activeCollectionId: other.id,
      expandedCollectionIds: [other.id],
      renamingCollectionId: null,
      closePromptTabId: null,
      folders: [],
      requests: [outside],
    });
    expect(state.collections.map((c: Collection) => c.id)).toEqual([other.id]);
    expect(core.callsOf("delete_response_spill")).toEqual([{ spillPath: "/tmp/c.bin" }]);

    await undoToast(store, state.toasts[0].id);
    state = store.getState();
    expect(core.callsOf("tree_restore")[0]).toMatchObject({ collections: [collection.id], folders: [folder.id], requests: [inside.id] });
    expect(state.collections.map((c) => c.id)).toEqual([other.id, collection.id]);
    expect(state.requests.map((r: RequestRecord) => r.id)).toEqual([outside.id, inside.id]);
    expect(state.expandedCollectionIds).toEqual([other.id, collection.id]);
    expect(state.tabs.map((t) => t.id)).toEqual(tabIds);
  });
});

describe("deleting a folder", () => {
  it("removes only the folder and brings it back on Undo", async () => {
    const core = fakeCore({
      tree_delete_folder: () => ({ ...folder, deletedAt: "x" }),
      tree_restore: () => ({ collections: [], folders: [folder], requests: [] }),
    });
    const child = makeFolder({ collectionId: collection.id, parentFolderId: folder.id });
    const store = storeWith(core, { collections: [collection], folders: [folder, child] });
    await deleteFolder(store, folder.id);
    expect(store.getState().folders).toEqual([child]);
    await undoToast(store, store.getState().toasts[0].id);
    expect(store.getState().folders).toEqual([child, folder]);
  });
});
