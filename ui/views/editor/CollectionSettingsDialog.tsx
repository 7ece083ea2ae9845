// A collection's settings in a dialog: its auth (the one its inheriting requests send) and its
// variables, both edited here and saved together.
import { useMemo, useState } from "react";
import type { AuthConfig, VariableRow } from "../../state/records";
import { useActions, useAppState } from "../../state/use_store";
import { Modal } from "../frame/Modal";
import { useRun } from "../use_run";
import { VariableList } from "../variables/VariableList";
import { editableRows, removeRow, rowsDiffer, rowsToSave, updateRow } from "../variables/variable_rows";
import "../variables/VariablesPanel.css";
import { AuthFields } from "./AuthTab";
import { EditorVariablesContext, useDraftScope, type EditorVariables } from "./editor_context";

const TYPES: { type: AuthConfig["type"]; label: string }[] = [
  { type: "none", label: "None" },
  { type: "bearer", label: "Bearer" },
  { type: "basic", label: "Basic" },
  { type: "apikey", label: "API Key" },
];

export function CollectionSettingsDialog() {
  const collection = useAppState((s) => s.collections.find((c) => c.id === s.collectionSettingsId) ?? null);
  if (!collection) {
    return null;
  }
  return <SettingsForm key={collection.id} collectionId={collection.id} initial={collection.auth} />;
}

function SettingsForm({ collectionId, initial }: { collectionId: string; initial: AuthConfig }) {
  const actions = useActions();
  const run = useRun();
  const collection = useAppState((s) => s.collections.find((c) => c.id === collectionId))!;
  const [auth, setAuth] = useState<AuthConfig>(initial.type === "inherit" ? { ...initial, type: "none" } : initial);
  const [busy, setBusy] = useState(false);
  // Secret rows arrive with empty values (the keychain holds them); an empty secret value is
  // left as it is in the keychain when saved, and "Show value" reads it in.
  const [rows, setRows] = useState<VariableRow[]>(() => editableRows(collection.variables));
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());
  const close = () => actions.openCollectionSettings(null);
  const save = () =>
    run(async () => {
      setBusy(true);
      try {
        if (!(await actions.editCollectionAuth(collectionId, auth))) {
          return;
        }
        if (rowsDiffer(rows, collection.variables) && !(await actions.saveCollectionVariables(collectionId, rowsToSave(rows)))) {
          return;
        }
        close();
      } finally {
        setBusy(false);
      }
    });
  const toggleReveal = (id: string) => {
    if (revealed.has(id)) {
      setRevealed((r) => new Set([...r].filter((x) => x !== id)));
      return;
    }
    run(async () => {
      const row = rows.find((r) => r.id === id);
      const stored = collection.variables.find((r) => r.id === id);
      if (row && stored && row.secret && stored.secret && row.value === "") {
        const [loaded] = await actions.loadSecretValues("col", collectionId, [stored]);
        if (loaded?.value) {
          setRows((current) => current.map((r) => (r.id === id && r.value === "" ? { ...r, value: loaded.value } : r)));
        }
      }
      setRevealed((r) => new Set([...r, id]));
    });
  };
  // The auth fields highlight `{{names}}` against the scope of the draft being edited.
  const scope = useDraftScope();
  const editorVariables = useMemo<EditorVariables>(() => ({ scope, offerAddToEnvironment: () => undefined }), [scope]);
  return (
    <EditorVariablesContext.Provider value={editorVariables}>
    <Modal
      title={`\u201c${collection.name}\u201d settings`}
      onCancel={close}
      busy={busy}
      className="collection-settings"
      footer={
        <>
          <button type="button" onClick={close} disabled={busy}>
            Cancel
          </button>
          <button type="button" className="primary" onClick={save} disabled={busy}>
            Save
          </button>
        </>
      }
    >
      <section aria-label="Collection auth">
        <h3>Auth</h3>
        <p className="auth-note">Requests set to Inherit send this.</p>
        <div className="auth-types" role="group" aria-label="Collection auth type">
          {TYPES.map((t) => (
            <button
              key={t.type}
              type="button"
              aria-pressed={auth.type === t.type}
              className={auth.type === t.type ? "selected" : ""}
              onClick={() => setAuth({ ...auth, type: t.type })}
            >
              {t.label}
            </button>
          ))}
        </div>
        <AuthFields auth={auth} set={(fields) => setAuth({ ...auth, ...fields })} owner={{ kind: "col", id: collectionId }} />
      </section>
      <section aria-label="Collection variables">
        <h3>Variables</h3>
        <VariableList
          rows={rows}
          revealed={revealed}
          onEdit={(id, patch) => setRows((current) => updateRow(current, id, patch))}
          onDelete={(id) => setRows((current) => removeRow(current, id))}
          onToggleReveal={toggleReveal}
        />
      </section>
    </Modal>
    </EditorVariablesContext.Provider>
  );
}
