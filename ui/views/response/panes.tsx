import { memo, useEffect, useMemo, useRef, useState } from "react";
import { highlightJson, highlightMarkup, intoBlocks, type Token } from "./highlight";
import { JsonTree, type Json } from "./JsonTree";
import type { ResponseRecord } from "../../state/records";
import {
  COPIED_FEEDBACK_MS,
  FORMAT_LIMIT_CHARS,
  JSON_TREE_LIMIT_CHARS,
  capRaw,
  formatBody,
  groupHeaders,
  isMarkup,
  prettyJsonOf,
  startsLikeJson,
  utf8ToBase64,
  withColorScheme,
} from "./format";

function parseJson(text: string): { ok: true; value: Json } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text) as Json };
  } catch {
    return { ok: false };
  }
}

// What the body panes show: the whole (or display-capped) body, the in-memory preview of a
// truncated body, or the spill view's text read back from the file.
export type BodyView = { text: string; mode: "whole" | "truncated" | "spill" };

export function PrettyPane({ view, contentType }: { view: BodyView; contentType: string }) {
  const formatted = useMemo(() => formatBody(view.text, contentType), [view.text, contentType]);
  const tooLarge = view.mode === "whole" && view.text.length > FORMAT_LIMIT_CHARS;
  return (
    <>
      {tooLarge && (
        <p className="response-note">Syntax highlighting and pretty-print are off for this size. Copy and Save include the full body.</p>
      )}
      {tooLarge || view.mode !== "whole" ? (
        <pre className="response-body" aria-label="Response body">
          {formatted}
        </pre>
      ) : (
        <Highlighted text={formatted} language={languageOf(view.text, contentType)} />
      )}
    </>
  );
}

// JSON wins when the type says so or the text looks like it (a body that pretty-prints
// starts with a bracket too); then markup; else plain text.
function languageOf(original: string, contentType: string): "json" | "markup" | "plain" {
  if (contentType.toLowerCase().includes("json") || startsLikeJson(original)) return "json";
  return isMarkup(original, contentType) ? "markup" : "plain";
}

// Each block of 200 lines is its own memoised element: a change elsewhere does not re-render
// it, and the browser lays out small pieces.
const Block = memo(function Block({ tokens }: { tokens: Token[] }) {
  return (
    <span className="hl-block">
      {tokens.map((t, i) => (t.cls ? <span key={i} className={t.cls}>{t.text}</span> : t.text))}
    </span>
  );
});

function Highlighted({ text, language }: { text: string; language: "json" | "markup" | "plain" }) {
  const blocks = useMemo(() => {
    const tokens = language === "json" ? highlightJson(text) : language === "markup" ? highlightMarkup(text) : [{ cls: "", text }];
    return intoBlocks(tokens);
  }, [text, language]);
  const numbers = useMemo(() => {
    const count = text.split("\n").length;
    return Array.from({ length: count }, (_, i) => i + 1).join("\n");
  }, [text]);
  return (
    <div className="response-code">
      <pre className="response-gutter" aria-hidden="true">
        {numbers}
      </pre>
      <pre className={`response-body hl-${language}`} aria-label="Response body">
        {blocks.map((tokens, i) => (
          <Block key={i} tokens={tokens} />
        ))}
      </pre>
    </div>
  );
}

export function RawPane({ view, contentType }: { view: BodyView; contentType: string }) {
  const text = useMemo(() => {
    const formatted = formatBody(view.text, contentType);
    // The spill view is already cut to two ranges; capping it again would hide its middle line.
    return view.mode === "spill" ? formatted : capRaw(formatted);
  }, [view.text, view.mode, contentType]);
  return (
    <pre className="response-body raw" aria-label="Response body">
      {text}
    </pre>
  );
}

export function PreviewPane({ view, response, theme }: { view: BodyView; response: ResponseRecord; theme: string }) {
  const type = response.contentType.toLowerCase();
  if (view.mode === "spill") {
    return <p className="response-note">Preview is not available for very large responses. Use Pretty or Raw, or Copy / Save for the full file.</p>;
  }
  if (type.includes("image/") && response.bodyTruncated) {
    return <p className="response-note">Image preview is available after you load the full response.</p>;
  }
  if (type.includes("image/")) {
    const base64 = response.bodyEncoding === "base64" ? response.body : utf8ToBase64(response.body);
    return <img className="response-image" alt="Response image" src={`data:${response.contentType};base64,${base64}`} />;
  }
  const json = type.includes("json") || startsLikeJson(view.text) || prettyJsonOf(view.text) !== null;
  if (json) {
    if (view.mode === "truncated" || view.text.length > JSON_TREE_LIMIT_CHARS) {
      return (
        <>
          {view.text.length > JSON_TREE_LIMIT_CHARS && <p className="response-note">JSON tree preview is off above 512.0 KB — use Raw or Pretty.</p>}
          <PrettyPane view={view} contentType={response.contentType} />
        </>
      );
    }
    const parsed = parseJson(view.text);
    return parsed.ok ? <JsonTree value={parsed.value} /> : <PrettyPane view={view} contentType={response.contentType} />;
  }
  if (type.includes("html") || view.text.trimStart().startsWith("<")) {
    return (
      <iframe
        className="response-preview-frame"
        title="Response preview"
        sandbox=""
        srcDoc={withColorScheme(view.text, theme)}
        style={{ colorScheme: theme }}
      />
    );
  }
  return <PrettyPane view={view} contentType={response.contentType} />;
}

export function HeadersPane({ headers, onCopyFailed }: { headers: [string, string][]; onCopyFailed: () => void }) {
  if (headers.length === 0) {
    return <p className="response-note">No response headers</p>;
  }
  return (
    <div className="response-headers" aria-label="Response headers">
      {groupHeaders(headers).map(({ group, rows }) => (
        <section key={group} aria-label={`${group} headers`}>
          <h4>{group}</h4>
          <table>
            <tbody>
              {rows.map(([name, value], index) => (
                <HeaderRow key={index} name={name} value={value} onCopyFailed={onCopyFailed} />
              ))}
            </tbody>
          </table>
        </section>
      ))}
    </div>
  );
}

function HeaderRow({ name, value, onCopyFailed }: { name: string; value: string; onCopyFailed: () => void }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error("no clipboard");
      await navigator.clipboard.writeText(value);
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_FEEDBACK_MS);
    } catch {
      onCopyFailed();
    }
  };
  return (
    <tr>
      <th scope="row">{name}</th>
      <td>{value}</td>
      <td>
        <button type="button" aria-label={`${copied ? "Copied" : "Copy value"} of ${name}`} title={copied ? "Copied" : "Copy value"} onClick={() => void copy()}>
          {copied ? "Copied" : "Copy value"}
        </button>
      </td>
    </tr>
  );
}
