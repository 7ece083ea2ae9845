// Pure rules of the response viewer: sizes, what text is shown, formatting, caps, error cards
// and header groups. Kept free of React so the tables of cases can test them directly.
import { reprintJson } from "../editor/json_body";

// Bodies above this many bytes that arrived whole are still displayed from their start only:
// laying out megabytes of text freezes the page long before it helps anyone.
export const LARGE_BODY_BYTES = 2 * 1024 * 1024;
export const LARGE_BODY_SHOWN_CHARS = 200_000;
export const WHOLE_SPILL_READ_BYTES = 512 * 1024;
export const SPILL_EDGE_BYTES = 120_000;
export const FORMAT_LIMIT_CHARS = 500_000;
export const MARKUP_BREAK_LIMIT_CHARS = 256_000;
export const JSON_TREE_LIMIT_CHARS = 524_288;
export const RAW_LINE_CAP = 4000;
export const RAW_EDGE_LINES = 2000;
export const RAW_MINIFIED_EDGE_CHARS = 120_000;

export function formatSize(bytes: number): string {
  if (bytes < 1024) {
    return `${bytes} B`;
  }
  if (bytes < 1024 * 1024) {
    return `${(bytes / 1024).toFixed(1)} KB`;
  }
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

// Milliseconds as people read them: "12 ms" below a second, "2.01 s" from there on.
export function formatDuration(ms: number): string {
  const whole = Math.max(0, Math.round(ms));
  return whole < 1000 ? `${whole} ms` : `${(whole / 1000).toFixed(2)} s`;
}

// The head time alone for responses kept before the whole exchange was measured.
export function formatResponseTime(latencyMs: number, totalMs: number | undefined): string {
  if (typeof totalMs !== "number" || !Number.isFinite(totalMs)) {
    return formatDuration(latencyMs);
  }
  return `${formatDuration(latencyMs)} to first byte · ${formatDuration(totalMs)} total`;
}

function stripBom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

export function startsLikeJson(text: string): boolean {
  const t = stripBom(text).trim();
  return t.startsWith("{") || t.startsWith("[");
}

// `{{name}}` tokens outside strings are not JSON; they are swapped for unique strings while
// parsing and put back afterwards, so a body with variables still pretty-prints.
function prettyJson(text: string): string | null {
  const tokens: string[] = [];
  let masked = "";
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      masked += c;
      if (c === "\\") {
        masked += text[++i] ?? "";
      } else if (c === '"') {
        inString = false;
      }
      continue;
    }
    if (c === '"') {
      inString = true;
      masked += c;
      continue;
    }
    if (c === "{" && text[i + 1] === "{") {
      const end = text.indexOf("}}", i + 2);
      if (end > 0) {
        tokens.push(text.slice(i, end + 2));
        masked += `"\ue000zephra-token-${tokens.length - 1}\ue000"`;
        i = end + 1;
        continue;
      }
    }
    masked += c;
  }
  try {
    JSON.parse(masked);
  } catch {
    return null;
  }
  // Re-printed token by token, not parsed and stringified: the body keeps its own numbers
  // (no rounding of big integers), escapes, key order and repeated keys.
  const printed = reprintJson(masked);
  return tokens.length === 0 ? printed : printed.replace(/"\ue000zephra-token-(\d+)\ue000"/g, (_, n: string) => tokens[Number(n)]);
}

// The pretty-printed JSON, or null when the text is not JSON within the formatting limit.
export function prettyJsonOf(text: string): string | null {
  const trimmed = stripBom(text).trim();
  if (!(trimmed.startsWith("{") || trimmed.startsWith("[")) || trimmed.length > FORMAT_LIMIT_CHARS) {
    return null;
  }
  return prettyJson(trimmed);
}

export function isMarkup(text: string, contentType: string): boolean {
  const type = contentType.toLowerCase();
  return type.includes("html") || type.includes("xml") || type.includes("svg") || stripBom(text).trimStart().startsWith("<");
}

export function formatBody(text: string, contentType: string): string {
  const json = prettyJsonOf(text);
  if (json !== null) {
    return json;
  }
  const plain = stripBom(text);
  if (isMarkup(plain, contentType) && plain.length <= MARKUP_BREAK_LIMIT_CHARS) {
    return plain.replace(/>[ \t]*</g, ">\n<").replace(/\n{3,}/g, "\n");
  }
  return plain;
}

// Raw view caps: very many lines keep both ends; one huge minified line keeps its two ends.
export function capRaw(text: string): string {
  const lines = text.split("\n");
  if (lines.length >= RAW_LINE_CAP) {
    const omitted = lines.length - 2 * RAW_EDGE_LINES;
    return [
      ...lines.slice(0, RAW_EDGE_LINES),
      `… ${omitted} lines omitted …`,
      ...lines.slice(lines.length - RAW_EDGE_LINES),
    ].join("\n");
  }
  if (text.length > FORMAT_LIMIT_CHARS && lines.length <= 8 && text.length > 2 * RAW_MINIFIED_EDGE_CHARS) {
    const omitted = new TextEncoder().encode(text.slice(RAW_MINIFIED_EDGE_CHARS, text.length - RAW_MINIFIED_EDGE_CHARS)).length;
    return [
      text.slice(0, RAW_MINIFIED_EDGE_CHARS),
      `… ${formatSize(omitted)} omitted (minified line — full body loaded; use Copy or Save) …`,
      text.slice(text.length - RAW_MINIFIED_EDGE_CHARS),
    ].join("\n");
  }
  return text;
}

// The byte ranges the spill view reads: the whole file when small, else its two ends.
export function spillRanges(bodyBytes: number): { offset: number; length: number }[] {
  if (bodyBytes <= WHOLE_SPILL_READ_BYTES) {
    return [];
  }
  return [
    { offset: 0, length: SPILL_EDGE_BYTES },
    { offset: Math.max(0, bodyBytes - SPILL_EDGE_BYTES), length: SPILL_EDGE_BYTES },
  ];
}

// The line that stands in the spill view for the bytes it leaves out.
export function omittedLine(bytes: number): string {
  return `… ${formatSize(bytes)} not shown in the viewer (Copy and Save include the entire file) …`;
}

export function joinSpillEnds(head: string, tail: string, bodyBytes: number): string {
  const hidden = Math.max(0, bodyBytes - 2 * SPILL_EDGE_BYTES);
  return [head, omittedLine(hidden), tail].join("\n");
}

export function displayText(body: string, bodyBytes: number, truncated: boolean): string {
  if (!truncated && bodyBytes > LARGE_BODY_BYTES) {
    return body.slice(0, LARGE_BODY_SHOWN_CHARS);
  }
  return body;
}

export interface ErrorCardText {
  title: string;
  detail?: string;
  hint: string;
}

const SCRIPT_HINT = "Fix the script in the Scripts tab, then send again.";

// A failed exchange: the engine's whole text is the detail.
const CAUSES: Record<string, [string, string]> = {
  connection_refused: ["The server refused the connection", "Check that the server is running and that the URL's host and port are right."],
  host_unresolved: ["The server's name could not be found", "Check the host name in the URL and your network connection."],
  tls_failure: [
    "A secure connection could not be made",
    "The server's certificate was not accepted. For a test server you trust, turn off certificate checks in the request's Settings.",
  ],
  timed_out: ["The request timed out", "The server did not answer in time. Try again, or raise the time-out in the request's Settings."],
};

// Failures whose message starts with fixed words: what follows them is the detail.
const PREFIXED: Record<string, [string, string, string]> = {
  pre_script: ["Pre-request script error: ", "The pre-request script failed", SCRIPT_HINT],
  post_script: ["Post-response script error: ", "The post-response script failed", SCRIPT_HINT],
  unresolved: ["Unresolved variables: ", "Some variables have no value", "Add them to the active environment or the collection, then send again."],
};

// The card for a failed send, chosen by the failure's code (the core's, or "desktop_required"
// outside the host); the message supplies the words.
export function errorCardFor(error: string, code: string | undefined): ErrorCardText {
  if (code === "desktop_required") {
    return {
      title: "Sending needs the desktop app",
      hint: "Start the desktop development build and send the request from its window.",
    };
  }
  if (code === "missing_url") {
    return { title: error, hint: "Type the address to send to in the URL field, then send again." };
  }
  const cause = code !== undefined ? CAUSES[code] : undefined;
  if (cause) {
    return { title: cause[0], detail: error, hint: cause[1] };
  }
  const prefixed = code !== undefined ? PREFIXED[code] : undefined;
  if (prefixed) {
    const [prefix, title, hint] = prefixed;
    const detail = error.startsWith(prefix) ? error.slice(prefix.length) : error;
    return detail ? { title, detail, hint } : { title, hint };
  }
  return { title: "The request couldn't be sent", detail: error, hint: "Check the URL and your connection, then send again." };
}

export type HeaderGroupName = "Content" | "Caching" | "CORS" | "Security" | "Cookies" | "Other";

const CONTENT = ["content-type", "content-length", "content-encoding", "content-language", "content-disposition", "content-range", "accept-ranges", "vary"];
const CACHING = ["cache-control", "expires", "pragma", "age", "etag", "last-modified"];
const SECURITY = [
  "strict-transport-security",
  "content-security-policy",
  "content-security-policy-report-only",
  "x-content-type-options",
  "x-frame-options",
  "x-xss-protection",
  "referrer-policy",
  "permissions-policy",
];

function groupOf(name: string): HeaderGroupName {
  const n = name.toLowerCase();
  if (CONTENT.includes(n)) return "Content";
  if (CACHING.includes(n)) return "Caching";
  if (n.startsWith("access-control-")) return "CORS";
  if (SECURITY.includes(n) || n.startsWith("cross-origin-")) return "Security";
  if (n === "set-cookie") return "Cookies";
  return "Other";
}

const GROUP_ORDER: HeaderGroupName[] = ["Content", "Caching", "CORS", "Security", "Cookies", "Other"];

export function groupHeaders(headers: [string, string][]): { group: HeaderGroupName; rows: [string, string][] }[] {
  return GROUP_ORDER.map((group) => ({ group, rows: headers.filter(([name]) => groupOf(name) === group) })).filter((g) => g.rows.length > 0);
}

// The preview frame's document gets the app's colour scheme so that a page without its own
// colours does not flash white in the dark theme.
export function withColorScheme(html: string, theme: string): string {
  const meta = `<meta name="color-scheme" content="${theme}">`;
  const head = /<head(\s[^>]*)?>/i.exec(html);
  if (head) {
    const at = head.index + head[0].length;
    return html.slice(0, at) + meta + html.slice(at);
  }
  const doctype = /^\s*<!doctype[^>]*>/i.exec(html);
  if (doctype) {
    return doctype[0] + meta + html.slice(doctype[0].length);
  }
  return meta + html;
}

export function utf8ToBase64(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function statusClass(status: number): "2xx" | "3xx" | "4xx" | "5xx" {
  if (status >= 200 && status <= 299) return "2xx";
  if (status >= 300 && status <= 399) return "3xx";
  if (status >= 400 && status <= 499) return "4xx";
  return "5xx";
}
