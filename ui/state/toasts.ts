// Notifications: each one dismisses itself after its own duration (undo ones stay a little
// longer so there is time to press Undo).
import { DEFAULT_TOAST_MS, newUuid, UNDO_TOAST_MS, type Toast } from "./records";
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
