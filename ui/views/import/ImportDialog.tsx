// The import overlay: cURL, Postman JSON and Swagger tabs. It shows itself while the store's
// `importOpen` is true and every opening starts from empty fields (the body is mounted afresh).
// While an import runs every control is disabled and nothing closes it.
import "./ImportDialog.css";
import { useEffect, useRef, useState } from "react";
import type { ImportTab } from "../../state/app_state";
import { useActions, useAppState } from "../../state/use_store";
import { CurlTab } from "./CurlTab";
import { PostmanTab } from "./PostmanTab";
import { SwaggerTab } from "./SwaggerTab";
import { Icon } from "../icons";

export { FOCUS_DELAY_MS } from "./tab_focus";

const TABS: { id: ImportTab; label: string }[] = [
  { id: "curl", label: "cURL" },
  { id: "postman", label: "Postman JSON" },
  { id: "swagger", label: "Swagger" },
];

export function ImportDialog() {
  const open = useAppState((s) => s.importOpen);
  return open ? <ImportDialogBody /> : null;
}

function ImportDialogBody() {
  const actions = useActions();
  const tab = useAppState((s) => s.importTab);
  const [busy, setBusy] = useState(false);
  // The cURL tab's choice dialog sits above this one; Escape closes only it.
  const [choiceOpen, setChoiceOpen] = useState(false);
  const busyRef = useRef(busy);
  busyRef.current = busy;
  const choiceRef = useRef(choiceOpen);
  choiceRef.current = choiceOpen;

  const close = () => {
    if (!busyRef.current) {
      actions.setImportOpen(false);
    }
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // The choice dialog closes itself on Escape; only then does Escape reach this one.
      if (event.key !== "Escape" || busyRef.current || choiceRef.current) {
        return;
      }
      event.preventDefault();
      actions.setImportOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [actions]);

  return (
    <div
      className="frame-modal-backdrop import-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) {
          close();
        }
      }}
    >
      <div role="dialog" aria-modal="true" aria-labelledby="import-title" aria-describedby="import-lead" className="import-dialog" aria-busy={busy}>
        <header className="import-header">
          <div>
            <p className="import-kicker">Bring a request in</p>
            <h2 id="import-title">Import</h2>
            <p id="import-lead" className="import-lead">
              Paste cURL, import a Postman collection, or pull a spec from a Swagger / OpenAPI URL.
            </p>
          </div>
          <button type="button" className="import-close" aria-label="Close" title="Close" disabled={busy} onClick={close}>
            <Icon name="close" />
          </button>
        </header>
        <div role="tablist" aria-label="Import source" className="import-tabs">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              id={`import-tab-${t.id}`}
              aria-selected={tab === t.id}
              aria-controls={`import-panel-${t.id}`}
              disabled={busy}
              onClick={() => actions.setImportOpen(true, t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div role="tabpanel" id={`import-panel-${tab}`} aria-labelledby={`import-tab-${tab}`} className="import-panel">
          {tab === "curl" && <CurlTab busy={busy} setBusy={setBusy} choiceOpen={choiceOpen} setChoiceOpen={setChoiceOpen} />}
          {tab === "postman" && <PostmanTab busy={busy} setBusy={setBusy} />}
          {tab === "swagger" && <SwaggerTab busy={busy} setBusy={setBusy} />}
        </div>
      </div>
    </div>
  );
}
