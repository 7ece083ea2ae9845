// The title bar: a window-drag area holding the window buttons, the name, and the actions that
// reach across the whole window (search, environment, import, history, theme).
import { useEffect } from "react";
import { AccountMenu } from "../account/AccountMenu";
import { WorkspaceMenu } from "../account/WorkspaceMenu";
import { inDesktopShell, invoke } from "../../bridge";
import { useActions, useAppState } from "../../state/use_store";
import { EnvironmentSwitcher } from "./EnvironmentSwitcher";
import { Logo } from "./Logo";
import { currentOs } from "./platform";
import { RequestSearch } from "./RequestSearch";
import { Tooltip } from "./Tooltip";
import { UpdateButton } from "../update/UpdateButton";
import { isViewOnly } from "./view_only";

const VIEW_ONLY_TIP = "You can send requests and explore, but changes are not saved to this shared workspace.";

function windowCommand(operation: "start_dragging" | "minimize" | "toggle_maximize" | "close"): void {
  invoke(`plugin:window|${operation}`, {}).catch((error: unknown) => console.error(`zephra: window ${operation} failed:`, error));
}

// Pointer-down on the bar itself (not on one of its controls) moves the window.
function startDrag(event: React.PointerEvent): void {
  if (event.button !== 0 || !inDesktopShell()) {
    return;
  }
  const target = event.target as HTMLElement;
  if (target.closest("button, input, a, [role='listbox'], .dropdown-list, [data-no-drag]")) {
    return;
  }
  windowCommand("start_dragging");
}

function isFullScreen(): boolean {
  return window.innerWidth === window.screen.width && window.innerHeight === window.screen.height;
}

// On macOS the system draws the window buttons; the host places them, again after every
// change of full screen (read again on each resize).
function useTrafficLights(enabled: boolean): void {
  useEffect(() => {
    if (!enabled) {
      return;
    }
    const reposition = () => invoke("reposition_traffic_lights", {}).catch((error: unknown) => console.error("zephra: traffic lights:", error));
    reposition();
    let full = isFullScreen();
    const onResize = () => {
      const now = isFullScreen();
      if (now !== full) {
        full = now;
        reposition();
      }
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, [enabled]);
}

function CaptionButtons() {
  return (
    <div className="caption-buttons">
      <button type="button" className="caption-button" aria-label="Minimize" onClick={() => windowCommand("minimize")}>
        <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1 5.5h8" /></svg>
      </button>
      <button type="button" className="caption-button" aria-label="Maximize" onClick={() => windowCommand("toggle_maximize")}>
        <svg viewBox="0 0 10 10" aria-hidden="true"><rect x="1.5" y="1.5" width="7" height="7" /></svg>
      </button>
      <button type="button" className="caption-button close" aria-label="Close window" onClick={() => windowCommand("close")}>
        <svg viewBox="0 0 10 10" aria-hidden="true"><path d="M1.5 1.5l7 7M8.5 1.5l-7 7" /></svg>
      </button>
    </div>
  );
}

// Drawn stand-ins for the macOS window buttons when the page runs in an ordinary browser.
function DrawnTrafficLights() {
  return (
    <div className="traffic-lights" aria-hidden="true">
      <span className="light close" />
      <span className="light minimize" />
      <span className="light zoom" />
    </div>
  );
}

interface Props {
  // The failure screen shows the bar alone, without the actions that need a working store.
  bare?: boolean;
}

export function TitleBar({ bare = false }: Props) {
  const os = currentOs();
  const desktop = inDesktopShell();
  useTrafficLights(os === "mac" && desktop);
  return (
    <header className={`title-bar os-${os}`} data-drag-region onPointerDown={startDrag}>
      {os === "mac" && (desktop ? <div className="traffic-light-space" /> : <DrawnTrafficLights />)}
      <div className="title-brand">
        <Logo />
        <span className="title-name">Zephra</span>
      </div>
      {/* Workspace menu of the cloud features: shown while signed in. */}
      <div className="title-slot" data-slot="workspace-menu">{!bare && <WorkspaceMenu />}</div>
      <div className="title-spacer" />
      {!bare && <TitleActions />}
      {os !== "mac" && desktop && <CaptionButtons />}
    </header>
  );
}

function TitleActions() {
  const actions = useActions();
  const theme = useAppState((s) => s.theme);
  const historyOpen = useAppState((s) => s.historyOpen);
  const viewOnly = useAppState(isViewOnly);
  const themeTip = theme === "dark" ? "Switch to light mode" : "Switch to dark mode";
  return (
    <div className="title-actions">
      {viewOnly && (
        <Tooltip text={VIEW_ONLY_TIP}>
          <span className="view-only-badge" tabIndex={0}>
            View only
          </span>
        </Tooltip>
      )}
      <RequestSearch />
      <EnvironmentSwitcher />
      {/* Shown only while an update is known. */}
      <div className="title-slot" data-slot="update-button">
        <UpdateButton />
      </div>
      <Tooltip text="Import cURL, Postman, or Swagger">
        <button type="button" className="title-icon-button" aria-label="Import" onClick={() => actions.setImportOpen(true)}>
          <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M8 2v8M4.5 6.5 8 10l3.5-3.5M3 13h10" /></svg>
        </button>
      </Tooltip>
      <Tooltip text="History">
        <button
          type="button"
          className={historyOpen ? "title-icon-button on" : "title-icon-button"}
          aria-label="History"
          aria-pressed={historyOpen}
          onClick={() => actions.setHistoryOpen(!historyOpen)}
        >
          <svg viewBox="0 0 16 16" aria-hidden="true"><circle cx="8" cy="8" r="5.5" /><path d="M8 5v3.2l2 1.3" /></svg>
        </button>
      </Tooltip>
      <Tooltip text={themeTip}>
        <button type="button" className="title-icon-button" aria-label={themeTip} onClick={() => actions.toggleTheme()}>
          {theme === "dark" ? (
            <svg viewBox="0 0 16 16" aria-hidden="true"><circle cx="8" cy="8" r="3" /><path d="M8 1.5v1.5M8 13v1.5M1.5 8H3M13 8h1.5M3.4 3.4l1 1M11.6 11.6l1 1M3.4 12.6l1-1M11.6 4.4l1-1" /></svg>
          ) : (
            <svg viewBox="0 0 16 16" aria-hidden="true"><path d="M13 9.5A5.5 5.5 0 0 1 6.5 3a5.5 5.5 0 1 0 6.5 6.5z" /></svg>
          )}
        </button>
      </Tooltip>
      <AccountMenu />
    </div>
  );
}
