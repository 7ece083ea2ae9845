import "./ClosePrompt.css";
import { useActions, useAppState } from "../state/use_store";
import { useRun } from "./use_run";

export function ClosePrompt() {
  const actions = useActions();
  const run = useRun();
  const tabId = useAppState((s) => s.closePromptTabId);
  const name = useAppState((s) => (s.closePromptTabId ? s.drafts[s.closePromptTabId]?.name : undefined));
  const alwaysDiscard = useAppState((s) => s.alwaysDiscardUnsaved);
  if (!tabId) {
    return null;
  }
  return (
    <div className="close-prompt-backdrop">
      <div role="dialog" aria-modal="true" aria-label="Unsaved changes" className="close-prompt">
        <p>Save changes to “{name || "Untitled request"}” before closing?</p>
        <label>
          <input type="checkbox" checked={alwaysDiscard} onChange={(e) => actions.setAlwaysDiscardUnsaved(e.target.checked)} /> Always discard unsaved
          changes
        </label>
        <div className="close-prompt-buttons">
          <button type="button" onClick={() => actions.cancelClosePrompt()}>
            Cancel
          </button>
          <button type="button" onClick={() => actions.discardAndClosePrompt()}>
            Discard
          </button>
          <button type="button" autoFocus onClick={() => run(() => actions.saveAndClosePrompt())}>
            Save
          </button>
        </div>
      </div>
    </div>
  );
}
