// The multipart table: text rows with a variable-aware value, file rows with a chooser button.
import { inDesktopShell, invoke } from "../../bridge";
import type { FormDataRow } from "../../state/records";
import { useActions } from "../../state/use_store";
import { describeError } from "../../transport";
import { RowTable } from "./RowTable";
import { emptyFormDataRow, fileNameOf, formDataFilled } from "./rows";
import { VariableInput } from "./VariableInput";

interface Props {
  rows: FormDataRow[];
  onChange(rows: FormDataRow[]): void;
}

export function FormDataTable({ rows, onChange }: Props) {
  const actions = useActions();
  const desktop = inDesktopShell();

  const chooseFile = async (update: (fields: Partial<FormDataRow>) => void) => {
    try {
      const picked = await invoke<string | string[] | null>("plugin:dialog|open", { multiple: false, directory: false });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) {
        update({ type: "file", filePath: path, fileName: fileNameOf(path), value: path });
      }
    } catch (error) {
      actions.toast({ kind: "danger", message: describeError(error) });
    }
  };

  return (
    <RowTable
      rows={rows}
      onChange={onChange}
      filled={formDataFilled}
      makeEmpty={emptyFormDataRow}
      className="kv-table form-data-table"
      rowName="field"
      headers={
        <>
          <th>Key</th>
          <th className="kv-type">Type</th>
          <th>Value</th>
        </>
      }
      cells={(row, n, update) => (
        <>
          <td>
            <VariableInput ariaLabel={`Field ${n} key`} placeholder="Key" value={row.key} onValueChange={(key) => update({ key })} />
          </td>
          <td className="kv-type">
            <select aria-label={`Field ${n} type`} value={row.type} onChange={(e) => update({ type: e.target.value as FormDataRow["type"] })}>
              <option value="text">Text</option>
              <option value="file">File</option>
            </select>
          </td>
          <td>
            {row.type === "file" ? (
              <button
                type="button"
                className="file-choose"
                aria-label={`Field ${n} file`}
                disabled={!desktop}
                title={desktop ? row.filePath || "Choose file" : "Choosing a file needs the desktop app"}
                onClick={() => void chooseFile(update)}
              >
                {row.fileName || "Choose file"}
              </button>
            ) : (
              <VariableInput ariaLabel={`Field ${n} value`} placeholder="Value" value={row.value} onValueChange={(value) => update({ value })} />
            )}
          </td>
        </>
      )}
    />
  );
}
