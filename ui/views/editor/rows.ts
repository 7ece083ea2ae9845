// The tables' trailing-row rule and the timeout field's validation.
import { newUuid, type FormDataRow, type KeyValueRow } from "../../state/records";

export const keyValueFilled = (row: KeyValueRow): boolean => row.key !== "" || row.value !== "";
export const formDataFilled = (row: FormDataRow): boolean => row.key !== "" || row.value !== "" || (row.filePath ?? "") !== "";

// The table ends with exactly one empty row: a filled last row gets an empty one after it, and
// a run of empty rows at the end is cut to its first (the one being typed in keeps its place).
export function withOneEmptyRow<T extends KeyValueRow>(rows: T[], filled: (row: T) => boolean, makeEmpty: () => T): T[] {
  let end = rows.length;
  while (end > 0 && !filled(rows[end - 1])) {
    end--;
  }
  if (end < rows.length) {
    return rows.slice(0, end + 1);
  }
  return [...rows, makeEmpty()];
}

export function emptyKeyValueRow(): KeyValueRow {
  return { id: newUuid(), key: "", value: "", enabled: true };
}

export function emptyFormDataRow(): FormDataRow {
  return { id: newUuid(), key: "", value: "", enabled: true, type: "text" };
}

export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1];
}

export type TimeoutCheck = { ok: true; value: number } | { ok: false; message: string };

export function validateTimeout(text: string): TimeoutCheck {
  const trimmed = text.trim();
  if (trimmed === "") {
    return { ok: false, message: "Enter a timeout in milliseconds" };
  }
  const value = Number(trimmed);
  if (!/^[+-]?\d+$/.test(trimmed) || !Number.isSafeInteger(value)) {
    return { ok: false, message: "Use a whole number of milliseconds" };
  }
  if (value < 1) {
    return { ok: false, message: "Timeout must be at least 1 ms" };
  }
  return { ok: true, value };
}
