// The raw JSON body's check (the status line under the editor) and Beautify.
//
// Both let `{{name}}` tokens stand where JSON values go: the check replaces each token by
// `null` padded with blanks (so positions in the parser's message still point into the typed
// text), Beautify swaps tokens outside strings for quoted markers that survive re-printing.

export interface JsonProblem {
  line: number;
  column: number;
  message: string;
}

const TOKEN = /\{\{[^{}]+\}\}/g;

// The short message for a parser message. The left column carries the wording of Chromium's
// parser (current and older), and that of the desktop web view's (WebKit), so one table serves
// every engine the page runs in.
const MESSAGE_RULES: [string[], string][] = [
  [["unterminated string"], "string isn't closed"],
  [["unexpected end", "unexpected eof"], "JSON ends too early"],
  [["double-quoted property name", "property name must be a string", "expected property name"], "expected a key in double quotes"],
  [["expected ',' or '}'", "expected '}'"], "missing comma or }"],
  [["expected ',' or ']'", "expected ']'"], "missing comma or ]"],
  [["expected ':'"], "missing : after key"],
  [["after json", "unexpected identifier"], "extra text after the JSON"],
  [["bad control character"], "line break or tab inside a string"],
  [["escape"], "bad escape in a string"],
  [["unexpected token", "unexpected character"], "unexpected character"],
];

export function shortJsonMessage(parserMessage: string): string {
  const lower = parserMessage.toLowerCase();
  for (const [needles, message] of MESSAGE_RULES) {
    if (needles.some((needle) => lower.includes(needle))) {
      return message;
    }
  }
  return "not valid JSON";
}

function lineColumnAt(text: string, offset: number): { line: number; column: number } {
  const before = text.slice(0, Math.max(0, Math.min(offset, text.length)));
  const lines = before.split("\n");
  return { line: lines.length, column: lines[lines.length - 1].length + 1 };
}

// Line and column from the words "line" and "column" in the message, else from "position" and
// its offset, else the end of the text.
export function jsonErrorLocation(parserMessage: string, text: string): { line: number; column: number } {
  const lineColumn = /line (\d+) column (\d+)/i.exec(parserMessage);
  if (lineColumn) {
    return { line: Number(lineColumn[1]), column: Number(lineColumn[2]) };
  }
  const position = /position (\d+)/i.exec(parserMessage);
  if (position) {
    return lineColumnAt(text, Number(position[1]));
  }
  return lineColumnAt(text, text.length);
}

export function maskTokensAsNull(text: string): string {
  return text.replace(TOKEN, (token) => "null" + " ".repeat(token.length - 4));
}

export function checkJson(text: string): JsonProblem | null {
  if (text.trim() === "") {
    return null;
  }
  try {
    JSON.parse(maskTokensAsNull(text));
    return null;
  } catch (error) {
    const parserMessage = error instanceof Error ? error.message : String(error);
    return { ...jsonErrorLocation(parserMessage, text), message: shortJsonMessage(parserMessage) };
  }
}

export function formatJsonProblem(problem: JsonProblem): string {
  return `Line ${problem.line}, column ${problem.column}: ${problem.message}`;
}

// ---- Beautify ----

// Where each `{{…}}` token starts and whether it lies inside a JSON string.
function tokensWithStringState(text: string): { from: number; to: number; inString: boolean }[] {
  const found: { from: number; to: number; inString: boolean }[] = [];
  const matches = [...text.matchAll(TOKEN)];
  let next = 0;
  let inString = false;
  let i = 0;
  while (next < matches.length) {
    const from = matches[next].index ?? 0;
    // Walk the text up to the token's start, tracking strings and escapes.
    for (; i < from; i++) {
      const c = text[i];
      if (inString) {
        if (c === "\\") i++;
        else if (c === '"') inString = false;
      } else if (c === '"') {
        inString = true;
      }
    }
    // An escape may have stepped over the token start; the token still starts where it does.
    found.push({ from, to: from + matches[next][0].length, inString });
    if (!inString) {
      i = from + matches[next][0].length;
    }
    next++;
  }
  return found;
}

function markerPrefix(text: string): string {
  for (let n = 0; ; n++) {
    if (!text.includes(`__TBF${n}_`)) {
      return `__TBF${n}_`;
    }
  }
}

// Re-prints valid JSON with two-space indentation, token by token: numbers, strings and key
// order stay exactly as written (a parse-and-stringify round would round big numbers and move
// integer-like keys to the front).
export function reprintJson(text: string): string {
  let out = "";
  let depth = 0;
  const indent = () => "\n" + "  ".repeat(depth);
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === " " || c === "\t" || c === "\n" || c === "\r") {
      i++;
      continue;
    }
    if (c === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') {
        j += text[j] === "\\" ? 2 : 1;
      }
      out += text.slice(i, j + 1);
      i = j + 1;
      continue;
    }
    if (c === "{" || c === "[") {
      // An empty container stays on one line.
      let j = i + 1;
      while (j < text.length && /\s/.test(text[j])) j++;
      const close = c === "{" ? "}" : "]";
      if (text[j] === close) {
        out += c + close;
        i = j + 1;
        continue;
      }
      depth++;
      out += c + indent();
      i++;
      continue;
    }
    if (c === "}" || c === "]") {
      depth--;
      out += indent() + c;
      i++;
      continue;
    }
    if (c === ",") {
      out += "," + indent();
      i++;
      continue;
    }
    if (c === ":") {
      out += ": ";
      i++;
      continue;
    }
    let j = i;
    while (j < text.length && !/[\s,:{}[\]"]/.test(text[j])) j++;
    out += text.slice(i, j);
    i = j;
  }
  return out;
}

// The beautified text, or null when the text cannot be beautified (blank or failing the check).
export function beautifyJson(input: string): string | null {
  const text = input.startsWith("\uFEFF") ? input.slice(1) : input;
  if (text.trim() === "" || checkJson(text) !== null) {
    return null;
  }
  const prefix = markerPrefix(text);
  const tokens = tokensWithStringState(text);
  const standIns = new Map<string, string>();
  let marked = "";
  let last = 0;
  tokens.forEach((token, index) => {
    if (token.inString) {
      return;
    }
    const marker = `"${prefix}${index}__"`;
    standIns.set(marker, text.slice(token.from, token.to));
    marked += text.slice(last, token.from) + marker;
    last = token.to;
  });
  marked += text.slice(last);
  try {
    JSON.parse(marked);
  } catch {
    return null;
  }
  let result = reprintJson(marked);
  for (const [marker, token] of standIns) {
    result = result.split(marker).join(token);
  }
  return result;
}
