import "./ResponseView.css";
import { useAppState } from "../state/use_store";
import { formatBytes, formatDuration } from "./format";
import { TestResults } from "./TestResults";

// Long bodies are shown cut short; the text itself stays whole in the store.
const SHOWN_CHARS = 200_000;

export function ResponseView() {
  const tabId = useAppState((s) => s.activeTabId);
  const response = useAppState((s) => (s.activeTabId ? s.responses[s.activeTabId] : undefined));
  const sending = useAppState((s) => (s.activeTabId ? s.sending[s.activeTabId] === true : false));
  const error = useAppState((s) => (s.activeTabId ? s.sendError[s.activeTabId] : undefined));
  const tests = useAppState((s) => (s.activeTabId ? s.responseScriptTests[s.activeTabId] : undefined));
  if (!tabId) {
    return null;
  }
  return (
    <section className="response-view" aria-label="Response">
      {sending && <p className="response-sending">Sending…</p>}
      {error && (
        <p className="response-error" role="alert">
          {error}
        </p>
      )}
      {response ? (
        <>
          <div className="response-meta">
            <output aria-label="Response status" className={response.status >= 400 ? "status bad" : "status"}>
              {response.status} {response.statusText}
            </output>
            <output aria-label="Response time">{formatDuration(response.latencyMs)}</output>
            <output aria-label="Response size">{formatBytes(response.bodyBytes)}</output>
          </div>
          {response.bodyTruncated && (
            <p className="response-note">
              Showing the first {formatBytes(response.body.length)} of {formatBytes(response.bodyBytes)}.
            </p>
          )}
          <pre className="response-body" aria-label="Response body">
            {response.bodyEncoding === "base64"
              ? `Binary body (${formatBytes(response.bodyBytes)})`
              : response.body.length > SHOWN_CHARS
                ? response.body.slice(0, SHOWN_CHARS)
                : response.body}
          </pre>
        </>
      ) : (
        !sending && !error && <p className="empty">Send the request to see its response.</p>
      )}
      <TestResults tests={tests ?? []} />
    </section>
  );
}
