// The status bar: panel switches, the time of the last response, and the layout menu. Hidden,
// it shrinks to the two buttons needed to bring things back.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useActions, useAppState } from "../../state/use_store";
import { placeBesideButton } from "../sidebar/menu_placement";
import { altModLabel, ctrlLabel, modLabel } from "./platform";
import { Tooltip } from "./Tooltip";
import { Icon } from "../icons";

const MENU_MARGIN = 8;

function LayoutMenu({ anchor, onClose }: { anchor: HTMLElement; onClose: () => void }) {
  const actions = useActions();
  const sidebarOpen = useAppState((s) => s.sidebarOpen);
  const envEditorOpen = useAppState((s) => s.envEditorOpen);
  const statusBarOpen = useAppState((s) => s.statusBarOpen);
  const swapped = useAppState((s) => s.sidebarsSwapped);
  const menu = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  const mod = modLabel();
  const altMod = altModLabel();

  useLayoutEffect(() => {
    const box = anchor.getBoundingClientRect();
    const height = menu.current?.getBoundingClientRect().height ?? 0;
    const beside = placeBesideButton(box, window.innerWidth);
    // The bar sits at the bottom of the window: a menu that would run off it opens upward.
    const top = beside.top + height + MENU_MARGIN > window.innerHeight ? Math.max(MENU_MARGIN, box.top - 4 - height) : beside.top;
    setAt({ left: beside.left, top });
  }, [anchor]);

  useEffect(() => {
    const onPointer = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !anchor.contains(target)) {
        onClose();
      }
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        onClose();
      }
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [anchor, onClose]);

  const item = (label: string, checked: boolean, shortcut: string, onSelect: () => void) => (
    <button type="button" role="menuitemcheckbox" aria-checked={checked} className="popup-item layout-item" onClick={onSelect}>
      <span className="layout-check" aria-hidden="true">
        {checked && <Icon name="check" />}
      </span>
      <span className="layout-label">{label}</span>
      <span className="popup-shortcut">{shortcut}</span>
    </button>
  );

  return (
    <div
      ref={menu}
      role="menu"
      aria-label="Layout"
      className="popup-menu layout-menu"
      style={at ? { left: at.left, top: at.top } : { left: 0, top: 0, visibility: "hidden" }}
    >
      {item("Left sidebar", sidebarOpen, `${mod}\\`, () => actions.setSidebarOpen(!sidebarOpen))}
      {item("Right sidebar", envEditorOpen, `${altMod}\\`, () => {
        actions.setEnvEditorOpen(!envEditorOpen);
        onClose();
      })}
      {item("Bottom bar", statusBarOpen, `${ctrlLabel()}\``, () => actions.setStatusBarOpen(!statusBarOpen))}
      <div role="separator" className="popup-separator" />
      {item("Swap left and right sidebar", swapped, `${altMod}S`, () => actions.setSidebarsSwapped(!swapped))}
      <div role="separator" className="popup-separator" />
      <button
        type="button"
        role="menuitem"
        className="popup-item layout-item"
        onClick={() => {
          actions.resetLayout();
          onClose();
        }}
      >
        <span className="layout-check" aria-hidden="true" />
        <span className="layout-label">Reset layout</span>
        <span className="popup-shortcut">{altMod}R</span>
      </button>
    </div>
  );
}

function LastResponseTime() {
  const timestamp = useAppState((s) => (s.activeTabId ? s.responses[s.activeTabId]?.timestamp : undefined));
  const sending = useAppState((s) => (s.activeTabId ? s.sending[s.activeTabId] === true : false));
  if (!timestamp || sending) {
    return null;
  }
  const date = new Date(timestamp);
  if (!Number.isFinite(date.getTime())) {
    return null;
  }
  return (
    <span className="status-time" aria-label="Last response time">
      {date.toLocaleTimeString()}
    </span>
  );
}

export function StatusBar() {
  const actions = useActions();
  const open = useAppState((s) => s.statusBarOpen);
  const sidebarOpen = useAppState((s) => s.sidebarOpen);
  const envEditorOpen = useAppState((s) => s.envEditorOpen);
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const closeMenu = useCallback(() => setMenuAnchor(null), []);
  const mod = modLabel();
  const altMod = altModLabel();

  const layoutButton = (
    <Tooltip text="Layout options" side="above">
      <button
        type="button"
        className={menuAnchor ? "status-button on" : "status-button"}
        aria-label="Layout options"
        aria-haspopup="menu"
        aria-expanded={menuAnchor !== null}
        onClick={(e) => {
          const anchor = e.currentTarget;
          setMenuAnchor((current) => (current ? null : anchor));
        }}
      >
        <svg viewBox="0 0 16 16" aria-hidden="true"><rect x="2" y="3" width="12" height="10" rx="1.5" /><path d="M6 3v10" /></svg>
      </button>
    </Tooltip>
  );
  const variablesButton = (
    <Tooltip text={`Variables (${altMod}\\)`} side="above">
      <button
        type="button"
        className={envEditorOpen ? "status-button on" : "status-button"}
        aria-label="Variables"
        aria-pressed={envEditorOpen}
        onClick={() => actions.toggleRightSidebar("variables")}
      >
        <svg viewBox="0 0 16 16" aria-hidden="true"><rect x="2" y="3" width="12" height="10" rx="1.5" /><path d="M10 3v10" /></svg>
      </button>
    </Tooltip>
  );

  return (
    <footer className={open ? "status-bar" : "status-bar compact"} aria-label="Status bar">
      {open && (
        <Tooltip text={`Left sidebar (${mod}\\)`} side="above">
          <button
            type="button"
            className={sidebarOpen ? "status-button on" : "status-button"}
            aria-label="Left sidebar"
            aria-pressed={sidebarOpen}
            onClick={() => actions.setSidebarOpen(!sidebarOpen)}
          >
            <svg viewBox="0 0 16 16" aria-hidden="true"><rect x="2" y="3" width="12" height="10" rx="1.5" /><path d="M6 3v10" /></svg>
          </button>
        </Tooltip>
      )}
      <div className="status-spacer" />
      {open && <LastResponseTime />}
      {layoutButton}
      {variablesButton}
      {menuAnchor && <LayoutMenu anchor={menuAnchor} onClose={closeMenu} />}
    </footer>
  );
}
