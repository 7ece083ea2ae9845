import "./ToastList.css";
// Notifications at the bottom right, newest last. A toast that goes away stays a moment for its
// leaving animation (not when the system asks for reduced motion).
import { useEffect, useRef, useState } from "react";
import type { Toast } from "../state/records";
import { useActions, useAppState } from "../state/use_store";
import { useRun } from "./use_run";
import { Icon } from "./icons";

export const TOAST_LEAVE_MS = 160;

const CARD_TITLES: Partial<Record<Toast["kind"], string>> = {
  successBanner: "Success",
  infoBanner: "Notice",
  viewOnly: "View only",
};

interface Shown {
  toast: Toast;
  leaving: boolean;
}

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// The store's toasts plus those still leaving, in their first-seen order.
function useShownToasts(toasts: Toast[]): Shown[] {
  const [leaving, setLeaving] = useState<Toast[]>([]);
  const previous = useRef<Toast[]>(toasts);
  const order = useRef(new Map<string, number>());
  useEffect(() => {
    const current = new Set(toasts.map((t) => t.id));
    const gone = previous.current.filter((t) => !current.has(t.id));
    previous.current = toasts;
    if (gone.length === 0 || reducedMotion()) {
      return;
    }
    setLeaving((list) => [...list, ...gone]);
    const timer = setTimeout(() => setLeaving((list) => list.filter((t) => !gone.includes(t))), TOAST_LEAVE_MS);
    return () => clearTimeout(timer);
  }, [toasts]);
  let next = order.current.size;
  for (const t of [...toasts, ...leaving]) {
    if (!order.current.has(t.id)) {
      order.current.set(t.id, next++);
    }
  }
  const live = new Set(toasts.map((t) => t.id));
  const shown: Shown[] = [
    ...toasts.map((toast) => ({ toast, leaving: false })),
    ...leaving.filter((t) => !live.has(t.id)).map((toast) => ({ toast, leaving: true })),
  ];
  return shown.sort((a, b) => (order.current.get(a.toast.id) ?? 0) - (order.current.get(b.toast.id) ?? 0));
}

function ToastIcon({ kind }: { kind: Toast["kind"] }) {
  const name = kind === "successBanner" ? "check" : kind === "viewOnly" ? "eye" : "info";
  return (
    <span className={`toast-icon toast-icon-${kind}`} aria-hidden="true">
      <Icon name={name} />
    </span>
  );
}

export function ToastList() {
  const actions = useActions();
  const run = useRun();
  const toasts = useAppState((s) => s.toasts);
  const shown = useShownToasts(toasts);
  return (
    <div className="toast-list" role="status" aria-label="Notifications">
      {shown.map(({ toast, leaving }) => {
        const card = toast.kind in CARD_TITLES;
        return (
          <div key={toast.id} className={`toast toast-${toast.kind}${card ? " toast-card" : ""}${leaving ? " leaving" : ""}`}>
            {card && <ToastIcon kind={toast.kind} />}
            <div className="toast-text">
              {card ? <strong>{toast.title ?? CARD_TITLES[toast.kind]}</strong> : toast.title && <strong>{toast.title}</strong>}
              <span>{toast.message}</span>
            </div>
            {toast.kind === "undo" && toast.onUndo && (
              <button type="button" className="toast-undo-button" disabled={leaving} onClick={() => run(() => actions.undoToast(toast.id))}>
                Undo
              </button>
            )}
            <button type="button" className="toast-dismiss" aria-label="Dismiss" disabled={leaving} onClick={() => actions.dismissToast(toast.id)}>
              <Icon name="close" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
