// What the params, headers and form-data tables share: an enable box before each row's own
// cells and a delete button after them, and always one empty row at the end to type into.
import { useRef, type ReactNode } from "react";
import type { KeyValueRow } from "../../state/records";
import { withOneEmptyRow } from "./rows";
import { Icon } from "../icons";

interface Props<T extends KeyValueRow> {
  rows: T[];
  onChange(rows: T[]): void;
  filled(row: T): boolean;
  makeEmpty(): T;
  className: string;
  // The header cells between the enable and delete columns.
  headers: ReactNode;
  // Names a row in its controls' labels: "Enable {rowName} 2", "Delete {rowName} 2".
  rowName: string;
  // The row's own cells; `update` changes this row's fields.
  cells(row: T, n: number, update: (fields: Partial<T>) => void): ReactNode;
}

// The empty row shown after a filled last row keeps one id until it is typed in, so its
// inputs are not remade on every render.
function useTrailingRow<T extends { id: string }>(rows: T[], make: () => T): () => T {
  const spare = useRef<T | null>(null);
  return () => {
    if (!spare.current || rows.some((r) => r.id === spare.current?.id)) {
      spare.current = make();
    }
    return spare.current;
  };
}

export function RowTable<T extends KeyValueRow>({ rows, onChange, filled, makeEmpty, className, headers, rowName, cells }: Props<T>) {
  const spare = useTrailingRow(rows, makeEmpty);
  const shown = withOneEmptyRow(rows, filled, spare);
  const write = (next: T[]) => onChange(withOneEmptyRow(next, filled, makeEmpty));
  const update = (index: number, fields: Partial<T>) => write(shown.map((row, i) => (i === index ? { ...row, ...fields } : row)));
  return (
    <table className={className}>
      <thead>
        <tr>
          <th className="kv-enable" aria-label="Enabled" />
          {headers}
          <th className="kv-delete" aria-label="Delete" />
        </tr>
      </thead>
      <tbody>
        {shown.map((row, index) => {
          const last = index === shown.length - 1;
          const n = index + 1;
          return (
            <tr key={row.id} className={row.enabled ? "" : "disabled"}>
              <td className="kv-enable">
                <input type="checkbox" aria-label={`Enable ${rowName} ${n}`} checked={row.enabled} onChange={(e) => update(index, { enabled: e.target.checked } as Partial<T>)} />
              </td>
              {cells(row, n, (fields) => update(index, fields))}
              <td className="kv-delete">
                {!last && (
                  <button type="button" className="row-delete" aria-label={`Delete ${rowName} ${n}`} title="Delete row" onClick={() => write(shown.filter((_, i) => i !== index))}>
                    <Icon name="close" />
                  </button>
                )}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
