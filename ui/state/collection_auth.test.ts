import { describe, expect, it } from "vitest";
import { editCollectionAuth } from "./collection_auth";
import type { AuthConfig, Role } from "./records";
import { fakeCore, makeCollection, storeWith } from "./test_utils";

const STORED_AUTH: AuthConfig = { type: "basic", basicUsername: "old", basicPassword: "pw" };

function setUp(role: Role = "owner", handlers = { save_collection: () => null } as Record<string, () => unknown>) {
  const core = fakeCore(handlers);
  const collection = makeCollection({ auth: STORED_AUTH });
  const other = makeCollection({ name: "Other" });
  const store = storeWith(core, { collections: [collection, other], role });
  return { core, store, collection, other };
}

describe("Edit collection auth…", () => {
  it.each<[string, AuthConfig, AuthConfig]>([
    ["a bearer token becomes the collection's", { type: "bearer", bearerToken: "{{token}}" }, { type: "bearer", bearerToken: "{{token}}" }],
    [
      "an API key in the query becomes the collection's",
      { type: "apikey", apiKeyName: "k", apiKeyValue: "v", apiKeyIn: "query" },
      { type: "apikey", apiKeyName: "k", apiKeyValue: "v", apiKeyIn: "query" },
    ],
    ["none becomes the collection's", { type: "none" }, { type: "none" }],
    ["an inheriting request saves the collection's own auth unchanged", { type: "inherit", bearerToken: "ignored" }, STORED_AUTH],
  ])("%s", async (_label, requestAuth, expected) => {
    const { core, store, collection, other } = setUp();
    expect(await editCollectionAuth(store, collection.id, requestAuth)).toBe(true);
    const saved = core.callsOf("save_collection");
    expect(saved).toHaveLength(1);
    expect(saved[0].collection).toMatchObject({ id: collection.id, name: collection.name, auth: expected });
    const [mirrored, untouched] = store.getState().collections;
    expect(mirrored.auth).toEqual(expected);
    expect(untouched).toBe(other);
  });

  it("keeps no link between the request's auth and the collection's", async () => {
    const { store, collection } = setUp();
    const auth: AuthConfig = { type: "bearer", bearerToken: "a" };
    await editCollectionAuth(store, collection.id, auth);
    auth.bearerToken = "changed later in the tab";
    expect(store.getState().collections[0].auth.bearerToken).toBe("a");
  });

  it("a viewer is told the workspace is view-only and nothing is saved", async () => {
    const { core, store, collection } = setUp("viewer");
    expect(await editCollectionAuth(store, collection.id, { type: "bearer", bearerToken: "t" })).toBe(false);
    expect(core.callsOf("save_collection")).toEqual([]);
    expect(store.getState().collections[0].auth).toEqual(STORED_AUTH);
    expect(store.getState().toasts.map((t) => [t.kind, t.title])).toEqual([["viewOnly", "Can't save in this workspace"]]);
  });

  it("a collection that is gone meanwhile saves nothing", async () => {
    const { core, store } = setUp();
    expect(await editCollectionAuth(store, "no-such-collection", { type: "none" })).toBe(false);
    expect(core.callsOf("save_collection")).toEqual([]);
  });

  it("a refused save leaves the collection in the store as it was", async () => {
    const { store, collection } = setUp("owner", {
      save_collection: () => {
        throw "disk is full";
      },
    });
    await expect(editCollectionAuth(store, collection.id, { type: "none" })).rejects.toBe("disk is full");
    expect(store.getState().collections[0]).toBe(collection);
  });
});
