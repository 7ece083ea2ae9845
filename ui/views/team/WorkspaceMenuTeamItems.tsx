// The team entries of the workspace menu: "Manage members" and "Workspace settings" for owners
// and admins of a shared workspace, "Shared secrets" for any member of one, then
// "New shared workspace" as a name field. The menu itself (the list and switching) mounts these.
import { useState } from "react";
import { useActions, useAppState } from "../../state/use_store";

export function WorkspaceMenuTeamItems({ onDone }: { onDone: () => void }) {
  const actions = useActions();
  const workspace = useAppState((s) => s.workspace);
  const role = useAppState((s) => s.role);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState("");
  const shared = workspace !== null && !workspace.isPersonal;
  const managing = shared && (role === "owner" || role === "admin");
  const create = async () => {
    if (await actions.createSharedWorkspace(name)) {
      setName("");
      setNaming(false);
      onDone();
    }
  };
  return (
    <>
      {managing && (
        <button type="button" role="menuitem" onClick={() => (actions.setWorkspaceMembersOpen(true), onDone())}>
          Manage members
        </button>
      )}
      {shared && (
        <button type="button" role="menuitem" onClick={() => (actions.setWorkspaceSecretsOpen(true), onDone())}>
          Shared secrets
        </button>
      )}
      {managing && (
        <button type="button" role="menuitem" onClick={() => (actions.setWorkspaceSettingsOpen(true), onDone())}>
          Workspace settings
        </button>
      )}
      {naming ? (
        <div className="team-new-workspace">
          <input
            autoFocus
            placeholder="Team name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void create();
              if (e.key === "Escape") {
                e.stopPropagation();
                setNaming(false);
              }
            }}
          />
          <button type="button" onClick={() => void create()}>
            Create
          </button>
          <button type="button" onClick={() => setNaming(false)}>
            Cancel
          </button>
        </div>
      ) : (
        <button type="button" role="menuitem" onClick={() => setNaming(true)}>
          New shared workspace
        </button>
      )}
    </>
  );
}
