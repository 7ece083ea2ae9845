import "./TabStrip.css";
import { useActions, useAppState } from "../state/use_store";
import { useRun } from "./use_run";

export function TabStrip() {
  const actions = useActions();
  const run = useRun();
  const tabs = useAppState((s) => s.tabs);
  const drafts = useAppState((s) => s.drafts);
  const activeTabId = useAppState((s) => s.activeTabId);
  return (
    <nav className="tab-strip">
      <div role="tablist" aria-label="Open requests" className="tab-list">
        {tabs.map((tab) => {
          const draft = drafts[tab.id];
          const name = draft?.name || "Untitled request";
          return (
            <div key={tab.id} className={tab.id === activeTabId ? "tab active" : "tab"}>
              <button
                type="button"
                role="tab"
                aria-selected={tab.id === activeTabId}
                className="tab-title"
                onClick={() => actions.setActiveTab(tab.id)}
              >
                <span className="method">{draft?.method}</span> {name}
                {tab.dirty && <span aria-label="unsaved changes"> •</span>}
              </button>
              <button type="button" aria-label={`Close ${name}`} className="tab-close" onClick={() => actions.requestCloseTab(tab.id)}>
                ×
              </button>
            </div>
          );
        })}
      </div>
      <button type="button" aria-label="New request tab" onClick={() => run(() => actions.createNewRequest())}>
        +
      </button>
      {tabs.length > 1 && (
        <button type="button" onClick={() => actions.closeAllTabs()}>
          Close all
        </button>
      )}
    </nav>
  );
}
