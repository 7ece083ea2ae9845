// The editing rules of the variables panel, kept apart from React so they can be read and tested
// as data: the trailing blank row, braces in keys, when an edited copy differs from the saved one,
// and which environment name may be saved.
import { newUuid, type Environment, type VariableRow } from "../../state/records";

// The environment as the panel edits it: its name and rows (the rest of the record stays in the
// store and is taken from there when saving).
export interface EnvironmentCopy {
  id: string;
  name: string;
  variables: VariableRow[];
}

export interface CollectionCopy {
  id: string;
  variables: VariableRow[];
}

// The three lists the panel edits at once.
export interface PanelCopies {
  environment: EnvironmentCopy | null;
  collection: CollectionCopy | null;
  globals: VariableRow[];
}

export type ListName = "environment" | "collection" | "globals";

export function blankVariableRow(): VariableRow {
  return { id: newUuid(), key: "", value: "", enabled: true, secret: false };
}

export function isBlankRow(row: VariableRow): boolean {
  return row.key === "" && row.value === "";
}

// `{{name}}` typed into a key means the name: braces are never part of one.
export function stripBraces(key: string): string {
  return key.replace(/[{}]/g, "");
}

// There is always somewhere to type the next variable: when the last row has a key or a value,
// a fresh blank row follows it.
export function withTrailingBlank(rows: VariableRow[]): VariableRow[] {
  const last = rows[rows.length - 1];
  return last && isBlankRow(last) ? rows : [...rows, blankVariableRow()];
}

// What is saved: the rows that hold something.
export function rowsToSave(rows: VariableRow[]): VariableRow[] {
  return rows.filter((row) => !isBlankRow(row));
}

export function rowsDiffer(a: VariableRow[], b: VariableRow[]): boolean {
  const left = rowsToSave(a);
  const right = rowsToSave(b);
  if (left.length !== right.length) {
    return true;
  }
  return left.some((row, i) => {
    const other = right[i];
    return (
      row.id !== other.id ||
      row.key !== other.key ||
      row.value !== other.value ||
      row.secret !== other.secret ||
      row.enabled !== other.enabled
    );
  });
}

export function environmentsDiffer(edited: EnvironmentCopy | null, saved: EnvironmentCopy | null): boolean {
  if (!edited || !saved) {
    return edited !== saved;
  }
  return edited.id !== saved.id || edited.name.trim() !== saved.name.trim() || rowsDiffer(edited.variables, saved.variables);
}

export function listDiffers(list: ListName, edited: PanelCopies, saved: PanelCopies): boolean {
  if (list === "environment") {
    return environmentsDiffer(edited.environment, saved.environment);
  }
  if (list === "collection") {
    if (!edited.collection || !saved.collection) {
      return edited.collection !== saved.collection;
    }
    return edited.collection.id !== saved.collection.id || rowsDiffer(edited.collection.variables, saved.collection.variables);
  }
  return rowsDiffer(edited.globals, saved.globals);
}

export function copiesDiffer(edited: PanelCopies, saved: PanelCopies): boolean {
  return (["environment", "collection", "globals"] as const).some((list) => listDiffers(list, edited, saved));
}

// The flag shown under the name field when another environment already has that name (trimmed,
// ignoring case); null when the name is free.
export function duplicateNameMessage(name: string, environmentId: string, environments: Pick<Environment, "id" | "name">[]): string | null {
  const wanted = name.trim().toLowerCase();
  if (!wanted) {
    return null;
  }
  const clash = environments.some((e) => e.id !== environmentId && e.name.trim().toLowerCase() === wanted);
  return clash ? `An environment named “${name.trim()}” already exists` : null;
}

// The name a save writes: the edited one, trimmed, unless it is empty or taken, in which case the
// stored name stays.
export function nameToSave(edited: string, stored: string, environmentId: string, environments: Pick<Environment, "id" | "name">[]): string {
  const trimmed = edited.trim();
  if (!trimmed || duplicateNameMessage(trimmed, environmentId, environments)) {
    return stored;
  }
  return trimmed;
}

// The panel's copy of a stored list: its rows plus the blank one to type in.
export function editableRows(rows: VariableRow[]): VariableRow[] {
  return withTrailingBlank(rows.map((row) => ({ ...row })));
}

// One row changed: braces leave the key, and the list keeps its trailing blank row.
export function updateRow(rows: VariableRow[], id: string, patch: Partial<Omit<VariableRow, "id">>): VariableRow[] {
  const cleaned = patch.key === undefined ? patch : { ...patch, key: stripBraces(patch.key) };
  return withTrailingBlank(rows.map((row) => (row.id === id ? { ...row, ...cleaned } : row)));
}

export function removeRow(rows: VariableRow[], id: string): VariableRow[] {
  return withTrailingBlank(rows.filter((row) => row.id !== id));
}

// Where text was pasted inside the panel.
export type PasteTarget = "key" | "value" | "name" | "other";

const VARIABLE_LINE = /^(export\s+)?["']?[^\s=:"'][^=:]*?["']?\s*[=:]/i;

// Whether a paste should become an import of `KEY=value` lines instead of plain text. Into a key
// field (or the panel itself) one such line is enough; into a value field only several lines that
// all look like variables, so a value containing "=" or ":" (a URL, a token) pastes as text.
export function pasteLooksLikeVariables(text: string, target: PasteTarget): boolean {
  if (target === "name") {
    return false;
  }
  const lines = text
    .replace(/\r\n/g, "\n")
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "" && !line.startsWith("#") && !line.startsWith("//"));
  const variableLines = lines.filter((line) => VARIABLE_LINE.test(line) && !/^[a-z][a-z0-9+.-]*:\/\//i.test(line));
  if (target === "value") {
    return lines.length >= 2 && variableLines.length === lines.length;
  }
  return variableLines.length >= 1;
}
