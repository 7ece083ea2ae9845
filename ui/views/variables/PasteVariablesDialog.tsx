// "Paste environment variables": the pasted KEY=value lines as the core reads them (secret values
// masked, skipped lines counted), where they go (the active environment, another one, or a new
// one) and, for an existing environment, whether they update matching keys or replace all rows.
import { useEffect, useRef, useState } from "react";
import type { PasteMode, PasteParse } from "../../state/environments";
import type { Environment } from "../../state/records";
import { useActions } from "../../state/use_store";
import { describeError } from "../../transport";
import { Modal } from "../frame/Modal";

const MASK = "••••••••";

type DestinationKind = "active" | "environment" | "new";

interface Props {
  initialText: string;
  environments: Environment[];
  activeEnvironment: Environment | null;
  // Saves the panel's pending edits, so that a merge starts from what the user sees.
  beforeImport(): Promise<void>;
  onClose(): void;
}

export function PasteVariablesDialog({ initialText, environments, activeEnvironment, beforeImport, onClose }: Props) {
  const actions = useActions();
  const [text, setText] = useState(initialText);
  const [parsed, setParsed] = useState<PasteParse | null>(null);
  const [parseError, setParseError] = useState<string | null>(null);
  const [destination, setDestination] = useState<DestinationKind>(activeEnvironment ? "active" : "new");
  const [chosenId, setChosenId] = useState(environments.find((e) => e.id !== activeEnvironment?.id)?.id ?? environments[0]?.id ?? "");
  const [newName, setNewName] = useState("New environment");
  const [mode, setMode] = useState<PasteMode>("merge");
  const [busy, setBusy] = useState(false);
  const parseRun = useRef(0);

  // The core reads the text; an answer overtaken by newer typing is dropped.
  useEffect(() => {
    const run = ++parseRun.current;
    actions.parseEnvPaste(text).then(
      (result) => {
        if (run === parseRun.current) {
          setParsed(result);
          setParseError(null);
        }
      },
      (error: unknown) => {
        if (run === parseRun.current) {
          setParsed(null);
          setParseError(describeError(error));
        }
      },
    );
  }, [actions, text]);

  const entries = parsed?.entries ?? [];
  const canImport =
    !busy &&
    entries.length > 0 &&
    (destination !== "active" || activeEnvironment !== null) &&
    (destination !== "environment" || chosenId !== "");

  const submit = async () => {
    if (!canImport) {
      return;
    }
    setBusy(true);
    try {
      await beforeImport();
      const target =
        destination === "active"
          ? ({ kind: "active" } as const)
          : destination === "environment"
            ? ({ kind: "environment", environmentId: chosenId } as const)
            : ({ kind: "new", name: newName } as const);
      const ok = await actions.importPastedVariables(entries, target, mode);
      if (ok) {
        onClose();
        return;
      }
    } catch (error) {
      actions.toast({ kind: "danger", message: describeError(error) || "Could not import variables" });
    }
    setBusy(false);
  };

  return (
    <Modal
      title="Paste environment variables"
      className="paste-variables-dialog"
      busy={busy}
      onCancel={onClose}
      footer={
        <>
          <button type="button" onClick={onClose} disabled={busy}>
            Cancel
          </button>
          <button type="button" className="primary" disabled={!canImport} onClick={() => void submit()}>
            Import
          </button>
        </>
      }
    >
      <textarea
        className="paste-variables-text"
        aria-label="Pasted variables"
        placeholder={"API_URL=https://example.test\nTOKEN=…"}
        spellCheck={false}
        rows={5}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      {parseError && (
        <p role="alert" className="variables-error">
          {parseError}
        </p>
      )}
      {entries.length > 0 && (
        <table className="paste-variables-preview" aria-label="Variables to import">
          <tbody>
            {entries.map((entry, index) => (
              <tr key={`${index}:${entry.key}`}>
                <td className="paste-key">{entry.key}</td>
                <td className="paste-value">{entry.secret ? MASK : entry.value}</td>
                <td className="paste-secret">{entry.secret ? "secret" : ""}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {parsed && parsed.skipped.length > 0 && <p className="paste-skipped">{parsed.skippedMessage}</p>}
      <fieldset className="paste-choice">
        <legend>Destination</legend>
        <label>
          <input
            type="radio"
            name="paste-destination"
            checked={destination === "active"}
            disabled={!activeEnvironment}
            onChange={() => setDestination("active")}
          />
          Active environment{activeEnvironment ? ` (${activeEnvironment.name})` : ""}
        </label>
        <label>
          <input
            type="radio"
            name="paste-destination"
            checked={destination === "environment"}
            disabled={environments.length === 0}
            onChange={() => setDestination("environment")}
          />
          Another environment
        </label>
        {destination === "environment" && (
          <select aria-label="Environment to update" value={chosenId} onChange={(e) => setChosenId(e.target.value)}>
            {environments.map((environment) => (
              <option key={environment.id} value={environment.id}>
                {environment.name}
              </option>
            ))}
          </select>
        )}
        <label>
          <input type="radio" name="paste-destination" checked={destination === "new"} onChange={() => setDestination("new")} />
          New environment
        </label>
        {destination === "new" && (
          <input aria-label="New environment name" value={newName} onChange={(e) => setNewName(e.target.value)} />
        )}
      </fieldset>
      {destination !== "new" && (
        <fieldset className="paste-choice">
          <legend>Mode</legend>
          <label>
            <input type="radio" name="paste-mode" checked={mode === "merge"} onChange={() => setMode("merge")} />
            Update matching keys
          </label>
          <label>
            <input type="radio" name="paste-mode" checked={mode === "replace"} onChange={() => setMode("replace")} />
            Replace all variables
          </label>
        </fieldset>
      )}
    </Modal>
  );
}
