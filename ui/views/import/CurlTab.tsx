// The cURL tab: a text area parsed by the core as the user types (answers to older text are
// dropped), the preview or the error, then the choice between an unsaved tab and a saved
// request with its environment.
import { useEffect, useRef, useState } from "react";
import type { CurlParseResult } from "../../state/interchange";
import { useActions, useAppState } from "../../state/use_store";
import { describeError } from "../../transport";
import { FOCUS_DELAY_MS } from "./tab_focus";
import { isSubmitChord, parseErrorText, persistChoiceText, previewChips } from "./import_text";
import { ImportChoiceDialog } from "./ImportChoiceDialog";

export const PARSE_DEBOUNCE_MS = 120;

const PLACEHOLDER = 'curl https://api.example.com/v1/users \\\n  -H "Accept: application/json"';
const TIP = "Tip: in Chrome DevTools → Network → right-click a call → Copy → Copy as cURL.";

interface Props {
  busy: boolean;
  setBusy(busy: boolean): void;
  choiceOpen: boolean;
  setChoiceOpen(open: boolean): void;
}

export function CurlTab({ busy, setBusy, choiceOpen, setChoiceOpen }: Props) {
  const actions = useActions();
  const targetName = useAppState((s) => (s.collections.find((c) => c.id === s.activeCollectionId) ?? s.collections[0])?.name ?? null);
  const [text, setText] = useState("");
  const [parsed, setParsed] = useState<{ text: string; result: CurlParseResult } | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const generation = useRef(0);

  useEffect(() => {
    const timer = setTimeout(() => area.current?.focus(), FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    const mine = ++generation.current;
    if (text.trim() === "") {
      setParsed(null);
      return;
    }
    const timer = setTimeout(() => {
      actions
        .parseCurl(text)
        .then((result) => {
          if (generation.current === mine) {
            setParsed({ text, result });
          }
        })
        .catch((error: unknown) => console.warn("zephra: cURL preview failed:", describeError(error)));
    }, PARSE_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text, actions]);

  const current = parsed && parsed.text === text ? parsed.result : null;
  const ready = !!current?.ok && !busy;
  const error = current ? parseErrorText(current) : null;

  const choose = async (persist: boolean) => {
    setBusy(true);
    try {
      const result = await actions.importCurl(text, { persist });
      if (!result.ok) {
        // The text no longer parses the way the preview said: show why.
        setChoiceOpen(false);
        setParsed({ text, result });
      }
    } catch (failure) {
      actions.toast({ kind: "danger", message: describeError(failure) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="import-curl">
      <label className="import-label" htmlFor="import-curl-text">
        cURL command
      </label>
      <textarea
        id="import-curl-text"
        ref={area}
        className="import-curl-text"
        aria-label="cURL command"
        aria-invalid={error !== null}
        aria-describedby={error !== null ? "import-curl-error" : undefined}
        spellCheck={false}
        autoCapitalize="off"
        autoCorrect="off"
        placeholder={PLACEHOLDER}
        value={text}
        disabled={busy}
        data-valid={current ? String(current.ok) : undefined}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (isSubmitChord(e.nativeEvent)) {
            e.preventDefault();
            if (ready) {
              setChoiceOpen(true);
            }
          }
        }}
      />
      {text.trim() === "" && <p className="import-tip">{TIP}</p>}
      {error !== null && (
        <p role="alert" id="import-curl-error" className="import-error">
          {error}
        </p>
      )}
      {current?.ok && (
        <section className="import-preview" aria-label="Parsed request">
          <h3>Parsed request</h3>
          <p className="import-preview-line">
            <span className={`import-method method-${current.build.preview.method.toLowerCase()}`}>{current.build.preview.method}</span>
            <code className="import-preview-url">{current.build.preview.url}</code>
          </p>
          <ul className="import-chips" aria-label="Request details">
            {previewChips(current.build.preview).map((chip, i) => (
              <li key={i}>{chip}</li>
            ))}
          </ul>
          {current.build.preview.warnings.map((warning, i) => (
            <p key={i} role="note" className="import-warning">
              {warning}
            </p>
          ))}
        </section>
      )}
      <div className="import-actions">
        <button type="button" className="primary" disabled={!ready} onClick={() => setChoiceOpen(true)}>
          Import cURL
        </button>
      </div>
      {choiceOpen && (
        <ImportChoiceDialog
          busy={busy}
          persistText={persistChoiceText(targetName)}
          onCancel={() => !busy && setChoiceOpen(false)}
          onChoose={(persist) => void choose(persist)}
        />
      )}
    </div>
  );
}
