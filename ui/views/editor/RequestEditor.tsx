// The upper half of the request pane: the URL bar and the six editor tabs of the active draft.
import "./RequestEditor.css";
import { useCallback, useMemo, useState } from "react";
import type { EditorTabName } from "../../state/app_state";
import type { RequestRecord } from "../../state/records";
import { useActions, useAppState } from "../../state/use_store";
import { useRun } from "../use_run";
import { AddToEnvironmentDialog } from "./AddToEnvironmentDialog";
import { AuthTab } from "./AuthTab";
import { BodyTab } from "./BodyTab";
import { EditorVariablesContext, useDraftScope, type EditorVariables } from "./editor_context";
import { KeyValueTable } from "./KeyValueTable";
import { ScriptsTab } from "./ScriptsTab";
import { SettingsTab } from "./SettingsTab";
import { UrlBar } from "./UrlBar";

const TABS: { id: EditorTabName; label: string }[] = [
  { id: "params", label: "Params" },
  { id: "headers", label: "Headers" },
  { id: "body", label: "Body" },
  { id: "scripts", label: "Scripts" },
  { id: "auth", label: "Auth" },
  { id: "settings", label: "Settings" },
];

const DEFAULT_CONTENT_HEIGHT = 220;

interface Props {
  // Height of the tab content area in px (the frame clamps it).
  contentHeight?: number;
}

export function RequestEditor({ contentHeight = DEFAULT_CONTENT_HEIGHT }: Props) {
  const actions = useActions();
  const run = useRun();
  const tabId = useAppState((s) => s.activeTabId);
  const draft = useAppState((s) => (s.activeTabId ? s.drafts[s.activeTabId] : undefined));
  const sending = useAppState((s) => (s.activeTabId ? s.sending[s.activeTabId] === true : false));
  const editorTab = useAppState((s) => s.editorTab);
  const scope = useDraftScope();
  const [addName, setAddName] = useState<string | null>(null);
  const variables = useMemo<EditorVariables>(() => ({ scope, offerAddToEnvironment: setAddName }), [scope]);
  const closeAdd = useCallback(() => setAddName(null), []);

  const patch = useCallback((fields: Partial<RequestRecord>) => run(() => actions.patchDraft(fields)), [run, actions]);
  const notify = useCallback((message: string) => actions.toast({ kind: "info", message, durationMs: 2500 }), [actions]);


  if (!tabId || !draft) {
    return (
      <div className="request-editor empty-editor">
        <p className="empty">Open a request from a collection, or start a new tab.</p>
      </div>
    );
  }

  return (
    <EditorVariablesContext.Provider value={variables}>
      <div className="request-editor">
        <UrlBar draft={draft} sending={sending} />
        <div className="editor-tabs" role="group" aria-label="Request editor sections">
          {TABS.map((tab) => (
            <button
              key={tab.id}
              type="button"
              aria-pressed={editorTab === tab.id}
              className={editorTab === tab.id ? "selected" : ""}
              onClick={() => actions.setEditorTab(tab.id)}
            >
              {tab.label}
            </button>
          ))}
          <button type="button" className="editor-cookies" onClick={() => actions.setCookiesOpen(true)}>
            Cookies
          </button>
          <button type="button" className="editor-network" onClick={() => actions.setNetworkSettingsOpen(true)}>
            Certificates &amp; proxy
          </button>
        </div>
        <div className="editor-content" style={{ height: contentHeight }} key={tabId}>
          {editorTab === "params" && (
            <section aria-label="Query Params">
              <h3 className="editor-heading">Query Params</h3>
              <KeyValueTable rows={draft.queryParams} onChange={(rows) => patch({ queryParams: rows })} rowLabel="Query param" keyPlaceholder="Key" />
            </section>
          )}
          {editorTab === "headers" && (
            <section aria-label="Headers">
              <h3 className="editor-heading">Headers</h3>
              <KeyValueTable rows={draft.headers} onChange={(rows) => patch({ headers: rows })} rowLabel="Header" keyPlaceholder="Header" headerSuggestions />
            </section>
          )}
          {editorTab === "body" && <BodyTab draft={draft} patch={patch} notify={notify} />}
          {editorTab === "scripts" && <ScriptsTab draft={draft} patch={patch} />}
          {editorTab === "auth" && <AuthTab draft={draft} patch={patch} />}
          {editorTab === "settings" && <SettingsTab draft={draft} patch={patch} />}
        </div>
        {addName !== null && <AddToEnvironmentDialog name={addName} onClose={closeAdd} />}
      </div>
    </EditorVariablesContext.Provider>
  );
}
