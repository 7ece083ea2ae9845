import "./RequestEditor.css";
import type { FormEvent } from "react";
import { METHODS, type Method } from "../state/records";
import { useActions, useAppState } from "../state/use_store";
import { useRun } from "./use_run";

export function RequestEditor() {
  const actions = useActions();
  const run = useRun();
  const tabId = useAppState((s) => s.activeTabId);
  const draft = useAppState((s) => (s.activeTabId ? s.drafts[s.activeTabId] : undefined));
  const sending = useAppState((s) => (s.activeTabId ? s.sending[s.activeTabId] === true : false));
  if (!tabId || !draft) {
    return (
      <div className="request-editor empty-editor">
        <p className="empty">Open a request from a collection, or start a new tab.</p>
      </div>
    );
  }
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (sending) {
      actions.cancelActive();
    } else {
      run(() => actions.sendActive());
    }
  };
  return (
    <div className="request-editor">
      <input
        className="request-name"
        aria-label="Request name"
        value={draft.name}
        onChange={(e) => run(() => actions.patchDraft({ name: e.target.value }))}
      />
      <form className="request-bar" onSubmit={submit}>
        <select aria-label="Method" value={draft.method} onChange={(e) => run(() => actions.patchDraft({ method: e.target.value as Method }))}>
          {METHODS.map((method) => (
            <option key={method}>{method}</option>
          ))}
        </select>
        <input
          className="request-url"
          aria-label="URL"
          placeholder="https://api.example.com/items or {{baseUrl}}/items"
          spellCheck={false}
          value={draft.url}
          onChange={(e) => run(() => actions.patchDraft({ url: e.target.value }))}
        />
        <button type="submit" className={sending ? "cancel" : "send"}>
          {sending ? "Cancel" : "Send"}
        </button>
        <button type="button" onClick={() => run(() => actions.saveActive())}>
          Save
        </button>
      </form>
      <div className="request-scripts">
        <label>
          <span>Pre-request script</span>
          <textarea
            spellCheck={false}
            rows={3}
            value={draft.scripts.preRequest}
            onChange={(e) => run(() => actions.patchDraft({ scripts: { ...draft.scripts, preRequest: e.target.value } }))}
          />
        </label>
        <label>
          <span>Post-response script</span>
          <textarea
            spellCheck={false}
            rows={3}
            value={draft.scripts.postResponse}
            onChange={(e) => run(() => actions.patchDraft({ scripts: { ...draft.scripts, postResponse: e.target.value } }))}
          />
        </label>
      </div>
    </div>
  );
}
