// "How should this request be added?": an unsaved tab, or saved into a collection. Cancelling
// (the button, the close button or the backdrop) returns to the cURL tab with its text.
import { Modal } from "../frame/Modal";

interface Props {
  busy: boolean;
  persistText: string;
  onCancel(): void;
  onChoose(persist: boolean): void;
}

export function ImportChoiceDialog({ busy, persistText, onCancel, onChoose }: Props) {
  return (
    <Modal
      title="Import cURL"
      className="import-choice-dialog"
      onCancel={onCancel}
      busy={busy}
      footer={
        <button type="button" disabled={busy} onClick={onCancel}>
          Cancel
        </button>
      }
    >
      <p className="import-choice-question">How should this request be added?</p>
      <div className="import-choices">
        <button type="button" className="import-choice" disabled={busy} onClick={() => onChoose(false)} aria-describedby="import-choice-scratch">
          <strong>Import without saving</strong>
          <span id="import-choice-scratch">Open it in a tab. Closing the tab will ask you to save or discard.</span>
        </button>
        <button type="button" className="import-choice" disabled={busy} onClick={() => onChoose(true)} aria-describedby="import-choice-persist">
          <strong>Import into Collection</strong>
          <span id="import-choice-persist">{persistText}</span>
        </button>
      </div>
    </Modal>
  );
}
