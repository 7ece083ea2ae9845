// Asked when a tab with unsaved edits is closed: save, discard or keep it open. While the save
// runs every button is disabled, so a second answer cannot race the first.
import { useCallback, useEffect, useRef, useState } from "react";
import { useActions, useAppState } from "../../state/use_store";
import { Modal } from "../frame/Modal";
import { useRun } from "../use_run";
import { Icon } from "../icons";

export const DISCARD_HINT_DELAY_MS = 120;

export function UnsavedChangesDialog() {
  const actions = useActions();
  const run = useRun();
  const tabId = useAppState((s) => (s.closePromptTabId && s.tabs.some((t) => t.id === s.closePromptTabId) && s.drafts[s.closePromptTabId] ? s.closePromptTabId : null));
  const draftName = useAppState((s) => (s.closePromptTabId ? s.drafts[s.closePromptTabId]?.name : undefined));
  const alwaysDiscard = useAppState((s) => s.alwaysDiscardUnsaved);
  const [saving, setSaving] = useState(false);
  const [hint, setHint] = useState(false);
  const hintTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (hintTimer.current) {
      clearTimeout(hintTimer.current);
    }
  }, []);
  const cancel = useCallback(() => actions.cancelClosePrompt(), [actions]);
  if (!tabId) {
    return null;
  }
  const name = draftName?.trim() || "New request";
  const showHint = () => {
    hintTimer.current = setTimeout(() => setHint(true), DISCARD_HINT_DELAY_MS);
  };
  const hideHint = () => {
    if (hintTimer.current) {
      clearTimeout(hintTimer.current);
    }
    setHint(false);
  };
  const save = () => {
    setSaving(true);
    run(() => Promise.resolve(actions.saveAndClosePrompt()).finally(() => setSaving(false)));
  };
  return (
    <Modal
      title="Save changes?"
      className="unsaved-dialog"
      busy={saving}
      onCancel={cancel}
      footer={
        <>
          <button type="button" disabled={saving} onClick={() => actions.discardAndClosePrompt()}>
            Don't save
          </button>
          <button type="button" disabled={saving} onClick={cancel}>
            Cancel
          </button>
          <button type="button" className="primary" autoFocus disabled={saving} onClick={save}>
            {saving ? "Saving…" : "Save changes"}
          </button>
        </>
      }
    >
      <p>{name} has unsaved changes. Save these changes to avoid losing your work.</p>
      <div className="unsaved-discard">
        <label>
          <input type="checkbox" checked={alwaysDiscard} disabled={saving} onChange={(e) => actions.setAlwaysDiscardUnsaved(e.target.checked)} /> Always discard unsaved
          changes when closing a tab
        </label>
        <span className="unsaved-info-wrap">
          <button
            type="button"
            className="unsaved-info"
            aria-label="About always discarding"
            aria-describedby={hint ? "unsaved-hint" : undefined}
            onMouseEnter={showHint}
            onMouseLeave={hideHint}
            onFocus={showHint}
            onBlur={hideHint}
          >
            <Icon name="info" />
          </button>
          {hint && (
            <span role="tooltip" id="unsaved-hint" className="unsaved-hint">
              You'll no longer be prompted to save changes when closing a tab. You can change this anytime from your Settings.
            </span>
          )}
        </span>
      </div>
    </Modal>
  );
}
