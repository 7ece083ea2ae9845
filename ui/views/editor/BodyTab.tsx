// The body tab: none, form-data, x-www-form-urlencoded, raw (JSON, XML, Text) with the JSON
// check and Beautify, binary (one file) and GraphQL (query and variables).
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { inDesktopShell, invoke } from "../../bridge";
import type { BodyConfig, FormDataRow, KeyValueRow, RequestRecord } from "../../state/records";
import { useActions } from "../../state/use_store";
import { describeError } from "../../transport";
import { CodeEditor } from "./CodeEditor";
import { FormDataTable } from "./FormDataTable";
import { KeyValueTable } from "./KeyValueTable";
import { fileNameOf } from "./rows";
import { beautifyJson, formatJsonProblem, type JsonProblem } from "./json_body";
import { checkJsonSoon } from "./json_check";

type Mode = BodyConfig["mode"];
const MODES: { mode: Mode; label: string }[] = [
  { mode: "none", label: "none" },
  { mode: "form-data", label: "form-data" },
  { mode: "urlencoded", label: "x-www-form-urlencoded" },
  { mode: "raw", label: "raw" },
  { mode: "binary", label: "binary" },
  { mode: "graphql", label: "GraphQL" },
];
const CHECK_DELAY_MS = 180;

type Language = NonNullable<BodyConfig["rawLanguage"]>;

interface Props {
  draft: RequestRecord;
  patch(fields: Partial<RequestRecord>): void;
  notify(message: string): void;
}

// A radio group: arrows move and wrap, Home/End jump, only the selected option is tabbable.
function BodyModeGroup({ mode, onSelect }: { mode: string; onSelect(mode: Mode): void }) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const current = Math.max(0, MODES.findIndex((m) => m.mode === mode));
  const keyDown = (event: KeyboardEvent) => {
    const moves: Record<string, number> = {
      ArrowRight: (current + 1) % MODES.length,
      ArrowDown: (current + 1) % MODES.length,
      ArrowLeft: (current - 1 + MODES.length) % MODES.length,
      ArrowUp: (current - 1 + MODES.length) % MODES.length,
      Home: 0,
      End: MODES.length - 1,
    };
    const next = moves[event.key];
    if (next === undefined) return;
    event.preventDefault();
    onSelect(MODES[next].mode);
    refs.current[next]?.focus();
  };
  return (
    <div role="radiogroup" aria-label="Body type" className="body-modes" onKeyDown={keyDown}>
      {MODES.map((m, i) => (
        <button
          key={m.mode}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          aria-checked={i === current}
          tabIndex={i === current ? 0 : -1}
          className={i === current ? "selected" : ""}
          onClick={() => onSelect(m.mode)}
        >
          {m.label}
        </button>
      ))}
    </div>
  );
}

function sameProblem(a: JsonProblem | null, b: JsonProblem | null): boolean {
  return a === b || (a !== null && b !== null && a.line === b.line && a.column === b.column && a.message === b.message);
}

// The check runs a little after the last change, so a paste or fast typing parses once.
function useJsonProblem(text: string, active: boolean): JsonProblem | null {
  const [problem, setProblem] = useState<JsonProblem | null>(null);
  useEffect(() => {
    if (!active) {
      setProblem(null);
      return;
    }
    let cancel = () => undefined as void;
    const timer = setTimeout(() => {
      // The same finding keeps the same object, so the tab does not draw again for nothing.
      cancel = checkJsonSoon(text, (next) => setProblem((prev) => (sameProblem(prev, next) ? prev : next)));
    }, CHECK_DELAY_MS);
    return () => {
      clearTimeout(timer);
      cancel();
    };
  }, [text, active]);
  return problem;
}

export function BodyTab({ draft, patch, notify }: Props) {
  const body = draft.body;
  const mode = body.mode;
  const language: Language = body.rawLanguage ?? "json";
  const raw = body.raw ?? "";
  const problem = useJsonProblem(raw, mode === "raw" && language === "json");
  const setBody = (fields: Partial<BodyConfig>) => patch({ body: { ...body, rawLanguage: language, ...fields } });
  const canBeautify = raw.trim() !== "" && (language === "json" || /^[[{]/.test(raw.trim()));

  const beautify = () => {
    const result = beautifyJson(raw);
    if (result === null) {
      notify("Can't beautify — invalid JSON");
    } else if (result !== raw) {
      setBody({ raw: result });
    }
  };

  return (
    <div className="body-tab">
      <div className="body-toolbar">
        <BodyModeGroup mode={mode} onSelect={(next) => setBody({ mode: next })} />
        {mode === "raw" && (
          <>
            <select aria-label="Raw language" value={language} onChange={(e) => setBody({ rawLanguage: e.target.value as Language })}>
              <option value="json">JSON</option>
              <option value="xml">XML</option>
              <option value="text">Text</option>
            </select>
            <button
              type="button"
              className="beautify"
              disabled={!canBeautify}
              title={language === "json" || /^[[{]/.test(raw.trim()) ? "Beautify JSON" : "Beautify is available for raw JSON"}
              onClick={beautify}
            >
              Beautify
            </button>
          </>
        )}
      </div>
      {mode === "none" && <p className="body-empty">This request has no body</p>}
      {mode === "form-data" && (
        <FormDataTable rows={body.formData ?? []} onChange={(rows: FormDataRow[]) => setBody({ formData: rows })} />
      )}
      {mode === "urlencoded" && (
        <KeyValueTable
          rows={body.urlencoded ?? []}
          onChange={(rows: KeyValueRow[]) => setBody({ urlencoded: rows })}
          rowLabel="Field"
          keyPlaceholder="Key"
        />
      )}
      {mode === "binary" && <BinaryBody path={body.binaryPath ?? ""} onChange={(binaryPath) => setBody({ binaryPath })} />}
      {mode === "graphql" && (
        <div className="graphql-body">
          <span className="graphql-label">Query</span>
          <CodeEditor
            value={body.graphqlQuery ?? ""}
            onChange={(text) => setBody({ graphqlQuery: text })}
            language="text"
            ariaLabel="GraphQL query"
          />
          <span className="graphql-label">Variables</span>
          <CodeEditor
            value={body.graphqlVariables ?? ""}
            onChange={(text) => setBody({ graphqlVariables: text })}
            language="json"
            ariaLabel="GraphQL variables"
          />
        </div>
      )}
      {mode === "raw" && (
        <div className="raw-body">
          <CodeEditor
            value={raw}
            onChange={(text) => setBody({ raw: text })}
            language={language}
            ariaLabel="Raw body"
            errorLine={problem?.line ?? null}
          />
          {problem && (
            <p className="json-status" role="status" aria-label="JSON check">
              {formatJsonProblem(problem)}
            </p>
          )}
        </div>
      )}
    </div>
  );
}

// One file sent as it is. The path can be typed (a served page has no file dialog) or chosen.
function BinaryBody({ path, onChange }: { path: string; onChange(path: string): void }) {
  const actions = useActions();
  const desktop = inDesktopShell();
  const choose = async () => {
    try {
      const picked = await invoke<string | string[] | null>("plugin:dialog|open", { multiple: false, directory: false });
      const chosen = Array.isArray(picked) ? picked[0] : picked;
      if (chosen) onChange(chosen);
    } catch (error) {
      actions.toast({ kind: "danger", message: describeError(error) });
    }
  };
  return (
    <div className="binary-body">
      <input type="text" aria-label="File path" placeholder="/path/to/file" value={path} onChange={(e) => onChange(e.target.value)} />
      <button type="button" disabled={!desktop} title={desktop ? "Choose file" : "Choosing a file needs the desktop app"} onClick={() => void choose()}>
        {path ? fileNameOf(path) : "Choose file"}
      </button>
      <p className="body-empty">Sent as it is, with the content type of its extension unless a Content-Type header is set.</p>
    </div>
  );
}
