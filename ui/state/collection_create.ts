// A new collection, and the collection a new request goes into. Both the tree and the tabs
// need these (a request opened with no collection at all makes one), so they live below both.
import type { Collection } from "./records";
import type { Store } from "./store";
import { mayEdit, treeCommand } from "./tree_command";

export async function createCollection(store: Store): Promise<Collection | null> {
  if (!mayEdit(store)) {
    return null;
  }
  const collection = await treeCommand<Collection>(store, "tree_create_collection", {
    sortOrder: store.getState().collections.length,
  });
  if (!collection) {
    return null;
  }
  store.setState((s) => ({
    collections: [...s.collections, collection],
    activeCollectionId: collection.id,
    expandedCollectionIds: [collection.id],
    renamingCollectionId: collection.id,
  }));
  return collection;
}

// The active collection, else the first; a new one when there is none.
export async function collectionForNewRequest(store: Store): Promise<string | null> {
  const state = store.getState();
  const active = state.collections.find((c) => c.id === state.activeCollectionId);
  const existing = active ?? state.collections[0];
  if (existing) {
    return existing.id;
  }
  return (await createCollection(store))?.id ?? null;
}
