// The one form of confirmation and choice dialogs: title, close button, body and a footer of
// buttons over a dimmed backdrop. A click on the backdrop or the close button cancels, and so
// does Escape.
import { useEffect, useId, useRef, type ReactNode } from "react";
import "./Modal.css";
import { Icon } from "../icons";

interface Props {
  title: string;
  // "alertdialog" for confirmations of something destructive.
  role?: "dialog" | "alertdialog";
  onCancel: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  className?: string;
  // A busy dialog (saving) ignores cancelling until it is done.
  busy?: boolean;
}

export function Modal({ title, role = "dialog", onCancel, children, footer, className, busy = false }: Props) {
  const titleId = useId();
  const bodyId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !busy) {
        event.stopPropagation();
        onCancel();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onCancel, busy]);
  useEffect(() => {
    // Focus moves into the dialog unless something inside already took it (a field).
    if (dialog.current && !dialog.current.contains(document.activeElement)) {
      dialog.current.focus();
    }
  }, []);
  return (
    <div
      className="frame-modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && !busy) {
          onCancel();
        }
      }}
    >
      <div
        ref={dialog}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={children !== undefined ? bodyId : undefined}
        tabIndex={-1}
        className={className ? `frame-modal ${className}` : "frame-modal"}
      >
        <header className="frame-modal-header">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="frame-modal-close" aria-label="Close" title="Close" disabled={busy} onClick={onCancel}>
            <Icon name="close" />
          </button>
        </header>
        {children !== undefined && <div id={bodyId} className="frame-modal-body">
            {children}
          </div>}
        {footer !== undefined && <footer className="frame-modal-footer">{footer}</footer>}
      </div>
    </div>
  );
}
