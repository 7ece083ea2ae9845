// The question before an environment is deleted, from the switcher's list or the variables
// panel: the environment goes with its variables, nothing else does.
import { Modal } from "./Modal";

interface Props {
  name: string;
  role?: "dialog" | "alertdialog";
  onCancel(): void;
  onDelete(): void;
}

export function DeleteEnvironmentDialog({ name, role, onCancel, onDelete }: Props) {
  return (
    <Modal
      title="Delete environment?"
      role={role}
      onCancel={onCancel}
      footer={
        <>
          <button type="button" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="danger" onClick={onDelete}>
            Delete
          </button>
        </>
      }
    >
      <p>Delete {name}? Variables in this environment will be removed. Collections and requests are not affected.</p>
    </Modal>
  );
}
