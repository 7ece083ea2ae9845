// "Add to environment": gives a value to a name just completed as `{{name}}`.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { useActions, useAppState } from "../../state/use_store";
import { describeError } from "../../transport";

interface Props {
  name: string;
  onClose(): void;
}

export function AddToEnvironmentDialog({ name, onClose }: Props) {
  const actions = useActions();
  const environment = useAppState((s) => s.environments.find((e) => e.isActive) ?? null);
  const [value, setValue] = useState("");
  const [busy, setBusy] = useState(false);
  const valueRef = useRef<HTMLInputElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => valueRef.current?.focus(), 30);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    const outside = (event: MouseEvent) => {
      if (boxRef.current && !boxRef.current.contains(event.target as Node)) onClose();
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.stopPropagation();
        onClose();
      }
    };
    document.addEventListener("mousedown", outside);
    window.addEventListener("keydown", escape, true);
    return () => {
      document.removeEventListener("mousedown", outside);
      window.removeEventListener("keydown", escape, true);
    };
  }, [onClose]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setBusy(true);
    try {
      if (await actions.upsertEnvironmentVariable(name, value)) {
        onClose();
        return;
      }
    } catch (error) {
      actions.toast({ kind: "danger", message: describeError(error) });
    }
    setBusy(false);
  };

  return (
    <div className="add-env-backdrop">
      <div ref={boxRef} className="add-env-dialog" role="dialog" aria-modal="true" aria-labelledby="add-env-title">
        <h3 id="add-env-title">Add to environment</h3>
        {environment ? (
          <form onSubmit={submit}>
            <p className="add-env-lead">
              Create <span className="var-token">{`{{${name}}}`}</span> in {environment.name}
            </p>
            <label className="field">
              <span>Value</span>
              <input ref={valueRef} aria-label="Value" placeholder="Paste token or leave empty" value={value} disabled={busy} onChange={(e) => setValue(e.target.value)} />
            </label>
            <div className="add-env-buttons">
              <button type="button" onClick={onClose} disabled={busy}>
                Cancel
              </button>
              <button type="submit" className="primary" disabled={busy}>
                {busy ? "Adding…" : "Add to env"}
              </button>
            </div>
          </form>
        ) : (
          <>
            <p className="add-env-lead">No environment selected. Create or activate one, then add this variable.</p>
            <div className="add-env-buttons">
              <button type="button" onClick={onClose}>
                Cancel
              </button>
              <button
                type="button"
                className="primary"
                onClick={() => {
                  actions.setRightSidebarTab("variables");
                  actions.setEnvEditorOpen(true);
                  onClose();
                }}
              >
                Open environments
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
