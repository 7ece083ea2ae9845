// The params and headers tables: enable, key, value, delete; always one empty row at the end.
import { useRef } from "react";
import type { KeyValueRow } from "../../state/records";
import { headerNameSuggestions, headerValueSuggestions } from "./header_suggestions";
import { emptyKeyValueRow, keyValueFilled, withOneEmptyRow } from "./rows";
import { VariableInput } from "./VariableInput";

interface Props {
  rows: KeyValueRow[];
  onChange(rows: KeyValueRow[]): void;
  // "Query param" or "Header": names the row controls.
  rowLabel: string;
  keyPlaceholder: string;
  headerSuggestions?: boolean;
}

// The empty row shown after a filled last row keeps one id until it is typed in, so its
// inputs are not remade on every render.
export function useTrailingRow<T extends { id: string }>(rows: T[], make: () => T): () => T {
  const spare = useRef<T | null>(null);
  return () => {
    if (!spare.current || rows.some((r) => r.id === spare.current?.id)) {
      spare.current = make();
    }
    return spare.current;
  };
}

export function KeyValueTable({ rows, onChange, rowLabel, keyPlaceholder, headerSuggestions = false }: Props) {
  const spare = useTrailingRow(rows, emptyKeyValueRow);
  const shown = withOneEmptyRow(rows, keyValueFilled, spare);
  const write = (next: KeyValueRow[]) => onChange(withOneEmptyRow(next, keyValueFilled, emptyKeyValueRow));
  const update = (index: number, fields: Partial<KeyValueRow>) => write(shown.map((row, i) => (i === index ? { ...row, ...fields } : row)));
  const lower = rowLabel.toLowerCase();
  return (
    <table className="kv-table">
      <thead>
        <tr>
          <th className="kv-enable" aria-label="Enabled" />
          <th>{keyPlaceholder}</th>
          <th>Value</th>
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
                <input type="checkbox" aria-label={`Enable ${lower} ${n}`} checked={row.enabled} onChange={(e) => update(index, { enabled: e.target.checked })} />
              </td>
              <td>
                <VariableInput
                  ariaLabel={`${rowLabel} ${n} key`}
                  placeholder={keyPlaceholder}
                  value={row.key}
                  onValueChange={(key) => update(index, { key })}
                  plainSuggestions={headerSuggestions ? { label: "Header names", compute: headerNameSuggestions } : undefined}
                />
              </td>
              <td>
                <VariableInput
                  ariaLabel={`${rowLabel} ${n} value`}
                  placeholder="Value"
                  value={row.value}
                  onValueChange={(value) => update(index, { value })}
                  plainSuggestions={
                    headerSuggestions ? { label: "Header values", compute: (text) => headerValueSuggestions(row.key, text) } : undefined
                  }
                />
              </td>
              <td className="kv-delete">
                {!last && (
                  <button type="button" className="row-delete" aria-label={`Delete ${lower} ${n}`} title="Delete row" onClick={() => write(shown.filter((_, i) => i !== index))}>
                    ×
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
