// A collection's settings dialog ("Edit collection auth…" in the request editor opens it): the
// collection's auth is edited there and saved with `editCollectionAuth` (inherit, which a
// collection cannot have, keeps what it has).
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

export function openCollectionSettings(store: Store, collectionId: string | null): void {
  store.setState({ collectionSettingsId: collectionId });
}
