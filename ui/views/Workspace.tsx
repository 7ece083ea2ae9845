import "./Workspace.css";
// The panel header, empty-text and method-label rules the side panels share.
import "./CollectionsList.css";
import { CollectionSettingsDialog } from "./editor/CollectionSettingsDialog";
import { CookiesDialog } from "./editor/CookiesDialog";
import { NetworkSettingsDialog } from "./editor/NetworkSettingsDialog";
import { lazy, Suspense } from "react";
import { useAppState } from "../state/use_store";
import { CommandPalette } from "./frame/CommandPalette";
import { ResizablePane } from "./frame/ResizablePane";
import {
  BusyOverlay,
  EmptyRequestPane,
  LoadFailureBanner,
  LoadingScreen,
  LocalDataCheckBanner,
  OutsideShellNotice,
  WelcomeScreen,
} from "./frame/screens";
import { HistoryList } from "./HistoryList";
import { Sidebar } from "./sidebar/Sidebar";
import { TabStrip } from "./tabs/TabStrip";
import { UnsavedChangesDialog } from "./tabs/UnsavedChangesDialog";
import { ToastList } from "./ToastList";
import { UpdateScreens } from "./update/UpdateScreens";

// The editors (CodeMirror), the viewer, the right-hand panel and the import dialog are most of
// the code but none of the first screen: loaded after it, the window is ready ~60 ms sooner.
const RequestPane = lazy(() => import("./frame/RequestPane").then((m) => ({ default: m.RequestPane })));
const RightPanel = lazy(() => import("./frame/RightPanel").then((m) => ({ default: m.RightPanel })));
const ImportDialog = lazy(() => import("./import/ImportDialog").then((m) => ({ default: m.ImportDialog })));

function MainColumn() {
  const hasActiveTab = useAppState((s) => s.activeTabId !== null && s.drafts[s.activeTabId] !== undefined);
  const welcome = useAppState((s) => s.collections.length === 0 && s.tabs.length === 0);
  return (
    <section className="workspace-main" aria-label="Requests">
      <TabStrip />
      {hasActiveTab ? (
        <Suspense fallback={null}>
          <RequestPane />
        </Suspense>
      ) : welcome ? <WelcomeScreen /> : <EmptyRequestPane />}
    </section>
  );
}

// Left to right: sidebar, main column, history, variables; swapped, the side panels come first
// and the sidebar last, and each pane's handle moves to its edge facing the main column.
function PaneRow() {
  const sidebarOpen = useAppState((s) => s.sidebarOpen);
  const historyOpen = useAppState((s) => s.historyOpen);
  const rightOpen = useAppState((s) => s.envEditorOpen);
  const swapped = useAppState((s) => s.sidebarsSwapped);
  const sideEdge = swapped ? "right" : "left";
  const sidebar = sidebarOpen && (
    <ResizablePane key="sidebar" pane="sidebar" edge={swapped ? "left" : "right"} label="Collections sidebar" splitterLabel="Resize collections sidebar">
      <Sidebar />
    </ResizablePane>
  );
  const sidePanels = [
    historyOpen && (
      <ResizablePane key="history" pane="history" edge={sideEdge} label="History panel" splitterLabel="Resize history panel">
        <HistoryList />
      </ResizablePane>
    ),
    rightOpen && (
      <ResizablePane key="variables" pane="variables" edge={sideEdge} label="Variables and code panel" splitterLabel="Resize right sidebar">
        <Suspense fallback={null}>
          <RightPanel />
        </Suspense>
      </ResizablePane>
    ),
  ];
  const main = <MainColumn key="main" />;
  return <div className="workspace-row">{swapped ? [...sidePanels, main, sidebar] : [sidebar, main, ...sidePanels]}</div>;
}

export function Workspace() {
  const hydrated = useAppState((s) => s.hydrated);
  const initError = useAppState((s) => s.initError);
  // Fetched on first use, not at start (the dialog starts from empty fields on every opening).
  const importOpen = useAppState((s) => s.importOpen);
  return (
    <div className="workspace" data-hydrated={hydrated ? "true" : "false"}>
      {initError && <LoadFailureBanner message={initError} />}
      <LocalDataCheckBanner />
      <OutsideShellNotice />
      {hydrated ? <PaneRow /> : <LoadingScreen />}
      <UnsavedChangesDialog />
      <CollectionSettingsDialog />
      <CookiesDialog />
      <NetworkSettingsDialog />
      {importOpen && (
        <Suspense fallback={null}>
          <ImportDialog />
        </Suspense>
      )}
      <UpdateScreens />
      <CommandPalette />
      <ToastList />
      <BusyOverlay />
    </div>
  );
}
