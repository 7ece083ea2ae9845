import { describe, expect, it } from "vitest";
import { signOut } from "./account";
import type { Workspace } from "./records";
import { fakeCore, type Handler, makeCollection, snapshot, storeWith } from "./test_utils";
import { loadWorkspacesAndSwitch, switchWorkspace } from "./workspaces";


const personal: Workspace = { id: "p1", name: "Personal", isPersonal: true, createdBy: "u1", createdAt: "" };
const team: Workspace = { id: "t1", name: "Team", isPersonal: false, createdBy: "u2", createdAt: "" };
const user = { id: "u1", displayName: "Ada", avatarUrl: null, email: "ada@example.com" };

function cloudCore(extra: Record<string, Handler> = {}) {
  return fakeCore({
    cloud_status: () => ({ enabled: true }),
    sync_stop_workspace: () => null,
    save_workspace: () => null,
    workspace_switch_pull: () => ({ role: null, notices: [] }),
    load_snapshot: () => snapshot(),
    sync_start_workspace: () => null,
    sync_start_user: () => null,
    ...extra,
  });
}

const commands = (core: ReturnType<typeof fakeCore>) => core.calls.map((c) => c.command);

describe("switchWorkspace while signed in", () => {
  it("stops sync, pulls, shows the workspace's rows, then starts workspace and user sync with the pulled role", async () => {
    const shared = makeCollection({ workspaceId: team.id });
    const core = cloudCore({
      workspace_switch_pull: () => ({
        role: "viewer",
        notices: [{ kind: "info", message: "Collections on Personal stay on Personal.", durationMs: 12000 }],
      }),
      load_snapshot: () => snapshot({ collections: [shared] }),
    });
    const store = storeWith(core, { user, workspace: personal, workspaces: [personal, team], role: "owner" });
    await switchWorkspace(store, team.id);
    expect(commands(core)).toEqual([
      "cloud_status",
      "sync_stop_workspace",
      "save_workspace",
      "workspace_switch_pull",
      "load_snapshot",
      "sync_start_workspace",
      "sync_start_user",
    ]);
    expect(core.callsOf("workspace_switch_pull")).toEqual([{ workspace: team }]);
    expect(core.callsOf("sync_start_workspace")).toEqual([{ workspaceId: team.id, role: "viewer", workspaceIds: [personal.id, team.id] }]);
    expect(core.callsOf("sync_start_user")).toEqual([{ workspaceIds: [personal.id, team.id] }]);
    expect(core.prefs.get("orvane:activeWorkspaceId")).toBe(team.id);
    const state = store.getState();
    expect(state).toMatchObject({ workspace: team, role: "viewer", collections: [shared], workspaceSwitching: false, workspaceSwitchLabel: null });
    expect(state.toasts).toMatchObject([{ kind: "info", message: "Collections on Personal stay on Personal.", durationMs: 12000 }]);
  });

  it.each([
    ["a failing pull", { workspace_switch_pull: () => Promise.reject("offline") }, "Cloud pull failed: offline", "member"],
    ["a pull without a fresh role", {}, null, "member"],
  ] as const)("with %s it still switches and starts sync", async (_label, handlers, notice, role) => {
    const core = cloudCore(handlers as Record<string, Handler>);
    const store = storeWith(core, { user, workspace: personal, workspaces: [personal, team] });
    await switchWorkspace(store, team.id);
    expect(store.getState()).toMatchObject({ workspace: team, role, workspaceSwitching: false });
    expect(store.getState().toasts.map((t) => t.message)).toEqual(notice ? [notice] : []);
    expect(core.callsOf("sync_start_workspace")).toHaveLength(1);
  });

  it("does nothing for the open workspace and refuses one it does not know", async () => {
    const core = cloudCore();
    const store = storeWith(core, { user, workspace: team, workspaces: [personal, team] });
    await switchWorkspace(store, team.id);
    await switchWorkspace(store, "gone");
    expect(core.calls).toEqual([]);
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Workspace not found."]);
  });
});

describe("loadWorkspacesAndSwitch", () => {
  it("asks with the stored choice and the open workspace, takes the list, switches and sets the listed role", async () => {
    const core = cloudCore({
      workspaces_load: () => ({
        workspaces: [personal, team],
        roles: { [personal.id]: "owner", [team.id]: "admin" },
        chosenId: team.id,
        notices: [],
      }),
      workspace_switch_pull: () => ({ role: null, notices: [] }),
    });
    core.prefs.set("orvane:activeWorkspaceId", team.id);
    const store = storeWith(core, { user });
    await loadWorkspacesAndSwitch(store);
    expect(core.callsOf("workspaces_load")).toEqual([{ preferredId: null, storedId: team.id, current: null }]);
    expect(store.getState()).toMatchObject({ workspaces: [personal, team], workspace: team, role: "admin" });
  });

  it("shows the core's notices and a stand-in list, and reports a failed load without switching", async () => {
    const standIn: Workspace = { ...personal, id: "local-1" };
    const notice = { kind: "danger", message: "No workspace in Supabase for this account. …", durationMs: 12000 };
    const core = cloudCore({
      workspaces_load: () => ({ workspaces: [standIn], roles: { [standIn.id]: "owner" }, chosenId: standIn.id, notices: [notice] }),
    });
    const store = storeWith(core, { user });
    await loadWorkspacesAndSwitch(store);
    expect(store.getState()).toMatchObject({ workspace: standIn, role: "owner" });
    expect(store.getState().toasts).toMatchObject([notice]);

    const failing = cloudCore({ workspaces_load: () => Promise.reject("HTTP 500") });
    const other = storeWith(failing, { user });
    await loadWorkspacesAndSwitch(other);
    expect(other.getState().toasts.map((t) => t.message)).toEqual(["Could not load workspaces: HTTP 500"]);
    expect(failing.callsOf("save_workspace")).toEqual([]);
  });

  it("does nothing while signed out", async () => {
    const core = cloudCore();
    await loadWorkspacesAndSwitch(storeWith(core));
    expect(core.calls).toEqual([]);
  });
});

describe("signing out", () => {
  it("removes the active-workspace preference instead of leaving an empty value", async () => {
    const core = fakeCore({ auth_sign_out: () => ({ ignored: false }), load_snapshot: () => snapshot() });
    const removed: string[] = [];
    core.prefs.set("orvane:activeWorkspaceId", team.id);
    core.deps.removePreference = async (key) => {
      removed.push(key);
      core.prefs.delete(key);
    };
    const store = storeWith(core, { user, workspace: team, workspaces: [personal, team] });
    await signOut(store);
    expect(removed).toEqual(["orvane:activeWorkspaceId"]);
    expect(core.prefs.has("orvane:activeWorkspaceId")).toBe(false);
  });
});
