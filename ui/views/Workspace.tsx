import "./Workspace.css";
import { useAppState } from "../state/use_store";
import { ClosePrompt } from "./ClosePrompt";
import { CollectionsList } from "./CollectionsList";
import { EnvironmentPanel } from "./EnvironmentPanel";
import { HistoryList } from "./HistoryList";
import { RequestEditor } from "./RequestEditor";
import { ResponseView } from "./ResponseView";
import { TabStrip } from "./TabStrip";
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
        <CollectionsList />
        <EnvironmentPanel />
        <HistoryList />
      </aside>
      <section className="workspace-main">
        <TabStrip />
        <RequestEditor />
        <ResponseView />
      </section>
      <ClosePrompt />
      <ToastList />
    </div>
  );
}
