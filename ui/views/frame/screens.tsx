// The frame's fixed screens and notices: loading, load failure, no core, busy overlays, the
// empty request pane, the welcome screen, and the failure screen of the error boundary.
import { Component, useEffect, useId, useState, type ErrorInfo, type ReactNode } from "react";
import { invoke, isHost, listen } from "../../bridge";
import { useActions, useAppState } from "../../state/use_store";
import { useRun } from "../use_run";
import { Logo } from "./Logo";
import { modLabel } from "./platform";
import { isViewOnly } from "./view_only";

export function LoadingScreen() {
  return (
    <div className="frame-loading" role="status" aria-live="polite">
      Loading…
    </div>
  );
}

export function LoadFailureBanner({ message }: { message: string }) {
  return (
    <p className="frame-banner frame-banner-danger" role="alert">
      Failed to load local data: {message}
    </p>
  );
}

type LocalDataCheck = { state?: string; message?: string } | null | undefined;

// The core checks the whole database file in the background after start; damage found there
// would otherwise show only when that part of the data is next read, perhaps as lost work.
export function LocalDataCheckBanner() {
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    if (!isHost()) return;
    let live = true;
    const show = (status: LocalDataCheck) => {
      if (live && status?.state === "failed") setProblem(status.message || "unknown damage");
    };
    const unlisten = listen("local-data-check", (payload) => show(payload as LocalDataCheck));
    // The check may have finished before this page listened, or finish while the subscription
    // is still on its way to the core (then its event reaches no one): ask until it is done.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const ask = () => {
      invoke<LocalDataCheck>("local_data_check").then((status) => {
        show(status);
        if (live && status?.state === "pending") timer = setTimeout(ask, 1000);
      }, () => {});
    };
    ask();
    return () => {
      live = false;
      if (timer) clearTimeout(timer);
      unlisten();
    };
  }, []);
  if (!problem) return null;
  return (
    <p className="frame-banner frame-banner-danger" role="alert">
      The local database looks damaged ({problem}). Keep a copy of orvane.db before you make more changes.
    </p>
  );
}

// Without a core (the page opened as plain files in a browser) nothing reaches the disk.
export function OutsideShellNotice() {
  if (isHost()) {
    return null;
  }
  return <p className="frame-banner frame-banner-info">Running outside the desktop app: data stays in memory and is lost when this page closes.</p>;
}

export function BusyOverlay() {
  const switching = useAppState((s) => s.workspaceSwitching);
  const label = useAppState((s) => s.workspaceSwitchLabel);
  const signingOut = useAppState((s) => s.signingOut);
  if (!switching && !signingOut) {
    return null;
  }
  const [title, text] = signingOut
    ? ["Signing out…", "Finishing sync and clearing your session. This usually takes a moment."]
    : [label ? `Switching to “${label}”…` : "Switching to workspace…", "Syncing collections and requests from the cloud. This may take a moment on slower networks."];
  return (
    <div className="busy-overlay" role="alertdialog" aria-modal="true" aria-label={title} aria-busy="true">
      <div className="busy-card">
        <span className="busy-spinner" aria-hidden="true" />
        <p className="busy-title">{title}</p>
        <p className="busy-text">{text}</p>
      </div>
    </div>
  );
}

function workspaceName(workspace: { name: string } | null): string {
  return workspace?.name || "Personal";
}

export function EmptyRequestPane() {
  const actions = useActions();
  const run = useRun();
  const hasCollections = useAppState((s) => s.collections.length > 0);
  const workspace = useAppState((s) => s.workspace);
  const signedIn = useAppState((s) => s.user !== null);
  return (
    <div className="empty-pane">
      <h2>Ready when you are</h2>
      <p>
        {hasCollections
          ? `Choose a saved request in ${workspaceName(workspace)} from the sidebar, or start a new one here.`
          : "Create a collection first, then open or add requests from the sidebar."}
      </p>
      <button type="button" className="primary" onClick={() => run(() => actions.createNewRequest())}>
        New request <kbd>{modLabel()}N</kbd>
      </button>
      {signedIn && <p className="empty-pane-note">Signed in — changes in this workspace sync while you're online.</p>}
    </div>
  );
}

interface Choice {
  title: string;
  detail: string;
  onChoose: () => void;
}

function ChoiceButton({ title, detail, onChoose }: Choice) {
  const detailId = useId();
  return (
    <button type="button" className="welcome-choice" aria-label={title} aria-describedby={detailId} onClick={onChoose}>
      <span className="welcome-choice-title">{title}</span>
      <span className="welcome-choice-detail" id={detailId}>
        {detail}
      </span>
    </button>
  );
}

export function WelcomeScreen() {
  const actions = useActions();
  const run = useRun();
  const workspace = useAppState((s) => s.workspace);
  const viewOnly = useAppState(isViewOnly);
  const signedIn = useAppState((s) => s.user !== null);
  const shared = workspace !== null && !workspace.isPersonal;
  const newCollection = () => run(() => actions.createCollection());

  if (shared && viewOnly) {
    return (
      <div className="welcome">
        <h1>Nothing to open yet</h1>
        <p>{workspace.name} does not have shared collections yet. You can send requests once they appear in the sidebar.</p>
        <p className="welcome-note">An admin needs to create or save collections while {workspace.name} is selected in the workspace menu — not Personal.</p>
      </div>
    );
  }
  if (shared) {
    return (
      <div className="welcome">
        <h1>No collections in this workspace</h1>
        <p>Collections saved under Personal only show there. To share with the team, create or import while {workspace.name} is selected in the title bar.</p>
        <div className="welcome-choices">
          <ChoiceButton title="Import here" detail="cURL, Postman, or OpenAPI" onChoose={() => actions.setImportOpen(true)} />
          <ChoiceButton title="New collection" detail="Start from a blank folder" onChoose={newCollection} />
        </div>
      </div>
    );
  }
  return (
    <div className="welcome">
      <Logo size={64} />
      <h1>Welcome to Zephra</h1>
      <p>A local-first API client. No account required — paste cURL, import Postman, or pull a collection from Swagger / OpenAPI.</p>
      <div className="welcome-choices">
        <ChoiceButton title="Import cURL or Postman" detail="Fastest way to get started" onChoose={() => actions.setImportOpen(true)} />
        <ChoiceButton title="Import from Swagger" detail="Paste a docs or OpenAPI URL" onChoose={() => actions.setImportOpen(true, "swagger")} />
        <ChoiceButton title="New collection" detail="Build requests from scratch" onChoose={newCollection} />
      </div>
      {!signedIn && (
        <p className="welcome-note">
          Optional:{" "}
          <button type="button" className="link-button" onClick={() => actions.setAuthOpen(true)}>
            sign in
          </button>{" "}
          to sync across devices.
        </p>
      )}
    </div>
  );
}

interface BoundaryProps {
  // What stays on screen above the failure (the title bar).
  header: ReactNode;
  children: ReactNode;
}

interface BoundaryState {
  error: Error | null;
}

// React catches rendering failures only in a class component with these two hooks.
export class FrameErrorBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { error: null };

  static getDerivedStateFromError(error: unknown): BoundaryState {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("zephra: the window failed to render:", error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.error) {
      return this.props.children;
    }
    return (
      <div className="app-frame">
        {this.props.header}
        <div className="frame-failure" role="alert">
          <h1>Something went wrong</h1>
          <p className="frame-failure-message">{this.state.error.message}</p>
          <button type="button" className="primary" onClick={() => this.setState({ error: null })}>
            Try again
          </button>
        </div>
      </div>
    );
  }
}
