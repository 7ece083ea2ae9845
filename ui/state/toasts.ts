// Notifications: each one dismisses itself after its own duration (undo ones stay a little
// longer so there is time to press Undo).
import { canEditTree, DEFAULT_TOAST_MS, newUuid, UNDO_TOAST_MS, type Toast } from "./records";
import type { Store } from "./store";

export type ToastInput = Omit<Toast, "id">;

export function toast(store: Store, input: ToastInput): string {
  const entry: Toast = { ...input, id: newUuid() };
  store.setState((s) => ({ toasts: [...s.toasts, entry] }));
  const duration = input.durationMs ?? (input.kind === "undo" ? UNDO_TOAST_MS : DEFAULT_TOAST_MS);
  store.runtime.toastTimers.set(
    entry.id,
    setTimeout(() => dismissToast(store, entry.id), duration),
  );
  return entry.id;
}

export function dismissToast(store: Store, id: string): void {
  const timer = store.runtime.toastTimers.get(id);
  if (timer !== undefined) {
    clearTimeout(timer);
    store.runtime.toastTimers.delete(id);
  }
  if (store.getState().toasts.some((t) => t.id === id)) {
    store.setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
  }
}

// The toast's Undo button: runs the undo once and removes the toast.
export async function undoToast(store: Store, id: string): Promise<void> {
  const entry = store.getState().toasts.find((t) => t.id === id);
  dismissToast(store, id);
  await entry?.onUndo?.();
}

// Saving into the tree is refused for a view-only role; the notice says so and the caller stops.
// Answers true when the save must not happen.
export function refuseViewOnlySave(store: Store): boolean {
  if (canEditTree(store.getState().role)) {
    return false;
  }
  toast(store, {
    kind: "viewOnly",
    title: "Can't save in this workspace",
    message:
      "Your role is view-only. You can send requests and try edits in this tab, but changes won't be saved to the shared workspace.",
    durationMs: 9000,
  });
  return true;
}
