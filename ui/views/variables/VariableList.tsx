// One list of variables as editable rows: enabled, name, value (masked for secrets, with a
// reveal toggle), secret toggle, delete. The last row is always the blank one to type into.
import type { ChangeEvent } from "react";
import type { VariableRow } from "../../state/records";
import { isBlankRow } from "./variable_rows";
import { Icon } from "../icons";

interface Props {
  rows: VariableRow[];
  revealed: ReadonlySet<string>;
  onEdit(id: string, patch: Partial<Omit<VariableRow, "id">>): void;
  onDelete(id: string): void;
  onToggleReveal(id: string): void;
}

export function VariableList({ rows, revealed, onEdit, onDelete, onToggleReveal }: Props) {
  return (
    <ul className="variable-rows">
      {rows.map((row, index) => {
        const trailing = index === rows.length - 1 && isBlankRow(row);
        const shown = !row.secret || revealed.has(row.id);
        // The name and value fields alike: no spell check or autofill, marked for the panel's paste
        // handler, edited in place.
        const textField = (field: "key" | "value") => ({
          spellCheck: false,
          autoComplete: "off",
          "data-paste-target": field,
          value: row[field],
          onChange: (e: ChangeEvent<HTMLInputElement>) => onEdit(row.id, { [field]: e.target.value }),
        });
        return (
          <li key={row.id} role="group" aria-label={row.key ? `Variable ${row.key}` : "New variable"} className={row.enabled ? "variable-row" : "variable-row disabled"}>
            <input
              type="checkbox"
              aria-label="Enabled"
              title="Enabled"
              checked={row.enabled}
              onChange={(e) => onEdit(row.id, { enabled: e.target.checked })}
            />
            <input className="variable-key" aria-label="Variable name" placeholder="name" {...textField("key")} />
            <input className="variable-value" aria-label="Variable value" placeholder="value" type={shown ? "text" : "password"} {...textField("value")} />
            {row.secret && (
              <button
                type="button"
                className="variable-icon"
                aria-label={shown ? "Hide value" : "Show value"}
                title={shown ? "Hide value" : "Show value"}
                aria-pressed={shown}
                onClick={() => onToggleReveal(row.id)}
              >
                <Icon name={shown ? "eye-off" : "eye"} />
              </button>
            )}
            <button
              type="button"
              className={row.secret ? "variable-icon variable-secret on" : "variable-icon variable-secret"}
              aria-label="Secret"
              title={row.secret ? "Secret: stored in the keychain" : "Mark as secret"}
              aria-pressed={row.secret}
              onClick={() => onEdit(row.id, { secret: !row.secret })}
            >
              <Icon name="key" />
            </button>
            <button
              type="button"
              className="variable-icon variable-delete"
              aria-label="Delete variable"
              title="Delete variable"
              disabled={trailing}
              onClick={() => onDelete(row.id)}
            >
              <Icon name="close" />
            </button>
          </li>
        );
      })}
    </ul>
  );
}
