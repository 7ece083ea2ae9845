// A collection's settings in a dialog: its auth (the one its inheriting requests send) and a
// view of its variables, with the way to the variables panel where they are edited.
import { useMemo, useState } from "react";
import type { AuthConfig } from "../../state/records";
import { useActions, useAppState } from "../../state/use_store";
import { Modal } from "../frame/Modal";
import { useRun } from "../use_run";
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
  const close = () => actions.openCollectionSettings(null);
  const save = () =>
    run(async () => {
      setBusy(true);
      try {
        if (await actions.editCollectionAuth(collectionId, auth)) {
          close();
        }
      } finally {
        setBusy(false);
      }
    });
  const variables = collection.variables.filter((v) => v.key.trim() !== "");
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
        {variables.length === 0 ? (
          <p className="auth-note">This collection has no variables.</p>
        ) : (
          <ul className="collection-settings-variables">
            {variables.map((v) => (
              <li key={v.id}>
                <code>{v.key}</code> {v.secret ? "(secret)" : v.value}
                {!v.enabled && " (off)"}
              </li>
            ))}
          </ul>
        )}
        <button
          type="button"
          onClick={() => {
            actions.setActiveCollection(collectionId);
            actions.setEnvEditorOpen(true);
            actions.setRightSidebarTab("variables");
            close();
          }}
        >
          Edit variables…
        </button>
      </section>
    </Modal>
    </EditorVariablesContext.Provider>
  );
}
