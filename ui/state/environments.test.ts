import { describe, expect, it } from "vitest";
import {
  createEnvironment,
  deleteEnvironment,
  importPastedVariables,
  maySaveVariables,
  saveCollectionVariables,
  setActiveEnvironment,
  upsertEnvironmentVariable,
} from "./environments";
import { fakeCore, makeCollection, makeEnvironment, storeWith } from "./test_utils";

const collection = makeCollection();
const answer = (fields: object) => ({ saved: true, notice: null, openVariablesPanel: false, ...fields });

describe("environment actions take the core's answer", () => {
  it("a new environment becomes the only active one, is being created and opens the panel", async () => {
    const other = makeEnvironment({ collectionId: collection.id, isActive: true });
    const made = makeEnvironment({ collectionId: collection.id, isActive: true, name: "New environment" });
    const core = fakeCore({
      variables_create_environment: () => answer({ environment: made, openVariablesPanel: true, creatingEnvironmentId: made.id }),
    });
    const store = storeWith(core, { collections: [collection], activeCollectionId: collection.id, environments: [other] });
    expect(await createEnvironment(store)).toEqual(made);
    expect(core.callsOf("variables_create_environment")).toEqual([
      {
        access: { role: "owner", signedIn: false, personalWorkspace: true },
        activeCollectionId: collection.id,
        creatingEnvironmentId: null,
      },
    ]);
    expect(store.getState().environments.map((e) => [e.id, e.isActive])).toEqual([
      [other.id, false],
      [made.id, true],
    ]);
    expect(store.getState()).toMatchObject({ envEditorOpen: true, rightSidebarTab: "variables", creatingEnvironmentId: made.id });
  });

  it("an upserted variable replaces the active environment and shows the core's notice", async () => {
    const env = makeEnvironment({ collectionId: collection.id, isActive: true, name: "Local" });
    const saved = { ...env, variables: [{ id: "v", key: "host", value: "127.0.0.1:9", enabled: true, secret: false }] };
    const core = fakeCore({
      variables_upsert_environment_variable: () =>
        answer({ environment: saved, notice: { kind: "success", message: "Added {{host}} to “Local”" } }),
    });
    const store = storeWith(core, { environments: [env] });
    expect(await upsertEnvironmentVariable(store, "host", "127.0.0.1:9")).toBe(true);
    expect(core.callsOf("variables_upsert_environment_variable")[0]).toMatchObject({ activeEnvironmentId: env.id, name: "host", value: "127.0.0.1:9" });
    expect(store.getState().environments).toEqual([saved]);
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([["success", "Added {{host}} to “Local”"]]);
  });

  it("a refusal changes nothing but shows the notice", async () => {
    const env = makeEnvironment({ collectionId: collection.id, isActive: true });
    const core = fakeCore({
      variables_upsert_environment_variable: () =>
        answer({
          saved: false,
          notice: { kind: "viewOnly", title: "Can't save in this workspace", message: "View-only: …", durationMs: 9000 },
        }),
    });
    const store = storeWith(core, {
      role: "viewer",
      user: { id: "u" },
      workspace: { id: "w", name: "Team", isPersonal: false, createdBy: null, createdAt: "" },
      environments: [env],
    });
    expect(await upsertEnvironmentVariable(store, "a", "1")).toBe(false);
    expect(core.callsOf("variables_upsert_environment_variable")[0].access).toEqual({ role: "viewer", signedIn: true, personalWorkspace: false });
    expect(store.getState().environments).toEqual([env]);
    expect(store.getState().toasts).toMatchObject([{ kind: "viewOnly", title: "Can't save in this workspace", durationMs: 9000 }]);
  });

  it("a blank name asks nothing of the core", async () => {
    const core = fakeCore();
    expect(await upsertEnvironmentVariable(storeWith(core), "  ", "x")).toBe(false);
    expect(core.calls).toEqual([]);
  });

  it.each([
    [true, 0],
    [false, 1],
  ])("a delete answered saved=%s leaves %i environments", async (saved, left) => {
    const env = makeEnvironment({ collectionId: collection.id });
    const store = storeWith(fakeCore({ variables_delete_environment: () => answer({ saved }) }), {
      environments: [env],
      creatingEnvironmentId: env.id,
    });
    await deleteEnvironment(store, env.id);
    expect(store.getState().environments).toHaveLength(left);
    expect(store.getState().creatingEnvironmentId).toBe(saved ? null : env.id);
  });

  it("saved collection variables replace the collection", async () => {
    const variables = [{ id: "c", key: "k", value: "v", enabled: true, secret: true }];
    const core = fakeCore({ variables_save_collection_variables: () => answer({ collection: { ...collection, variables } }) });
    const store = storeWith(core, { collections: [collection] });
    await saveCollectionVariables(store, collection.id, variables);
    expect(store.getState().collections[0].variables).toEqual(variables);
  });

  it("setActiveEnvironment switches exactly one on (or none)", async () => {
    const envs = [makeEnvironment({ collectionId: collection.id, isActive: true }), makeEnvironment({ collectionId: collection.id })];
    const store = storeWith(fakeCore({ set_active_environment: () => null }), { environments: envs });
    await setActiveEnvironment(store, collection.id, envs[1].id);
    expect(store.getState().environments.map((e) => e.isActive)).toEqual([false, true]);
    await setActiveEnvironment(store, collection.id, null);
    expect(store.getState().environments.map((e) => e.isActive)).toEqual([false, false]);
  });
});

describe("pasted variables", () => {
  it.each([
    [{ kind: "active" } as const, "merge" as const],
    [{ kind: "environment", environmentId: "e2" } as const, "replace" as const],
    [{ kind: "new", name: "Imported" } as const, "replace" as const],
  ])("go to the core with the destination %j, the mode and what is active", async (destination, mode) => {
    const env = makeEnvironment({ collectionId: collection.id, isActive: true, name: "Local" });
    const saved = { ...env, variables: [{ id: "v", key: "A", value: "1", enabled: true, secret: false }] };
    const core = fakeCore({
      variables_import_paste: () => answer({ environment: saved, notice: { kind: "success", message: "Updated “Local” with 1 variable" } }),
    });
    const store = storeWith(core, { collections: [collection], activeCollectionId: collection.id, environments: [env] });
    const entries = [{ key: "A", value: "1", secret: false }];
    expect(await importPastedVariables(store, entries, destination, mode)).toBe(true);
    expect(core.callsOf("variables_import_paste")).toEqual([
      {
        access: { role: "owner", signedIn: false, personalWorkspace: true },
        entries,
        destination,
        mode,
        activeCollectionId: collection.id,
        activeEnvironmentId: env.id,
      },
    ]);
    expect(store.getState().environments).toEqual([saved]);
    expect(store.getState().toasts.map((t) => t.message)).toEqual(["Updated “Local” with 1 variable"]);
  });

  it("a failure comes back as the core's danger notice and saves nothing", async () => {
    const env = makeEnvironment({ collectionId: collection.id, isActive: true });
    const core = fakeCore({
      variables_import_paste: () => answer({ saved: false, notice: { kind: "danger", message: "Environment not found" } }),
    });
    const store = storeWith(core, { environments: [env] });
    expect(await importPastedVariables(store, [{ key: "A", value: "1", secret: false }], { kind: "active" }, "merge")).toBe(false);
    expect(store.getState().environments).toEqual([env]);
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([["danger", "Environment not found"]]);
  });
});

describe("who may save variables", () => {
  const team = { id: "w", name: "Team", isPersonal: false, createdBy: null, createdAt: "" };
  it.each([
    ["signed out, any role", { role: "viewer" as const, user: null, workspace: null }, true],
    ["a viewer in a personal workspace", { role: "viewer" as const, user: { id: "u" }, workspace: { ...team, isPersonal: true } }, true],
    ["a member of a team", { role: "member" as const, user: { id: "u" }, workspace: team }, true],
    ["a viewer of a team", { role: "viewer" as const, user: { id: "u" }, workspace: team }, false],
  ])("%s → %s", (_, state, may) => {
    expect(maySaveVariables(state as Parameters<typeof maySaveVariables>[0])).toBe(may);
  });
});
