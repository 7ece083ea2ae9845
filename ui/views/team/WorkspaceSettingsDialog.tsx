// Settings of a shared workspace: its name for owners and admins, the danger zone for the owner.
import { useEffect, useState } from "react";
import { useActions, useAppState } from "../../state/use_store";
import { Modal } from "../frame/Modal";
import { unlessConfirming } from "./confirming";
import { DangerConfirm } from "./DangerConfirm";
import "./Team.css";

export function WorkspaceSettingsDialog() {
  const actions = useActions();
  const open = useAppState((s) => s.workspaceSettingsOpen);
  const workspace = useAppState((s) => s.workspace);
  const role = useAppState((s) => s.role);
  const [name, setName] = useState(workspace?.name ?? "");
  const [saving, setSaving] = useState(false);
  const [confirm, setConfirm] = useState(false);
  const [deleting, setDeleting] = useState(false);

  useEffect(() => {
    if (open) setName(workspace?.name ?? "");
  }, [open, workspace?.name]);

  if (!open || !workspace || workspace.isPersonal) return null;
  const managing = role === "owner" || role === "admin";
  const canSave = name.trim() !== "" && name.trim() !== workspace.name && !saving;
  const save = async () => {
    if (!canSave) return;
    setSaving(true);
    await actions.renameSharedWorkspace(name);
    setSaving(false);
  };
  const close = () => actions.setWorkspaceSettingsOpen(false);
  return (
    <Modal
      title="Workspace settings"
      className="team-dialog"
      busy={saving || deleting}
      onCancel={unlessConfirming(close)}
      footer={
        <button type="button" onClick={close}>
          Close
        </button>
      }
    >
      <p className="team-lead">Changes sync to everyone on the team in real time.</p>
      {managing ? (
        <div className="team-section">
          <label className="team-field">
            Workspace name
            <input
              placeholder="Team name"
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void save();
              }}
            />
          </label>
          <button type="button" className="primary" disabled={!canSave} onClick={() => void save()}>
            {saving ? "Saving…" : "Save"}
          </button>
        </div>
      ) : (
        <p>You can view this workspace but cannot change its settings.</p>
      )}
      {role === "owner" && (
        <div className="team-danger-zone">
          <h3>Delete workspace</h3>
          <p>Permanently removes this workspace, all shared collections, and member access for everyone. This cannot be undone.</p>
          <button type="button" className="danger" onClick={() => setConfirm(true)}>
            Delete workspace…
          </button>
        </div>
      )}
      {confirm && (
        <DangerConfirm
          title={`Delete “${workspace.name}”?`}
          actionLabel="Delete for everyone"
          busyLabel="Deleting…"
          onConfirm={() => actions.deleteSharedWorkspace()}
          onClose={() => setConfirm(false)}
          onBusyChange={setDeleting}
        >
          <p>All members will lose access immediately. Shared requests and collections in this workspace will be removed from the cloud.</p>
        </DangerConfirm>
      )}
    </Modal>
  );
}
