// The title bar's workspace menu (signed in only): the current workspace's name, and the list
// to switch between the personal workspace and shared ones, then the team entries.
import { useContext, useEffect, useRef, useState } from "react";
import { switchWorkspace } from "../../state/workspaces";
import { AppContext, useAppState } from "../../state/use_store";
import { WorkspaceMenuTeamItems } from "../team/WorkspaceMenuTeamItems";
import "./AccountDialogs.css";

export function WorkspaceMenu() {
  const app = useContext(AppContext);
  const user = useAppState((s) => s.user);
  const workspace = useAppState((s) => s.workspace);
  const workspaces = useAppState((s) => s.workspaces);
  const switching = useAppState((s) => s.workspaceSwitching);
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    const onPointer = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("pointerdown", onPointer);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("pointerdown", onPointer);
    };
  }, [open]);
  if (!app || !user) return null;
  const name = workspace?.name || "Personal";
  return (
    <div className="workspace-menu account-menu" ref={root} data-no-drag>
      <button
        type="button"
        className="workspace-menu-button"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={switching}
        onClick={() => setOpen(!open)}
      >
        {switching && <span className="busy-spinner small" aria-hidden="true" />}
        <span className="workspace-menu-name">{name}</span>
      </button>
      {open && (
        <div className="account-menu-list workspace-menu-list" role="menu" aria-label="Workspaces">
          <div className="account-menu-head">
            <strong>Workspaces</strong>
          </div>
          {workspaces.map((w) => (
            <button
              key={w.id}
              type="button"
              role="menuitemradio"
              aria-checked={w.id === workspace?.id}
              onClick={() => {
                setOpen(false);
                void switchWorkspace(app.store, w.id);
              }}
            >
              <span className="workspace-menu-item-name">{w.name}</span>
              <span className="workspace-menu-note">{w.isPersonal ? "Personal · cloud sync" : "Shared"}</span>
            </button>
          ))}
          <WorkspaceMenuTeamItems onDone={() => setOpen(false)} />
        </div>
      )}
    </div>
  );
}
