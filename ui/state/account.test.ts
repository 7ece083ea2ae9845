import { describe, expect, it } from "vitest";
import { requestSignOut, saveAndSignOut, switchWorkspace } from "./account";
import type { RequestRecord, Workspace } from "./records";
import { fakeCore, type Handler, makeCollection, makeRequest, snapshot, storeWithTabs } from "./test_utils";


const team: Workspace = { id: "w1", name: "Team", isPersonal: false, createdBy: null, createdAt: "" };

describe("signing out", () => {
  const signedIn = { user: { id: "u1" }, workspace: team, workspaces: [team], role: "member" as const };

  it.each([
    ["a dirty tab", [0], {}, true],
    ["the variables panel's unsaved changes", [], { variablesPanelDirty: true }, true],
    ["always-discard", [0], { alwaysDiscardUnsaved: true }, false],
    ["nothing unsaved", [], {}, false],
  ])("with %s the prompt opens: %s", async (_label, dirty, state, prompts) => {
    const core = fakeCore({ load_snapshot: () => snapshot() });
    const { store } = storeWithTabs(core, [makeRequest()], { dirty, state: { ...signedIn, ...state } });
    await requestSignOut(store);
    expect(store.getState().signOutPromptOpen).toBe(prompts);
    expect(store.getState().user === null).toBe(!prompts);
  });

  it("save-and-sign-out saves each dirty tab, then closes every tab and reloads the local view", async () => {
    const collection = makeCollection();
    const requests = [makeRequest({ collectionId: collection.id }), makeRequest({ collectionId: collection.id }), makeRequest({ collectionId: collection.id })];
    const local = makeCollection({ name: "Local" });
    const handlers: Record<string, Handler> = {
      get_collection: () => ({ id: collection.id, deletedAt: null }),
      prepare_request_for_cloud_save: (a) => a.request,
      save_request: () => null,
      get_request: () => null,
      load_snapshot: () => snapshot({ collections: [local] }),
    };
    const core = fakeCore(handlers);
    const { store } = storeWithTabs(core, requests, { dirty: [0, 2], active: 1, state: { ...signedIn, collections: [collection] } });
    await saveAndSignOut(store);
    expect(core.callsOf("save_request").map((a) => (a.request as RequestRecord).id)).toEqual([requests[0].id, requests[2].id]);
    expect(core.callsOf("load_snapshot")).toEqual([{ workspaceId: null, historyBodies: false }]);
    const state = store.getState();
    expect(state).toMatchObject({ tabs: [], user: null, workspace: null, workspaces: [], role: "owner", signingOut: false });
    expect(state.collections).toEqual([local]);
    expect(state.toasts).toMatchObject([{ kind: "infoBanner", title: "Signed out", durationMs: 8000 }]);
  });
});

describe("switchWorkspace", () => {
  it("refuses an unknown workspace", async () => {
    const core = fakeCore();
    const { store } = storeWithTabs(core, []);
    await switchWorkspace(store, "nope");
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Workspace not found."]);
    expect(core.calls).toEqual([]);
  });

  it("shows the workspace's rows and keeps only tabs whose collection is visible there", async () => {
    const shared = makeCollection({ workspaceId: team.id });
    const personal = makeCollection();
    const stays = makeRequest({ collectionId: shared.id, workspaceId: team.id });
    const goes = makeRequest({ collectionId: personal.id });
    const core = fakeCore({ save_workspace: () => null, load_snapshot: () => snapshot({ collections: [shared], requests: [stays] }) });
    const { store, tabIds } = storeWithTabs(core, [stays, goes], {
      active: 1,
      state: { workspaces: [team], collections: [personal], activeCollectionId: personal.id, expandedCollectionIds: [personal.id, shared.id] },
    });
    await switchWorkspace(store, team.id);
    const state = store.getState();
    expect(core.callsOf("load_snapshot")).toEqual([{ workspaceId: team.id, historyBodies: false }]);
    expect(core.prefs.get("orvane:activeWorkspaceId")).toBe(team.id);
    expect(state.tabs.map((t) => t.id)).toEqual([tabIds[0]]);
    expect(state).toMatchObject({
      workspace: team,
      role: "owner",
      activeTabId: tabIds[0],
      activeCollectionId: shared.id,
      expandedCollectionIds: [shared.id],
      workspaceSwitching: false,
    });
  });
});
