// The update dialog: a modal card whose title, text, mark and buttons follow the dialog's state
// (see dialog_content.ts); while an installation runs nothing closes it.
import { useSyncExternalStore } from "react";
import { getCurrentVersion, subscribeCurrentVersion } from "../../state/update_slot";
import {
  checkInMenuMode,
  closeUpdateDialog,
  getUpdateDialog,
  installPrevious,
  progressPercent,
  startPreviousVersionFlow,
  subscribeUpdateDialog,
  updateNow,
} from "../../state/update_dialog";
import { Logo } from "../frame/Logo";
import { Modal } from "../frame/Modal";
import { updateDialogContent, type UpdateDialogAction, type UpdateDialogMark } from "./dialog_content";
import "./UpdateDialog.css";

const RUN: Record<UpdateDialogAction, () => unknown> = {
  close: closeUpdateDialog,
  previous: startPreviousVersionFlow,
  "update-now": updateNow,
  "install-previous": installPrevious,
  "try-again": checkInMenuMode,
};

function Mark({ mark }: { mark: UpdateDialogMark }) {
  if (mark === "icon") {
    return (
      <span className="update-mark" data-mark="icon">
        <Logo size={40} />
      </span>
    );
  }
  if (mark === "check") {
    return (
      <span className="update-mark update-mark-check" data-mark="check" aria-hidden="true">
        <svg viewBox="0 0 24 24">
          <path d="M6 12.5l4 4 8-9" />
        </svg>
      </span>
    );
  }
  return (
    <span className="update-mark" data-mark="busy" aria-hidden="true">
      <span className="busy-spinner" />
    </span>
  );
}

export function UpdateDialog() {
  const dialog = useSyncExternalStore(subscribeUpdateDialog, getUpdateDialog);
  const current = useSyncExternalStore(subscribeCurrentVersion, getCurrentVersion);
  if (!dialog.open) {
    return null;
  }
  const content = updateDialogContent(dialog, current);
  return (
    <Modal
      title={content.title}
      className={content.closable ? "update-dialog" : "update-dialog update-dialog-locked"}
      busy={!content.closable}
      onCancel={closeUpdateDialog}
      footer={
        content.buttons.length > 0 ? (
          <>
            {content.buttons.map((button) => (
              <button
                key={button.label}
                type="button"
                className={button.primary ? "primary" : undefined}
                onClick={() => void RUN[button.action]()}
              >
                {button.label}
              </button>
            ))}
          </>
        ) : undefined
      }
    >
      <div className="update-content">
        <Mark mark={content.mark} />
        <div className="update-text">
          <p>{content.text}</p>
          {content.bar !== null && (
            <div
              className="update-progress"
              role="progressbar"
              aria-label="Download progress"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={progressPercent(dialog.downloadedBytes, dialog.totalBytes) ?? undefined}
            >
              <div className="update-progress-fill" style={{ width: `${content.bar}%` }} />
            </div>
          )}
        </div>
      </div>
    </Modal>
  );
}
