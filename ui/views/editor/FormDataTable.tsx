// The multipart table: text rows with a variable-aware value, file rows with a chooser button.
import { invoke } from "../../bridge";
import type { FormDataRow } from "../../state/records";
import { useActions } from "../../state/use_store";
import { describeError } from "../../transport";
import { isDesktopShell } from "./editor_context";
import { useTrailingRow } from "./KeyValueTable";
import { emptyFormDataRow, fileNameOf, formDataFilled, withOneEmptyRow } from "./rows";
import { VariableInput } from "./VariableInput";

interface Props {
  rows: FormDataRow[];
  onChange(rows: FormDataRow[]): void;
}

export function FormDataTable({ rows, onChange }: Props) {
  const actions = useActions();
  const spare = useTrailingRow(rows, emptyFormDataRow);
  const shown = withOneEmptyRow(rows, formDataFilled, spare);
  const write = (next: FormDataRow[]) => onChange(withOneEmptyRow(next, formDataFilled, emptyFormDataRow));
  const update = (index: number, fields: Partial<FormDataRow>) => write(shown.map((row, i) => (i === index ? { ...row, ...fields } : row)));
  const desktop = isDesktopShell();

  const chooseFile = async (index: number) => {
    try {
      const picked = await invoke<string | string[] | null>("plugin:dialog|open", { multiple: false, directory: false });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (path) {
        update(index, { type: "file", filePath: path, fileName: fileNameOf(path), value: path });
      }
    } catch (error) {
      actions.toast({ kind: "danger", message: describeError(error) });
    }
  };

  return (
    <table className="kv-table form-data-table">
      <thead>
        <tr>
          <th className="kv-enable" aria-label="Enabled" />
          <th>Key</th>
          <th className="kv-type">Type</th>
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
                <input type="checkbox" aria-label={`Enable field ${n}`} checked={row.enabled} onChange={(e) => update(index, { enabled: e.target.checked })} />
              </td>
              <td>
                <VariableInput ariaLabel={`Field ${n} key`} placeholder="Key" value={row.key} onValueChange={(key) => update(index, { key })} />
              </td>
              <td className="kv-type">
                <select aria-label={`Field ${n} type`} value={row.type} onChange={(e) => update(index, { type: e.target.value as FormDataRow["type"] })}>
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
                    onClick={() => void chooseFile(index)}
                  >
                    {row.fileName || "Choose file"}
                  </button>
                ) : (
                  <VariableInput ariaLabel={`Field ${n} value`} placeholder="Value" value={row.value} onValueChange={(value) => update(index, { value })} />
                )}
              </td>
              <td className="kv-delete">
                {!last && (
                  <button type="button" className="row-delete" aria-label={`Delete field ${n}`} title="Delete row" onClick={() => write(shown.filter((_, i) => i !== index))}>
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
