import "./HistoryList.css";
import { useActions, useAppState } from "../state/use_store";
import { useRun } from "./use_run";

// The list stays short on screen; the store keeps the newest 500.
const SHOWN = 50;

export function HistoryList() {
  const actions = useActions();
  const run = useRun();
  const history = useAppState((s) => s.history);
  return (
    <section className="history" aria-label="History">
      <header className="panel-header">
        <h2>History</h2>
      </header>
      {history.length === 0 ? (
        <p className="empty">Nothing sent yet.</p>
      ) : (
        <ul className="history-list">
          {history.slice(0, SHOWN).map((entry) => (
            <li key={entry.id}>
              <button type="button" className="history-open" title={entry.url} onClick={() => run(() => actions.openHistory(entry.id))}>
                <span className="method">{entry.method}</span> {entry.response.status} {entry.url}
              </button>
              <button type="button" aria-label={`Re-run ${entry.method} ${entry.url}`} onClick={() => run(() => actions.rerunHistory(entry.id))}>
                ↻
              </button>
              <button type="button" aria-label={`Save ${entry.method} ${entry.url} as a request`} onClick={() => run(() => actions.promoteHistory(entry.id))}>
                ⤴
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
