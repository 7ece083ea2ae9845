import { memo, useEffect, useMemo, useRef, useState } from "react";
import { HIGHLIGHT_BLOCK_LINES, chunkPlain, highlightJson, highlightMarkup, intoBlocks, type Token } from "./highlight";
import { JsonTree, type Json } from "./JsonTree";
import { useCopiedFlag } from "../use_copied_flag";
import type { ResponseRecord } from "../../state/records";
import {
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

// Long plain text in pieces that the browser lays out only when they come near the screen: one
// text node of megabytes is laid out whole before the first paint.
function PlainText({ text, className }: { text: string; className: string }) {
  const pieces = useMemo(() => chunkPlain(text), [text]);
  return (
    <pre className={className} aria-label="Response body" data-find-text="">
      {pieces.length <= 1 ? text : pieces.map((piece, i) => <span key={i} className="plain-block">{piece}</span>)}
    </pre>
  );
}

export function PrettyPane({ view, contentType }: { view: BodyView; contentType: string }) {
  const formatted = useMemo(() => formatBody(view.text, contentType), [view.text, contentType]);
  const tooLarge = view.mode === "whole" && view.text.length > FORMAT_LIMIT_CHARS;
  return (
    <>
      {tooLarge && (
        <p className="response-note">Syntax highlighting and pretty-print are off for this size. Copy and Save include the full body.</p>
      )}
      {tooLarge || view.mode !== "whole" ? (
        <PlainText className="response-body" text={formatted} />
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
// it, and the browser skips laying out blocks that are off screen (`content-visibility`). The
// line numbers are drawn from the block's `data-lines` by CSS, so they are no part of the text
// that find searches or a selection copies.
const LINE_HEIGHT_EM = 1.4;

// Blocks highlighted at once; the others show their text plainly until they come near the
// screen, so a long body costs one text node per block until it is scrolled to.
const EAGER_BLOCKS = 2;
const NEAR_VIEW_MARGIN = "1500px 0px";

function useNearView(ref: React.RefObject<HTMLElement | null>, eager: boolean): boolean {
  const [near, setNear] = useState(() => eager || typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const element = ref.current;
    if (near || !element) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { rootMargin: NEAR_VIEW_MARGIN },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [near, ref]);
  return near;
}

const Block = memo(function Block({ tokens, firstLine }: { tokens: Token[]; firstLine: number }) {
  const ref = useRef<HTMLSpanElement>(null);
  const near = useNearView(ref, firstLine <= EAGER_BLOCKS * HIGHLIGHT_BLOCK_LINES);
  const lines = useMemo(() => {
    let count = 1;
    tokens.forEach((t, i) => {
      for (let at = t.text.indexOf("\n"); at >= 0; at = t.text.indexOf("\n", at + 1)) {
        // A block's closing line break ends its last line; it does not start another.
        if (!(i === tokens.length - 1 && at === t.text.length - 1)) count++;
      }
    });
    return { count, numbers: Array.from({ length: count }, (_, i) => firstLine + i).join("\n") };
  }, [tokens, firstLine]);
  // Until a block has been laid out once, it holds the height its lines would take.
  return (
    <span ref={ref} className="hl-block" data-lines={lines.numbers} style={{ containIntrinsicBlockSize: `auto ${lines.count * LINE_HEIGHT_EM}em` }}>
      <span className="hl-code">
        {near ? tokens.map((t, i) => (t.cls ? <span key={i} className={t.cls}>{t.text}</span> : t.text)) : tokens.map((t) => t.text).join("")}
      </span>
    </span>
  );
});

function Highlighted({ text, language }: { text: string; language: "json" | "markup" | "plain" }) {
  const blocks = useMemo(() => {
    const tokens = language === "json" ? highlightJson(text) : language === "markup" ? highlightMarkup(text) : [{ cls: "", text }];
    return intoBlocks(tokens);
  }, [text, language]);
  // Counted once per text: the pane re-renders with its parent (find, copy marks) far more often.
  const digits = useMemo(() => String(text.split("\n").length).length, [text]);
  return (
    <pre
      className={`response-body response-code hl-${language}`}
      aria-label="Response body"
      data-find-text=""
      style={{ ["--gutter-ch" as string]: `${digits}ch` }}
    >
      {blocks.map((tokens, i) => (
        <Block key={i} tokens={tokens} firstLine={i * HIGHLIGHT_BLOCK_LINES + 1} />
      ))}
    </pre>
  );
}

export function RawPane({ view, contentType }: { view: BodyView; contentType: string }) {
  const text = useMemo(() => {
    const formatted = formatBody(view.text, contentType);
    // The spill view is already cut to two ranges; capping it again would hide its middle line.
    return view.mode === "spill" ? formatted : capRaw(formatted);
  }, [view.text, view.mode, contentType]);
  return (
    <PlainText className="response-body raw" text={text} />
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
  const [copied, flagCopied] = useCopiedFlag();
  const copy = async () => {
    try {
      if (!navigator.clipboard) throw new Error("no clipboard");
      await navigator.clipboard.writeText(value);
      flagCopied();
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
