import "./ToastList.css";
import { useActions, useAppState } from "../state/use_store";
import { useRun } from "./use_run";

export function ToastList() {
  const actions = useActions();
  const run = useRun();
  const toasts = useAppState((s) => s.toasts);
  return (
    <div className="toast-list" role="status" aria-label="Notifications">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast-${toast.kind}`}>
          {toast.title && <strong>{toast.title}</strong>}
          <span>{toast.message}</span>
          {toast.kind === "undo" && (
            <button type="button" onClick={() => run(() => actions.undoToast(toast.id))}>
              Undo
            </button>
          )}
          <button type="button" aria-label="Dismiss" onClick={() => actions.dismissToast(toast.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
