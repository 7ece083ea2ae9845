// "Edit collection auth…" in the request editor: the request's own auth becomes its
// collection's (an inheriting request saves the collection unchanged).
import { canEditTree, nowIso, type AuthConfig } from "./records";
import type { Store } from "./store";
import { toast } from "./toasts";

export async function editCollectionAuth(store: Store, collectionId: string, auth: AuthConfig): Promise<boolean> {
  const state = store.getState();
  const collection = state.collections.find((c) => c.id === collectionId);
  if (!collection) {
    return false;
  }
  if (!canEditTree(state.role)) {
    toast(store, {
      kind: "viewOnly",
      title: "Can't save in this workspace",
      message:
        "Your role is view-only. You can send requests and try edits in this tab, but changes won't be saved to the shared workspace.",
      durationMs: 9000,
    });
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
