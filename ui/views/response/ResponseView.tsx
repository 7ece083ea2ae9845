import "./ResponseView.css";
import { useCallback, useContext, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ResponsePane } from "../../state/app_state";
import type { ConsoleLine, ResponseRecord, TestResult } from "../../state/records";
import type { Store } from "../../state/store";
import { inDesktopShell } from "../../bridge";
import { AppContext, useActions, useAppState } from "../../state/use_store";
import { modHeld, modLabel } from "../frame/platform";
import { useCopiedFlag } from "../use_copied_flag";
import { errorCardFor, formatResponseTime, formatSize, spillRanges, statusClass, displayText } from "./format";
import {
  SPILL_PAGE_BYTES,
  readSpillAsBlob,
  readSpillView,
  readWholeSpill,
  spillPageCount,
  stepSpill,
  tooLargeToCopy,
  type SpillPosition,
} from "./spill";
import { findMatches, rangesFor, renderedText, showHighlights } from "./find";
import { HeadersPane, PreviewPane, PrettyPane, RawPane, type BodyView } from "./panes";
import { TestResults } from "./TestResults";
import { ConsolePane } from "./ConsolePane";
import { Icon } from "../icons";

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


function useStore(): Store {
  const app = useContext(AppContext);
  if (!app) {
    throw new Error("no store: render inside <AppContext.Provider>");
  }
  return app.store;
}

type SpillState = {
  key: string;
  reading: boolean;
  text: string | null;
  position: SpillPosition;
  // Only a file too large to read whole can be paged through.
  pageable: boolean;
};

// Reads the spill file back for the expanded view: whole when small, else its two ends, and
// then whichever page the user moves to. A failed read leaves `text` null and the in-memory
// preview is shown instead.
function useSpillText(
  store: Store,
  tabId: string | null,
  response: ResponseRecord | undefined,
  wanted: boolean,
): [SpillState | null, (position: SpillPosition) => void] {
  const key = wanted && response?.bodySpillPath ? `${tabId}\u0000${response.bodySpillPath}` : "";
  const [position, setPosition] = useState<{ key: string; at: SpillPosition }>({ key: "", at: { kind: "ends" } });
  const at = position.key === key ? position.at : ENDS;
  const atKey = at.kind === "ends" ? "ends" : `page ${at.index}`;
  const [state, setState] = useState<SpillState | null>(null);
  useEffect(() => {
    if (!key || !response?.bodySpillPath) {
      setState(null);
      return;
    }
    let live = true;
    const pageable = spillRanges(response.bodyBytes).length > 0;
    setState({ key, reading: true, text: null, position: at, pageable });
    const spill = {
      spillPath: response.bodySpillPath,
      contentType: response.contentType,
      textual: response.bodyEncoding !== "base64",
      bodyBytes: response.bodyBytes,
    };
    readSpillView(store.deps.invoke, spill, at).then(
      (text) => live && setState({ key, reading: false, text, position: at, pageable }),
      (error) => {
        console.warn("zephra: spill file not read:", error);
        if (live) setState({ key, reading: false, text: null, position: at, pageable });
      },
    );
    return () => {
      live = false;
    };
    // The key names the file; the response object itself may be re-created with the same file.
  }, [key, atKey]);
  const go = useCallback((next: SpillPosition) => setPosition({ key, at: next }), [key]);
  return [state && state.key === key ? state : null, go];
}

const ENDS: SpillPosition = { kind: "ends" };

function useElapsed(startedAt: number | undefined, active: boolean): string {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, [active]);
  const seconds = Math.max(0, (now - (startedAt ?? now)) / 1000);
  return `${seconds.toFixed(1)} s`;
}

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

  const [findOpen, setFindOpen] = useState(false);
  const findInput = useRef<HTMLInputElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const openFind = () => {
    setFindOpen(true);
    // The bar may not be rendered yet; focus once it is.
    setTimeout(() => findInput.current?.focus(), 0);
  };
  const findAvailable = Boolean(response) && !sending;
  useEffect(() => {
    if (!findAvailable) return;
    const onKey = (event: KeyboardEvent) => {
      const mod = modHeld(event);
      if (mod && !event.altKey && event.key.toLowerCase() === "f") {
        event.preventDefault();
        openFind();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [findAvailable]);

  const spillWanted = Boolean(response?.bodyTruncated && expanded && response.bodySpillPath);
  const [spill, goToSpill] = useSpillText(store, tabId, response, spillWanted);
  // Find in a spilled body pages to each match: the body is expanded first, then the page of
  // the match is read once the spill view exists.
  const [pendingPage, setPendingPage] = useState<number | null>(null);
  useEffect(() => {
    if (spillWanted && pendingPage !== null) {
      goToSpill({ kind: "page", index: pendingPage });
      setPendingPage(null);
    }
  }, [spillWanted, pendingPage, goToSpill]);
  const spillPath = response?.bodyTruncated ? response.bodySpillPath : undefined;
  const showSpillMatch = useCallback(
    (offset: number) => {
      if (!tabId) return;
      if (!expanded) actions.expandResponseBody(tabId);
      setPendingPage(Math.floor(offset / SPILL_PAGE_BYTES));
    },
    [tabId, expanded, actions],
  );

  // A new failing set of results brings the tests pane forward once; a user who then moves
  // to another pane stays there until the results change.
  const lastSeenTests = useRef<string | null>(null);
  useEffect(() => {
    if (!tabId) return;
    const seen = `${tabId}\u0000${JSON.stringify(tests.map((t) => [t.name, t.passed]))}`;
    if (seen === lastSeenTests.current) return;
    lastSeenTests.current = seen;
    if (tests.some((t) => !t.passed)) {
      actions.setResponsePane("tests");
    }
  }, [tabId, tests, actions]);

  if (!tabId) {
    return null;
  }

  const failed = tests.filter((t) => !t.passed).length;
  const hasBody = Boolean(response && response.body.length > 0);

  const copy = async () => {
    if (!response) return;
    try {
      let text = response.body;
      if (response.bodyTruncated && response.bodySpillPath) {
        if (tooLargeToCopy(response.bodyBytes)) {
          actions.toast({ kind: "info", message: `The response is too large to copy (${formatSize(response.bodyBytes)}); save it to a file instead` });
          return;
        }
        text = await readWholeSpill(store.deps.invoke, { spillPath: response.bodySpillPath, contentType: response.contentType });
      }
      if (!navigator.clipboard) throw new Error("no clipboard");
      await navigator.clipboard.writeText(text);
      flagCopied();
    } catch {
      actions.toast({ kind: "danger", message: "Could not copy response" });
    }
  };

  const save = async () => {
    if (!response) return;
    const spillPath = response.bodyTruncated ? response.bodySpillPath : undefined;
    try {
      // Only the desktop shell has a save dialog; a served page offers a download instead.
      if (inDesktopShell()) {
        const path = await store.deps.invoke<string | null>("plugin:dialog|save", { defaultPath: "response.txt" });
        if (!path) return;
        if (spillPath) {
          await store.deps.invoke("write_response_spill_to_file", { spillPath, destPath: path });
        } else {
          await store.deps.invoke("write_text_file", { path, contents: response.body });
        }
        return;
      }
      // A spilled body goes to the download piece by piece, whatever its size.
      downloadBlob(spillPath ? await readSpillAsBlob(store.deps.invoke, spillPath, response.bodyBytes) : new Blob([response.body], { type: "text/plain" }));
    } catch (failure) {
      actions.toast({ kind: "danger", message: `Could not save response: ${String(failure)}` });
    }
  };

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

type FindBarProps = {
  inputRef: React.RefObject<HTMLInputElement | null>;
  target: React.RefObject<HTMLDivElement | null>;
  searchable: boolean;
  version: unknown[];
  onClose: () => void;
  // A spilled body: the core searches the whole file and the bar pages to each match.
  spillPath?: string;
  onSpillMatch?: (offset: number) => void;
};

type WholeBodyMatches = { key: string; total: number; offsets: number[]; at: number };
const WHOLE_FIND_DELAY_MS = 200;
const WHOLE_FIND_MAX_OFFSETS = 10000;

function FindBar({ inputRef, target, searchable, version, onClose, spillPath, onSpillMatch }: FindBarProps) {
  const store = useStore();
  const [query, setQuery] = useState("");
  const [ranges, setRanges] = useState<Range[]>([]);
  const [current, setCurrent] = useState(0);
  const [whole, setWhole] = useState<WholeBodyMatches | null>(null);
  const wholeKey = spillPath && searchable && query.trim() ? `${spillPath}\u0000${query}` : "";
  const wholeNow = whole && whole.key === wholeKey ? whole : null;

  // The whole file is searched by the core a moment after the last keystroke.
  useEffect(() => {
    if (!wholeKey || !spillPath) {
      setWhole(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      store.deps
        .invoke<{ total: number; offsets: number[] }>("find_in_response_spill", { spillPath, query, maxMatches: WHOLE_FIND_MAX_OFFSETS })
        .then(
          (found) => {
            if (!live) return;
            setWhole({ key: wholeKey, total: found.total, offsets: found.offsets, at: 0 });
            if (found.offsets.length > 0) onSpillMatch?.(found.offsets[0]);
          },
          (error) => console.warn("zephra: find in the spill file failed:", error),
        );
    }, WHOLE_FIND_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [wholeKey]);

  const search = () => {
    const root = target.current;
    return root && searchable && query.trim() ? rangesFor(root, findMatches(renderedText(root), query)) : [];
  };
  // A new query, pane or body starts again at the first match.
  useLayoutEffect(() => {
    setRanges(search());
    setCurrent(0);
  }, [query, searchable, ...version]);

  // The body's nodes also change under the same text (a block highlighted once it nears the
  // screen, a tree node opened): the ranges are taken again and the current match stays.
  const [domChanges, setDomChanges] = useState(0);
  useEffect(() => {
    const root = target.current;
    if (!root || typeof MutationObserver === "undefined") return;
    let pending: ReturnType<typeof setTimeout> | null = null;
    const observer = new MutationObserver(() => {
      pending ??= setTimeout(() => {
        pending = null;
        setDomChanges((n) => n + 1);
      }, 50);
    });
    observer.observe(root, { childList: true, subtree: true, characterData: true });
    return () => {
      observer.disconnect();
      if (pending) clearTimeout(pending);
    };
  }, [target]);
  useLayoutEffect(() => {
    if (domChanges === 0) return;
    const found = search();
    setRanges(found);
    setCurrent((at) => Math.min(at, Math.max(0, found.length - 1)));
  }, [domChanges]);

  // On a page of the spilled body the current match is the one at the whole-body match's
  // place among the matches of that page.
  useLayoutEffect(() => {
    if (!wholeNow || wholeNow.offsets.length === 0 || ranges.length === 0) return;
    const offset = wholeNow.offsets[wholeNow.at];
    const pageStart = Math.floor(offset / SPILL_PAGE_BYTES) * SPILL_PAGE_BYTES;
    const ordinal = wholeNow.offsets.filter((o) => o >= pageStart && o < offset).length;
    setCurrent(Math.min(ordinal, ranges.length - 1));
  }, [ranges, wholeNow?.at, wholeNow?.key]);

  useEffect(() => {
    const active = ranges[current] ?? null;
    showHighlights(ranges, active);
    const view = target.current?.closest(".response-view");
    if (!active || !view || typeof active.getBoundingClientRect !== "function") return;
    // Blocks off screen are laid out only once they near it, so the first measure may be off by
    // the difference; it is measured again on the next frames until the match stays in view.
    let frame = 0;
    let tries = 0;
    const bring = () => {
      if (bringIntoView(view, active) && ++tries < 4 && typeof requestAnimationFrame === "function") {
        frame = requestAnimationFrame(bring);
      }
    };
    bring();
    return () => {
      if (frame && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
    };
  }, [ranges, current, target]);
  useEffect(() => () => showHighlights([], null), []);

  const step = (by: number) => {
    if (wholeNow) {
      const count = wholeNow.offsets.length;
      if (count === 0) return;
      const at = (wholeNow.at + by + count) % count;
      setWhole({ ...wholeNow, at });
      onSpillMatch?.(wholeNow.offsets[at]);
      return;
    }
    if (ranges.length > 0) setCurrent((current + by + ranges.length) % ranges.length);
  };
  const counter = !query.trim()
    ? ""
    : wholeNow
      ? wholeNow.total === 0
        ? "No matches"
        : `${wholeNow.at + 1} of ${wholeNow.total}`
      : ranges.length === 0
        ? "No matches"
        : `${current + 1} of ${ranges.length}`;
  return (
    <div className="response-find" role="search">
      <input
        ref={inputRef}
        type="search"
        aria-label="Find in response"
        placeholder="Find in response"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            step(e.shiftKey ? -1 : 1);
          } else if (e.key === "Escape") {
            e.preventDefault();
            setQuery("");
            onClose();
          }
        }}
      />
      <output aria-label="Find matches">{counter}</output>
      <button type="button" aria-label="Previous match (Shift+Enter)" title="Previous match (Shift+Enter)" onClick={() => step(-1)}>
        <Icon name="arrow-up" />
      </button>
      <button type="button" aria-label="Next match (Enter)" title="Next match (Enter)" onClick={() => step(1)}>
        <Icon name="arrow-down" />
      </button>
    </div>
  );
}

// Scrolls the pane so that the range sits in the middle of what is visible below the head (the
// status line and the find bar). True when it had to scroll.
function bringIntoView(view: Element, range: Range): boolean {
  const box = range.getBoundingClientRect();
  const frame = view.getBoundingClientRect();
  const headBottom = view.querySelector(".response-head")?.getBoundingClientRect().bottom ?? frame.top;
  const top = Math.max(frame.top, headBottom);
  if (box.top >= top && box.bottom <= frame.bottom) return false;
  view.scrollTop += box.top - top - (frame.bottom - top) / 2;
  return true;
}

function downloadBlob(blob: Blob) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = "response.txt";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

type PaneBodyProps = {
  pane: ResponsePane;
  response: ResponseRecord;
  expanded: boolean;
  loadingFull: boolean;
  spill: SpillState | null;
  onSpillMove: (position: SpillPosition) => void;
  theme: string;
  tests: TestResult[];
  consoleLines: ConsoleLine[];
  onExpand: () => void;
  onOpenScript: () => void;
  onCopyFailed: () => void;
};

function PaneBody(props: PaneBodyProps) {
  const { pane, response, expanded, loadingFull, spill } = props;
  if (pane === "headers") {
    return <HeadersPane headers={response.headers} onCopyFailed={props.onCopyFailed} />;
  }
  if (pane === "tests") {
    return <TestResults tests={props.tests} onOpenScript={props.onOpenScript} />;
  }
  if (pane === "console") {
    return <ConsolePane lines={props.consoleLines} />;
  }
  const size = formatSize(response.bodyBytes);
  if (loadingFull) {
    return <p className="response-note">Loading full response ({size})…</p>;
  }
  let view: BodyView;
  let banner: React.ReactNode = null;
  if (response.bodyTruncated && !expanded) {
    view = { text: response.body, mode: "truncated" };
    banner = (
      <button type="button" className="response-expand" onClick={props.onExpand}>
        Response is {size}. Showing a truncated view — show full response
      </button>
    );
  } else if (spill) {
    // Paging belongs to the text panes: Preview never shows a spilled body.
    const pager = spill.pageable && pane !== "preview" && (
      <SpillPager position={spill.position} bodyBytes={response.bodyBytes} disabled={spill.reading} onMove={props.onSpillMove} />
    );
    if (spill.reading) {
      return (
        <>
          <p className="response-note">Preparing {size} response view…</p>
          {pager}
          {pane !== "preview" && <p className="response-note">Reading from saved response…</p>}
        </>
      );
    }
    if (spill.text === null) {
      view = { text: response.body, mode: "truncated" };
    } else {
      view = { text: spill.text, mode: "spill" };
      const part = spill.position.kind === "page" ? spill.position.index + 1 : 0;
      banner = (
        <>
          <p className="response-banner">
            {part === 0
              ? `Full response (${size}) — viewer shows the start and end only. Copy and Save include the entire file.`
              : `Full response (${size}) — viewer shows part ${part} of ${spillPageCount(response.bodyBytes)}. Copy and Save include the entire file.`}
          </p>
          {pager}
        </>
      );
    }
  } else {
    view = { text: displayText(response.body, response.bodyBytes, response.bodyTruncated), mode: "whole" };
  }
  return (
    <>
      {banner}
      {pane === "pretty" && <PrettyPane view={view} contentType={response.contentType} />}
      {pane === "raw" && <RawPane view={view} contentType={response.contentType} />}
      {pane === "preview" && <PreviewPane view={view} response={response} theme={props.theme} />}
    </>
  );
}

// Moves the spill view through a file too large to show whole: one page of the file at a time,
// or back to its two ends.
function SpillPager(props: { position: SpillPosition; bodyBytes: number; disabled: boolean; onMove: (p: SpillPosition) => void }) {
  const { position, bodyBytes, disabled, onMove } = props;
  const previous = stepSpill(position, -1, bodyBytes);
  const next = stepSpill(position, 1, bodyBytes);
  const count = spillPageCount(bodyBytes);
  return (
    <div className="response-spill-pager" role="group" aria-label="Browse the saved response">
      <button type="button" disabled={disabled || !previous} onClick={() => previous && onMove(previous)}>
        Previous part
      </button>
      <output aria-label="Shown part">{position.kind === "ends" ? "Start and end" : `Part ${position.index + 1} of ${count}`}</output>
      <button type="button" disabled={disabled || !next} onClick={() => next && onMove(next)}>
        Next part
      </button>
      <button type="button" disabled={disabled || position.kind === "ends"} onClick={() => onMove(ENDS)}>
        Start and end
      </button>
    </div>
  );
}

export function ErrorCard({ error, code }: { error: string; code: string | undefined }) {
  const card = errorCardFor(error, code);
  return (
    <div className="response-error-card" role="alert">
      <p className="title">{card.title}</p>
      {card.detail && <p className="detail">{card.detail}</p>}
      <p className="hint">{card.hint}</p>
    </div>
  );
}

function ErrorLine({ error, code }: { error: string; code: string | undefined }) {
  const card = errorCardFor(error, code);
  return (
    <p className="response-error-line" role="alert">
      {card.title}
      {card.detail ? `: ${card.detail}` : ""} — {card.hint}
    </p>
  );
}
