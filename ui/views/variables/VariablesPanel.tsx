// The variables panel: the environment being created (else the active one) with its name, the
// active collection's variables and the globals, edited in place and saved by themselves.
import "./VariablesPanel.css";
import { useContext, useEffect, useRef, useState, useSyncExternalStore, type ClipboardEvent, type KeyboardEvent } from "react";
import { maySaveVariables } from "../../state/environments";
import type { VariableRow } from "../../state/records";
import { AppContext, useActions, useAppState } from "../../state/use_store";
import { DeleteEnvironmentDialog } from "../frame/DeleteEnvironmentDialog";
import { useRun } from "../use_run";
import { PasteVariablesDialog } from "./PasteVariablesDialog";
import { VariableList } from "./VariableList";
import { duplicateNameMessage, pasteLooksLikeVariables, type ListName, type PasteTarget } from "./variable_rows";
import { createVariablesEditor } from "./variables_editor";

export function VariablesPanel() {
  const app = useContext(AppContext);
  if (!app) {
    throw new Error("no store: render inside <AppContext.Provider>");
  }
  const actions = useActions();
  const run = useRun();
  const [editor] = useState(() => createVariablesEditor(app.store, app.actions));
  const view = useSyncExternalStore(editor.subscribe, editor.view);
  const environments = useAppState((s) => s.environments);
  const collections = useAppState((s) => s.collections);
  const activeCollectionId = useAppState((s) => s.activeCollectionId);
  const creatingId = useAppState((s) => s.creatingEnvironmentId);
  const canSave = useAppState(maySaveVariables);
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(new Set());
  const [pasteText, setPasteText] = useState<string | null>(null);
  const [confirmingDelete, setConfirmingDelete] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  const { edited } = view;
  const environment = edited.environment;
  const creating = creatingId !== null && environment?.id === creatingId;
  const activeEnvironment = environments.find((e) => e.isActive) ?? null;
  const collection = collections.find((c) => c.id === activeCollectionId) ?? null;
  const nameFlag = environment ? duplicateNameMessage(environment.name, environment.id, environments) : null;

  // Mounted: the store can ask for a save (sign-out). Unmounted (the panel closed): what is
  // pending is saved and a creation in progress is over.
  useEffect(() => {
    const disconnect = editor.connect();
    actions.setVariablesPanelFlush(() => editor.flush());
    return () => {
      disconnect();
      actions.setVariablesPanelFlush(null);
      void editor.flush().finally(() => {
        actions.setVariablesPanelDirty(false);
        if (app.store.getState().creatingEnvironmentId !== null) {
          actions.clearCreatingEnvironment();
        }
      });
    };
  }, [editor, actions, app.store]);

  // While an environment is being created, leaving the panel for the rest of the window saves it.
  useEffect(() => {
    if (!creating) {
      return;
    }
    const onPointer = (event: PointerEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) {
        void editor.flush();
      }
    };
    document.addEventListener("pointerdown", onPointer, true);
    return () => document.removeEventListener("pointerdown", onPointer, true);
  }, [creating, editor]);

  const removeEnvironment = (id: string) => {
    editor.discardEnvironmentEdits();
    run(async () => {
      await editor.flush();
      await actions.deleteEnvironment(id);
    });
  };

  const cancelCreation = () => {
    if (environment) {
      removeEnvironment(environment.id);
    }
  };

  const finishCreation = () =>
    run(async () => {
      await editor.flush();
      actions.clearCreatingEnvironment();
    });

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.defaultPrevented || pasteText !== null || confirmingDelete) {
      return;
    }
    event.preventDefault();
    if (creating) {
      cancelCreation();
    } else {
      actions.setEnvEditorOpen(false);
    }
  };

  const onPaste = (event: ClipboardEvent) => {
    if (pasteText !== null || confirmingDelete) {
      return;
    }
    const text = event.clipboardData.getData("text/plain");
    const field = (event.target as HTMLElement).closest?.("[data-paste-target]")?.getAttribute("data-paste-target");
    const target: PasteTarget = field === "key" || field === "value" || field === "name" ? field : "other";
    if (text && pasteLooksLikeVariables(text, target)) {
      event.preventDefault();
      setPasteText(text);
    }
  };

  const toggleReveal = (list: ListName, id: string) => {
    if (revealed.has(id)) {
      setRevealed((r) => new Set([...r].filter((x) => x !== id)));
      return;
    }
    run(async () => {
      await editor.revealSecret(list, id);
      setRevealed((r) => new Set([...r, id]));
    });
  };

  const listProps = (list: ListName, rows: VariableRow[]) => ({
    rows,
    revealed,
    onEdit: (id: string, patch: Partial<Omit<VariableRow, "id">>) => editor.editRow(list, id, patch),
    onDelete: (id: string) => editor.deleteRow(list, id),
    onToggleReveal: (id: string) => toggleReveal(list, id),
  });

  return (
    <div ref={root} className="variables-panel" onKeyDown={onKeyDown} onPaste={onPaste}>
      {view.error && (
        <p role="alert" className="variables-error">
          {view.error}
        </p>
      )}
      {!canSave && (
        <p className="variables-view-only">
          View-only — environment names are fixed. You can edit variable values to try requests here; they apply on this device only
          and are not saved for the team. Globals still sync to your account.
        </p>
      )}
      <section className="variables-section" aria-label="Environment">
        <header className="variables-section-header">
          <h3>Environment</h3>
          <div className="variables-section-actions">
            <button
              type="button"
              disabled={!activeCollectionId || creatingId !== null}
              title={activeCollectionId ? "New environment" : "Select a collection first"}
              onClick={() =>
                run(async () => {
                  await editor.flush();
                  await actions.createEnvironment();
                })
              }
            >
              New environment
            </button>
            <button type="button" onClick={() => setPasteText("")}>
              Paste environment variables
            </button>
          </div>
        </header>
        {environment ? (
          <>
            <div className="variables-name-row">
              <input
                className="variables-name"
                aria-label="Environment name"
                data-paste-target="name"
                readOnly={!canSave}
                value={environment.name}
                aria-invalid={nameFlag !== null}
                onChange={(e) => editor.renameEnvironment(e.target.value)}
              />
              {!creating && canSave && (
                <button type="button" className="danger-link" onClick={() => setConfirmingDelete(true)}>
                  Delete environment
                </button>
              )}
            </div>
            {nameFlag && (
              <p role="alert" className="variables-flag">
                {nameFlag}
              </p>
            )}
            <VariableList {...listProps("environment", environment.variables)} />
            {creating && (
              <div className="variables-creating">
                <button type="button" onClick={cancelCreation}>
                  Cancel
                </button>
                <button type="button" className="primary" onClick={finishCreation}>
                  Done
                </button>
              </div>
            )}
          </>
        ) : (
          <p className="variables-empty">No environment</p>
        )}
      </section>
      <section className="variables-section" aria-label="Collection variables">
        <header className="variables-section-header">
          <h3>{collection ? `Collection · ${collection.name.trim() || "Collection"}` : "Collection"}</h3>
        </header>
        {edited.collection ? (
          <VariableList {...listProps("collection", edited.collection.variables)} />
        ) : (
          <p className="variables-empty">Select a collection first</p>
        )}
      </section>
      <section className="variables-section" aria-label="Globals">
        <header className="variables-section-header">
          <h3>Globals</h3>
        </header>
        <VariableList {...listProps("globals", edited.globals)} />
      </section>
      {pasteText !== null && (
        <PasteVariablesDialog
          initialText={pasteText}
          environments={environments}
          activeEnvironment={activeEnvironment}
          beforeImport={() => editor.flush()}
          onClose={() => setPasteText(null)}
        />
      )}
      {confirmingDelete && environment && (
        <DeleteEnvironmentDialog
          name={environments.find((e) => e.id === environment.id)?.name ?? environment.name}
          role="alertdialog"
          onCancel={() => setConfirmingDelete(false)}
          onDelete={() => {
            setConfirmingDelete(false);
            removeEnvironment(environment.id);
          }}
        />
      )}
    </div>
  );
}
