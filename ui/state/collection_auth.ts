// "Edit collection auth…" in the request editor: the request's own auth becomes its
// collection's (an inheriting request saves the collection unchanged).
import { nowIso, type AuthConfig } from "./records";
import type { Store } from "./store";
import { refuseViewOnlySave } from "./toasts";

export async function editCollectionAuth(store: Store, collectionId: string, auth: AuthConfig): Promise<boolean> {
  const state = store.getState();
  const collection = state.collections.find((c) => c.id === collectionId);
  if (!collection) {
    return false;
  }
  if (refuseViewOnlySave(store)) {
    return false;
  }
  const next = {
    ...collection,
    auth: auth.type === "inherit" ? collection.auth : { ...auth },
    updatedAt: nowIso(),
    updatedBy: state.user?.id ?? null,
  };
  await store.deps.invoke("save_collection", { collection: next });
  store.setState((s) => ({ collections: s.collections.map((c) => (c.id === next.id ? next : c)) }));
  return true;
}
