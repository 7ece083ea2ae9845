// The variables panel's working state outside React: the edited and the last saved copy of the
// three lists (the environment being created or else the active one, the active collection's
// variables, the globals), kept in step with the store, and the saving rules: 450 ms after the
// last change, or at once when asked (closing, a press outside while creating, the store's flush).
import type { Actions } from "../../state/actions";
import { maySaveVariables } from "../../state/environments";
import type { Collection, Environment, VariableRow } from "../../state/records";
import type { Store } from "../../state/store";
import { describeError } from "../../transport";
import {
  copiesDiffer,
  editableRows,
  listDiffers,
  nameToSave,
  removeRow,
  rowsDiffer,
  rowsToSave,
  updateRow,
  type EnvironmentCopy,
  type ListName,
  type PanelCopies,
} from "./variable_rows";

export const AUTOSAVE_MS = 450;
export const SAVE_FAILED_TEXT = "Could not save variables";

export interface EditorView {
  edited: PanelCopies;
  dirty: boolean;
  // The last save failure, cleared by the next save that succeeds.
  error: string | null;
}

export interface VariablesEditor {
  view(): EditorView;
  subscribe(listener: () => void): () => void;
  renameEnvironment(name: string): void;
  editRow(list: ListName, id: string, patch: Partial<Omit<VariableRow, "id">>): void;
  deleteRow(list: ListName, id: string): void;
  // Fills in a secret value the store holds blank, from the keychain, before it is shown.
  revealSecret(list: ListName, id: string): Promise<void>;
  // Saves every list that changed; resolves when that (and any save before it) is done.
  flush(): Promise<void>;
  // Forgets the environment's unsaved edits (it is about to be deleted).
  discardEnvironmentEdits(): void;
  // Follows the store from now on (taking in what changed meanwhile); the answer stops that and
  // the pending autosave timer (a flush still saves).
  connect(): () => void;
}

const SECRET_SCOPES: Record<ListName, "env" | "col" | "global"> = { environment: "env", collection: "col", globals: "global" };

function environmentTarget(store: Store): Environment | null {
  const { environments, creatingEnvironmentId } = store.getState();
  return (
    (creatingEnvironmentId ? environments.find((e) => e.id === creatingEnvironmentId) : undefined) ??
    environments.find((e) => e.isActive) ??
    null
  );
}

function collectionTarget(store: Store): Collection | null {
  const { collections, activeCollectionId } = store.getState();
  return collections.find((c) => c.id === activeCollectionId) ?? null;
}

function savedEnvironmentCopy(environment: Environment | null): EnvironmentCopy | null {
  return environment ? { id: environment.id, name: environment.name, variables: environment.variables.map((r) => ({ ...r })) } : null;
}

export function createVariablesEditor(store: Store, actions: Actions): VariablesEditor {
  // The store records the copies were taken from: a different object there means the list was
  // changed elsewhere (a script, the editor's "add variable", a reload, our own save).
  let sources = { environment: environmentTarget(store), collection: collectionTarget(store), globals: store.getState().globals };
  let saved: PanelCopies = {
    environment: savedEnvironmentCopy(sources.environment),
    collection: sources.collection ? { id: sources.collection.id, variables: sources.collection.variables.map((r) => ({ ...r })) } : null,
    globals: sources.globals.map((r) => ({ ...r })),
  };
  let edited: PanelCopies = {
    environment: saved.environment && { ...saved.environment, variables: editableRows(saved.environment.variables) },
    collection: saved.collection && { ...saved.collection, variables: editableRows(saved.collection.variables) },
    globals: editableRows(saved.globals),
  };
  let error: string | null = null;
  let current: EditorView = { edited, dirty: false, error };
  let timer: ReturnType<typeof setTimeout> | null = null;
  let chain: Promise<void> = Promise.resolve();
  let reportedDirty = store.getState().variablesPanelDirty;
  const listeners = new Set<() => void>();

  const publish = () => {
    const dirty = copiesDiffer(edited, saved);
    current = { edited, dirty, error };
    if (dirty !== reportedDirty) {
      reportedDirty = dirty;
      actions.setVariablesPanelDirty(dirty);
    }
    for (const listener of [...listeners]) {
      listener();
    }
  };

  const schedule = () => {
    if (timer !== null) {
      clearTimeout(timer);
    }
    timer = setTimeout(() => {
      timer = null;
      void flush();
    }, AUTOSAVE_MS);
  };

  const fail = (reason: unknown) => {
    error = describeError(reason) || SAVE_FAILED_TEXT;
  };

  // Saves one environment copy; answers the copy now stored, or null when nothing was written.
  const saveEnvironmentCopy = async (copy: EnvironmentCopy, previous: EnvironmentCopy): Promise<EnvironmentCopy | null> => {
    const state = store.getState();
    const record = state.environments.find((e) => e.id === copy.id);
    if (!record) {
      return null;
    }
    const variables = rowsToSave(copy.variables);
    if (!maySaveVariables(state)) {
      // Tried on this device only; the name stays as stored.
      actions.keepEnvironmentVariablesLocally(copy.id, variables);
      return { id: copy.id, name: previous.name, variables };
    }
    const name = nameToSave(copy.name, record.name, copy.id, state.environments);
    if (name === previous.name && !rowsDiffer(variables, previous.variables)) {
      return null;
    }
    const ok = await actions.saveEnvironment({ ...record, name, variables });
    return ok ? { id: copy.id, name, variables } : null;
  };

  const saveNow = async () => {
    let failed = false;
    const attempt = async (work: () => Promise<void>) => {
      try {
        await work();
      } catch (reason) {
        failed = true;
        fail(reason);
      }
    };
    if (listDiffers("environment", edited, saved) && edited.environment && saved.environment) {
      const copy = edited.environment;
      const previous = saved.environment;
      await attempt(async () => {
        const stored = await saveEnvironmentCopy(copy, previous);
        if (stored && saved.environment?.id === stored.id) {
          saved = { ...saved, environment: stored };
          sources = { ...sources, environment: store.getState().environments.find((e) => e.id === stored.id) ?? sources.environment };
        }
      });
    }
    if (listDiffers("collection", edited, saved) && edited.collection) {
      const copy = edited.collection;
      const variables = rowsToSave(copy.variables);
      await attempt(async () => {
        if (maySaveVariables(store.getState())) {
          if (!(await actions.saveCollectionVariables(copy.id, variables))) {
            return;
          }
        } else {
          actions.keepCollectionVariablesLocally(copy.id, variables);
        }
        if (saved.collection?.id === copy.id) {
          saved = { ...saved, collection: { id: copy.id, variables } };
          sources = { ...sources, collection: store.getState().collections.find((c) => c.id === copy.id) ?? sources.collection };
        }
      });
    }
    if (listDiffers("globals", edited, saved)) {
      const variables = rowsToSave(edited.globals);
      await attempt(async () => {
        await actions.saveGlobalVariables(variables);
        saved = { ...saved, globals: variables };
        sources = { ...sources, globals: store.getState().globals };
      });
    }
    if (!failed) {
      error = null;
    }
    publish();
  };

  const flush = (): Promise<void> => {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    chain = chain.then(saveNow, saveNow);
    return chain;
  };

  // Follows the store: another target loads its lists (saving what was pending for the old one
  // first); a list changed elsewhere is taken over unless the panel holds edits of it.
  const sync = () => {
    const environment = environmentTarget(store);
    const collection = collectionTarget(store);
    const globals = store.getState().globals;
    let changed = false;

    if (environment?.id !== sources.environment?.id) {
      if (listDiffers("environment", edited, saved) && edited.environment && saved.environment) {
        const copy = edited.environment;
        const previous = saved.environment;
        chain = chain.then(() => saveEnvironmentCopy(copy, previous).then(() => undefined)).catch(fail);
      }
      saved = { ...saved, environment: savedEnvironmentCopy(environment) };
      edited = { ...edited, environment: saved.environment && { ...saved.environment, variables: editableRows(saved.environment.variables) } };
      changed = true;
    } else if (environment && environment !== sources.environment) {
      if (!listDiffers("environment", edited, saved)) {
        const fresh = savedEnvironmentCopy(environment)!;
        const sameRows = edited.environment && !rowsDiffer(edited.environment.variables, fresh.variables);
        saved = { ...saved, environment: fresh };
        edited = {
          ...edited,
          environment: { ...fresh, variables: sameRows ? edited.environment!.variables : editableRows(fresh.variables) },
        };
        changed = true;
      }
    }
    sources = { ...sources, environment };

    if (collection?.id !== sources.collection?.id) {
      if (listDiffers("collection", edited, saved) && edited.collection) {
        const { id, variables } = edited.collection;
        if (maySaveVariables(store.getState())) {
          chain = chain.then(() => actions.saveCollectionVariables(id, rowsToSave(variables)).then(() => undefined)).catch(fail);
        } else {
          chain = chain.then(() => actions.keepCollectionVariablesLocally(id, rowsToSave(variables)));
        }
      }
      saved = { ...saved, collection: collection && { id: collection.id, variables: collection.variables.map((r) => ({ ...r })) } };
      edited = { ...edited, collection: saved.collection && { ...saved.collection, variables: editableRows(saved.collection.variables) } };
      changed = true;
    } else if (collection && collection !== sources.collection && !listDiffers("collection", edited, saved)) {
      const sameRows = edited.collection && !rowsDiffer(edited.collection.variables, collection.variables);
      saved = { ...saved, collection: { id: collection.id, variables: collection.variables.map((r) => ({ ...r })) } };
      edited = { ...edited, collection: { id: collection.id, variables: sameRows ? edited.collection!.variables : editableRows(collection.variables) } };
      changed = true;
    }
    sources = { ...sources, collection };

    if (globals !== sources.globals && !listDiffers("globals", edited, saved)) {
      const sameRows = !rowsDiffer(edited.globals, globals);
      saved = { ...saved, globals: globals.map((r) => ({ ...r })) };
      edited = { ...edited, globals: sameRows ? edited.globals : editableRows(globals) };
      changed = true;
    }
    sources = { ...sources, globals };

    if (changed) {
      publish();
    }
  };

  const rowsOf = (copies: PanelCopies, list: ListName): VariableRow[] | null =>
    list === "globals" ? copies.globals : (copies[list]?.variables ?? null);

  const withRows = (copies: PanelCopies, list: ListName, rows: VariableRow[]): PanelCopies => {
    if (list === "globals") {
      return { ...copies, globals: rows };
    }
    const target = copies[list];
    return target ? { ...copies, [list]: { ...target, variables: rows } } : copies;
  };

  const change = (next: PanelCopies) => {
    edited = next;
    publish();
    schedule();
  };

  return {
    view: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    renameEnvironment(name) {
      if (edited.environment) {
        change({ ...edited, environment: { ...edited.environment, name } });
      }
    },
    editRow(list, id, patch) {
      const rows = rowsOf(edited, list);
      if (rows) {
        change(withRows(edited, list, updateRow(rows, id, patch)));
      }
    },
    deleteRow(list, id) {
      const rows = rowsOf(edited, list);
      if (!rows) {
        return;
      }
      if (list !== "globals" && !maySaveVariables(store.getState())) {
        actions.refuseViewOnlyVariableDelete();
        return;
      }
      change(withRows(edited, list, removeRow(rows, id)));
    },
    async revealSecret(list, id) {
      const row = rowsOf(edited, list)?.find((r) => r.id === id);
      const stored = rowsOf(saved, list)?.find((r) => r.id === id);
      if (!row || !stored || !row.secret || !stored.secret || row.value !== "" || stored.value !== "") {
        return;
      }
      const owner = list === "globals" ? "default" : edited[list]?.id;
      if (!owner) {
        return;
      }
      const [loaded] = await actions.loadSecretValues(SECRET_SCOPES[list], owner, [stored]);
      if (!loaded?.value) {
        return;
      }
      // Only if nobody typed meanwhile; both copies take it, so it is no unsaved change.
      const fill = (rows: VariableRow[]) => rows.map((r) => (r.id === id && r.value === "" ? { ...r, value: loaded.value } : r));
      const editedRows = rowsOf(edited, list);
      const savedRows = rowsOf(saved, list);
      if (editedRows && savedRows) {
        edited = withRows(edited, list, fill(editedRows));
        saved = withRows(saved, list, fill(savedRows));
        publish();
      }
    },
    flush,
    discardEnvironmentEdits() {
      if (saved.environment) {
        edited = { ...edited, environment: { ...saved.environment, variables: editableRows(saved.environment.variables) } };
        publish();
      }
    },
    connect() {
      const unsubscribe = store.subscribe(sync);
      sync();
      return () => {
        if (timer !== null) {
          clearTimeout(timer);
          timer = null;
        }
        unsubscribe();
      };
    },
  };
}
