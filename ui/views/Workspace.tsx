import "./Workspace.css";
// The panel header, empty-text and method-label rules the side panels share.
import "./CollectionsList.css";
import { useAppState } from "../state/use_store";
import { EnvironmentPanel } from "./EnvironmentPanel";
import { HistoryList } from "./HistoryList";
import { RequestEditor } from "./RequestEditor";
import { ResponseView } from "./ResponseView";
import { Sidebar } from "./sidebar/Sidebar";
import { TabStrip } from "./tabs/TabStrip";
import { UnsavedChangesDialog } from "./tabs/UnsavedChangesDialog";
import { ToastList } from "./ToastList";

export function Workspace() {
  const hydrated = useAppState((s) => s.hydrated);
  const initError = useAppState((s) => s.initError);
  return (
    <div className="workspace" data-hydrated={hydrated ? "true" : "false"}>
      {initError && (
        <p className="workspace-error" role="alert">
          Failed to load local data: {initError}
        </p>
      )}
      <aside className="workspace-sidebar">
        <Sidebar />
        <EnvironmentPanel />
        <HistoryList />
      </aside>
      <section className="workspace-main">
        <TabStrip />
        <RequestEditor />
        <ResponseView />
      </section>
      <UnsavedChangesDialog />
      <ToastList />
    </div>
  );
}
