import "./EnvironmentPanel.css";
import { useState, type FormEvent } from "react";
import { useActions, useAppState } from "../state/use_store";
import { useRun } from "./use_run";

export function EnvironmentPanel() {
  const actions = useActions();
  const run = useRun();
  const environments = useAppState((s) => s.environments);
  const activeCollectionId = useAppState((s) => s.activeCollectionId);
  const active = environments.find((e) => e.isActive) ?? null;
  const [key, setKey] = useState("");
  const [value, setValue] = useState("");

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!key.trim()) {
      return;
    }
    run(async () => {
      if (await actions.upsertEnvironmentVariable(key, value)) {
        setKey("");
        setValue("");
      }
    });
  };

  return (
    <section className="environments" aria-label="Environments">
      <header className="panel-header">
        <h2>Environment</h2>
        <button type="button" disabled={!activeCollectionId} onClick={() => run(() => actions.createEnvironment())}>
          New environment
        </button>
      </header>
      <select
        aria-label="Environment"
        value={active?.id ?? ""}
        onChange={(e) => run(() => actions.setActiveEnvironment(activeCollectionId, e.target.value || null))}
      >
        <option value="">No environment</option>
        {environments.map((environment) => (
          <option key={environment.id} value={environment.id}>
            {environment.name}
          </option>
        ))}
      </select>
      {active && (
        <>
          <input
            key={active.id}
            aria-label="Environment name"
            defaultValue={active.name}
            onBlur={(e) => {
              const name = e.target.value.trim();
              if (name && name !== active.name) {
                run(() => actions.saveEnvironment({ ...active, name }));
              }
            }}
          />
          <ul className="variable-list">
            {active.variables.map((row) => (
              <li key={row.id} className={row.enabled ? "" : "disabled"}>
                <code>{row.key}</code> = <code>{row.secret ? "••••••••" : row.value}</code>
              </li>
            ))}
          </ul>
          <form className="variable-form" onSubmit={submit}>
            <input aria-label="Variable name" placeholder="name" value={key} onChange={(e) => setKey(e.target.value)} />
            <input aria-label="Variable value" placeholder="value" value={value} onChange={(e) => setValue(e.target.value)} />
            <button type="submit">Set variable</button>
          </form>
        </>
      )}
    </section>
  );
}
