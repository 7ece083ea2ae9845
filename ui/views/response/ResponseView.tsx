// The response of the active tab: the pane buttons, status line, Copy/Save/Find, and the body
// area. The parts live beside this file: the body per pane (PaneBody, SpillPager), find
// (FindBar), error cards (ErrorCard), Copy and Save (response_actions), and the hooks for the
// spill file (use_spill_text), the send timer (use_elapsed), the find shortcut
// (use_find_shortcut), paging to a find match (use_spill_match) and bringing failing tests
// forward (use_failing_tests_pane).
import "./ResponseView.css";
import { useRef } from "react";
import type { ResponsePane } from "../../state/app_state";
import type { ConsoleLine, TestResult } from "../../state/records";
import { useActions, useAppState } from "../../state/use_store";
import { modLabel } from "../frame/platform";
import { useCopiedFlag } from "../use_copied_flag";
import { formatResponseTime, formatSize, statusClass } from "./format";
import { ErrorCard, ErrorLine } from "./ErrorCard";
import { FindBar } from "./FindBar";
import { PaneBody } from "./PaneBody";
import { copyResponse, saveResponse } from "./response_actions";
import { useElapsed } from "./use_elapsed";
import { useFailingTestsPane } from "./use_failing_tests_pane";
import { useFindShortcut } from "./use_find_shortcut";
import { ENDS, useSpillText } from "./use_spill_text";
import { useSpillMatch } from "./use_spill_match";
import { useStore } from "./use_store_handle";

export { ErrorCard } from "./ErrorCard";

const PANES: [ResponsePane, string][] = [
  ["pretty", "Pretty"],
  ["raw", "Raw"],
  ["preview", "Preview"],
  ["headers", "Headers"],
  ["tests", "Test results"],
  ["console", "Console"],
];

const NO_TESTS: TestResult[] = [];
const NO_LINES: ConsoleLine[] = [];

export function ResponseView() {
  const store = useStore();
  const actions = useActions();
  const tabId = useAppState((s) => s.activeTabId);
  const response = useAppState((s) => (s.activeTabId ? s.responses[s.activeTabId] : undefined));
  const sending = useAppState((s) => (s.activeTabId ? s.sending[s.activeTabId] === true : false));
  const startedAt = useAppState((s) => (s.activeTabId ? s.sendStartedAt[s.activeTabId] : undefined));
  const error = useAppState((s) => (s.activeTabId ? s.sendError[s.activeTabId] : undefined));
  const errorCode = useAppState((s) => (s.activeTabId ? s.sendErrorCode[s.activeTabId] : undefined));
  const cancelled = useAppState((s) => (s.activeTabId ? s.sendCancelled[s.activeTabId] === true : false));
  const tests = useAppState((s) => (s.activeTabId ? s.responseScriptTests[s.activeTabId] : undefined)) ?? NO_TESTS;
  const consoleLines = useAppState((s) => (s.activeTabId ? s.responseConsole[s.activeTabId] : undefined)) ?? NO_LINES;
  const expanded = useAppState((s) => (s.activeTabId ? s.showFullResponse[s.activeTabId] === true : false));
  const loadingFull = useAppState((s) => (s.activeTabId ? s.loadingFullResponse[s.activeTabId] === true : false));
  const pane = useAppState((s) => s.responsePane);
  const theme = useAppState((s) => s.theme);
  const elapsed = useElapsed(startedAt, sending);
  const [copied, flagCopied] = useCopiedFlag(response);

  const bodyRef = useRef<HTMLDivElement>(null);
  const findAvailable = Boolean(response) && !sending;
  const { findOpen, setFindOpen, findInput, openFind } = useFindShortcut(findAvailable);

  const spillWanted = Boolean(response?.bodyTruncated && expanded && response.bodySpillPath);
  const [spill, goToSpill] = useSpillText(store, tabId, response, spillWanted);
  const spillPath = response?.bodyTruncated ? response.bodySpillPath : undefined;
  const showSpillMatch = useSpillMatch({ actions, tabId, expanded, spillWanted, goToSpill });
  useFailingTestsPane(actions, tabId, tests);

  if (!tabId) {
    return null;
  }

  const failed = tests.filter((t) => !t.passed).length;
  const hasBody = Boolean(response && response.body.length > 0);

  const copy = () => copyResponse({ store, actions, response, flagCopied });
  const save = () => saveResponse({ store, actions, response });

  return (
    <section className="response-view" aria-label="Response">
      {/* The status line and the find bar stay at the top while the body scrolls under them. */}
      <div className="response-head">
      <div className="response-bar">
        {/* Toggle buttons, not tabs: the request tab strip owns the page's tab role. */}
        <div role="group" aria-label="Response views" className="response-panes">
          {PANES.map(([id, label]) => (
            <button
              key={id}
              type="button"
              aria-pressed={pane === id}
              aria-label={id === "tests" && tests.length > 0 ? `${label}, ${failed > 0 ? `${failed} failed` : `${tests.length} passed`}` : undefined}
              disabled={sending}
              className={pane === id ? "active" : ""}
              onClick={() => actions.setResponsePane(id)}
            >
              {label}
              {id === "tests" && tests.length > 0 && (
                <span className={`badge ${failed > 0 ? "danger" : "success"}`}>
                  {failed > 0 ? `${failed} failed` : `${tests.length} passed`}
                </span>
              )}
              {id === "console" && consoleLines.length > 0 && <span className="badge">{consoleLines.length}</span>}
            </button>
          ))}
        </div>
        {response && (
          <div className="response-meta">
            <output aria-label="Response status" className={`status status-${statusClass(response.status)}`}>
              {response.status} {response.statusText}
            </output>
            <output aria-label="Response time">{formatResponseTime(response.latencyMs, response.totalMs)}</output>
            <output aria-label="Response size">{formatSize(response.bodyBytes)}</output>
          </div>
        )}
        <div className="response-actions">
          <button
            type="button"
            aria-label={`Find in response (${modLabel()}F)`}
            title={`Find in response (${modLabel()}F)`}
            disabled={!findAvailable}
            onClick={openFind}
          >
            Find
          </button>
          <button
            type="button"
            aria-label={!hasBody ? "No response body to copy" : copied ? "Copied" : "Copy response"}
            title={!hasBody ? "No response body to copy" : copied ? "Copied" : "Copy response"}
            disabled={sending || !hasBody}
            onClick={() => void copy()}
          >
            {copied ? "Copied" : "Copy"}
          </button>
          <button type="button" aria-label="Save to file" title="Save to file" disabled={sending || !response} onClick={() => void save()}>
            Save
          </button>
        </div>
      </div>
      {findOpen && findAvailable && (
        <FindBar
          inputRef={findInput}
          target={bodyRef}
          searchable={pane !== "headers" && pane !== "tests"}
          version={[response, pane, expanded, loadingFull, spill]}
          onClose={() => setFindOpen(false)}
          spillPath={spillPath}
          onSpillMatch={showSpillMatch}
        />
      )}
      </div>
      {!sending && cancelled && (
        <p className="response-cancelled" role="status" aria-label="Send state">
          Request cancelled
        </p>
      )}
      <div className="response-body-area" ref={bodyRef}>
        {sending ? (
          <div className="response-sending" role="status" aria-label="Sending">
            <span className="spinner" aria-hidden="true" />
            <span>Working…</span>
            <span className="elapsed">{elapsed}</span>
          </div>
        ) : !response ? (
          error ? (
            <ErrorCard error={error} code={errorCode} />
          ) : (
            <div className="response-empty">
              <p>The response status, body and headers will appear here</p>
              <p>Click Send or press {modLabel()}↵ to send the request</p>
            </div>
          )
        ) : (
          <>
            <PaneBody
              pane={pane}
              response={response}
              expanded={expanded}
              loadingFull={loadingFull}
              spill={spillWanted ? spill ?? { key: "", reading: true, text: null, position: ENDS, pageable: false } : null}
              onSpillMove={goToSpill}
              theme={theme}
              tests={tests}
              consoleLines={consoleLines}
              onExpand={() => actions.expandResponseBody(tabId)}
              onOpenScript={() => {
                actions.setEditorTab("scripts");
                actions.setScriptTab("post-response");
              }}
              onCopyFailed={() => actions.toast({ kind: "danger", message: "Could not copy header value" })}
            />
            {error && <ErrorLine error={error} code={errorCode} />}
          </>
        )}
      </div>
    </section>
  );
}
