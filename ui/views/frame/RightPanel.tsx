// The right-hand panel: the code snippet of the active request, or the variables.
import { useActions, useAppState } from "../../state/use_store";
import type { RightSidebarTab } from "../../state/app_state";
import { CodePanel } from "../code/CodePanel";
import { VariablesPanel } from "../variables/VariablesPanel";
import { Icon } from "../icons";

const TABS: { id: RightSidebarTab; label: string }[] = [
  { id: "code", label: "Code snippet" },
  { id: "variables", label: "Variables" },
];

export function RightPanel() {
  const actions = useActions();
  const tab = useAppState((s) => s.rightSidebarTab);
  return (
    <div className="right-panel">
      <header className="right-panel-header">
        <div role="tablist" aria-label="Right sidebar" className="right-panel-tabs">
          {TABS.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              role="tab"
              id={`right-tab-${id}`}
              aria-selected={tab === id}
              aria-controls="right-panel-content"
              className={tab === id ? "right-panel-tab selected" : "right-panel-tab"}
              onClick={() => actions.setRightSidebarTab(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <button type="button" className="side-panel-close" aria-label="Close right sidebar" onClick={() => actions.setEnvEditorOpen(false)}>
          <Icon name="close" />
        </button>
      </header>
      <div id="right-panel-content" role="tabpanel" aria-labelledby={`right-tab-${tab}`} className="right-panel-content">
        {tab === "code" ? <CodePanel /> : <VariablesPanel />}
      </div>
    </div>
  );
}
