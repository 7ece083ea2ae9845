// The params and headers tables: enable, key, value, delete; always one empty row at the end.
import type { KeyValueRow } from "../../state/records";
import { headerNameSuggestions, headerValueSuggestions } from "./header_suggestions";
import { RowTable } from "./RowTable";
import { emptyKeyValueRow, keyValueFilled } from "./rows";
import { VariableInput } from "./VariableInput";

interface Props {
  rows: KeyValueRow[];
  onChange(rows: KeyValueRow[]): void;
  // "Query param" or "Header": names the row controls.
  rowLabel: string;
  keyPlaceholder: string;
  headerSuggestions?: boolean;
}

export function KeyValueTable({ rows, onChange, rowLabel, keyPlaceholder, headerSuggestions = false }: Props) {
  return (
    <RowTable
      rows={rows}
      onChange={onChange}
      filled={keyValueFilled}
      makeEmpty={emptyKeyValueRow}
      className="kv-table"
      rowName={rowLabel.toLowerCase()}
      headers={
        <>
          <th>{keyPlaceholder}</th>
          <th>Value</th>
        </>
      }
      cells={(row, n, update) => (
        <>
          <td>
            <VariableInput
              ariaLabel={`${rowLabel} ${n} key`}
              placeholder={keyPlaceholder}
              value={row.key}
              onValueChange={(key) => update({ key })}
              plainSuggestions={headerSuggestions ? { label: "Header names", compute: headerNameSuggestions } : undefined}
            />
          </td>
          <td>
            <VariableInput
              ariaLabel={`${rowLabel} ${n} value`}
              placeholder="Value"
              value={row.value}
              onValueChange={(value) => update({ value })}
              plainSuggestions={
                headerSuggestions ? { label: "Header values", compute: (text) => headerValueSuggestions(row.key, text) } : undefined
              }
            />
          </td>
        </>
      )}
    />
  );
}
