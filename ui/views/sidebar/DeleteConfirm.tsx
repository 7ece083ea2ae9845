// Asks before a collection, folder or request is deleted.
import { Modal } from "../frame/Modal";

interface DeleteConfirmProps {
  name: string;
  onCancel: () => void;
  onConfirm: () => void;
}

export function DeleteConfirm({ name, onCancel, onConfirm }: DeleteConfirmProps) {
  return (
    <Modal
      role="alertdialog"
      title={`Delete “${name}”?`}
      onCancel={onCancel}
      footer={
        <>
          <button type="button" autoFocus onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="danger" onClick={onConfirm}>
            Delete
          </button>
        </>
      }
    >
      <p>Are you sure you want to delete {name}?</p>
    </Modal>
  );
}
