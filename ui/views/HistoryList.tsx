import "./HistoryList.css";
// The history panel: every sent request, newest first, searchable by URL or method. Only the
// rows in view (and a margin) are in the page, so 500 entries cost no more than a screenful.
import { useMemo, useRef, useState } from "react";
import { useActions, useAppState } from "../state/use_store";
import { filterHistory, HISTORY_ROW_HEIGHT, shortHistoryUrl, statusClass, visibleRows } from "./frame/history_rows";
import { methodClass, methodLabel } from "./frame/request_search";
import { useElementHeight } from "./use_element_height";
import { useRun } from "./use_run";
import { Icon } from "./icons";

// Before the list has been measured (or where nothing is laid out) a screenful is drawn.
const UNMEASURED_HEIGHT = 480;

function useViewportHeight(element: React.RefObject<HTMLElement | null>): number {
  return useElementHeight(element) || UNMEASURED_HEIGHT;
}

export function HistoryList() {
  const actions = useActions();
  const run = useRun();
  const history = useAppState((s) => s.history);
  const [query, setQuery] = useState("");
  const [scrollTop, setScrollTop] = useState(0);
  const viewport = useRef<HTMLDivElement>(null);
  const height = useViewportHeight(viewport);
  const entries = useMemo(() => filterHistory(history, query), [history, query]);
  const { start, end } = visibleRows(scrollTop, height, entries.length);

  return (
    <section className="history-panel" aria-label="History">
      <header className="side-panel-header">
        <h2>
          History <span className="history-count">{history.length}</span>
        </h2>
        <button type="button" className="side-panel-close" aria-label="Close history" onClick={() => actions.setHistoryOpen(false)}>
          <Icon name="close" />
        </button>
      </header>
      <input
        className="history-search"
        type="search"
        placeholder="Search URL or method"
        aria-label="Search URL or method"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      <div className="history-viewport" ref={viewport} onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
        {history.length === 0 ? (
          <p className="side-panel-empty">Requests you send show up here</p>
        ) : entries.length === 0 ? (
          <p className="side-panel-empty">No matching requests</p>
        ) : (
          <ul className="history-rows" aria-label="History entries" style={{ height: entries.length * HISTORY_ROW_HEIGHT }}>
            {entries.slice(start, end).map((entry, offset) => {
              const open = () => run(() => actions.openHistory(entry.id));
              return (
                <li
                  key={entry.id}
                  className="history-row"
                  tabIndex={0}
                  title={entry.url}
                  style={{ top: (start + offset) * HISTORY_ROW_HEIGHT }}
                  onClick={open}
                  onKeyDown={(e) => {
                    if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
                      e.preventDefault();
                      open();
                    }
                  }}
                >
                  <span className={methodClass(entry.method)}>{methodLabel(entry.method)}</span>
                  <span className="history-url">{shortHistoryUrl(entry.url)}</span>
                  <span className={`history-status status-${statusClass(entry.response.status)}`}>{entry.response.status}</span>
                  <span className="history-time">{entry.response.latencyMs} ms</span>
                  <span className="history-actions">
                    <button
                      type="button"
                      onClick={(e) => {
                        e.stopPropagation();
                        run(() => actions.rerunHistory(entry.id));
                      }}
                    >
                      Re-run
                    </button>
                    <button
                      type="button"
                      onClick={(e) => {
                        e.stopPropagation();
                        run(() => actions.promoteHistory(entry.id));
                      }}
                    >
                      Save
                    </button>
                  </span>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </section>
  );
}
