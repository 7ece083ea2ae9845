// The team dialogs' confirmation of an action that cannot be undone (revoke, remove, delete): a
// Cancel button and a danger button that runs the action, shows its busy label meanwhile and
// closes the confirmation when it is done. While it runs, neither button nor Escape cancels.
import { useState, type ReactNode } from "react";
import { Modal } from "../frame/Modal";

interface Props {
  title: string;
  actionLabel: string;
  busyLabel: string;
  onConfirm: () => Promise<unknown>;
  onClose: () => void;
  // Told when the action starts and ends, for a dialog behind that must stay open meanwhile.
  onBusyChange?: (busy: boolean) => void;
  children: ReactNode;
}

export function DangerConfirm({ title, actionLabel, busyLabel, onConfirm, onClose, onBusyChange, children }: Props) {
  const [busy, setBusy] = useState(false);
  const mark = (value: boolean) => {
    setBusy(value);
    onBusyChange?.(value);
  };
  return (
    <Modal
      title={title}
      role="alertdialog"
      busy={busy}
      onCancel={onClose}
      footer={
        <>
          <button type="button" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="danger"
            disabled={busy}
            onClick={async () => {
              mark(true);
              await onConfirm();
              mark(false);
              onClose();
            }}
          >
            {busy ? busyLabel : actionLabel}
          </button>
        </>
      }
    >
      {children}
    </Modal>
  );
}
