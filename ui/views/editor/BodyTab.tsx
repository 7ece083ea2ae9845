// The body tab: none, form-data or raw (JSON, XML, Text) with the JSON check and Beautify.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { BodyConfig, FormDataRow, RequestRecord } from "../../state/records";
import { CodeEditor } from "./CodeEditor";
import { FormDataTable } from "./FormDataTable";
import { beautifyJson, formatJsonProblem, type JsonProblem } from "./json_body";
import { checkJsonSoon } from "./json_check";

const MODES: { mode: "none" | "form-data" | "raw"; label: string }[] = [
  { mode: "none", label: "none" },
  { mode: "form-data", label: "form-data" },
  { mode: "raw", label: "raw" },
];
const CHECK_DELAY_MS = 180;

type Language = NonNullable<BodyConfig["rawLanguage"]>;

interface Props {
  draft: RequestRecord;
  patch(fields: Partial<RequestRecord>): void;
  notify(message: string): void;
}

// A radio group: arrows move and wrap, Home/End jump, only the selected option is tabbable.
function BodyModeGroup({ mode, onSelect }: { mode: string; onSelect(mode: "none" | "form-data" | "raw"): void }) {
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
  const mode = body.mode === "urlencoded" ? "form-data" : body.mode;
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
