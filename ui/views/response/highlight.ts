// A small highlighter for the Pretty pane: JSON (keys, strings, numbers, literals) and markup
// (comments, declarations, tags, attributes). Plain text runs carry an empty class.

export type Token = { cls: string; text: string };
export const HIGHLIGHT_BLOCK_LINES = 200;

function tokenize(text: string, pattern: RegExp, classify: (m: RegExpExecArray) => Token[]): Token[] {
  const out: Token[] = [];
  let last = 0;
  pattern.lastIndex = 0;
  for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
    if (m[0] === "") {
      pattern.lastIndex++;
      continue;
    }
    if (m.index > last) out.push({ cls: "", text: text.slice(last, m.index) });
    out.push(...classify(m));
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ cls: "", text: text.slice(last) });
  return out;
}

const JSON_TOKENS = /("(?:[^"\\\n]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|\b(true|false|null)\b/g;

export function highlightJson(text: string): Token[] {
  return tokenize(text, JSON_TOKENS, (m) => {
    if (m[1] !== undefined) {
      return m[2] !== undefined ? [{ cls: "hl-key", text: m[1] }, { cls: "", text: m[2] }] : [{ cls: "hl-string", text: m[1] }];
    }
    return [{ cls: m[3] !== undefined ? "hl-number" : "hl-literal", text: m[0] }];
  });
}

const MARKUP_TOKENS = /(<!--[\s\S]*?-->)|(<![^>]*>|<\?[\s\S]*?\?>)|(<\/?[^\s>/]+)([^>]*?)(\/?>)/g;
const ATTRIBUTES = /([^\s=]+)(\s*=\s*)?("[^"]*"|'[^']*'|[^\s"'>]+)?/g;

export function highlightMarkup(text: string): Token[] {
  return tokenize(text, MARKUP_TOKENS, (m) => {
    if (m[1] !== undefined) return [{ cls: "hl-comment", text: m[0] }];
    if (m[2] !== undefined) return [{ cls: "hl-declaration", text: m[0] }];
    const attrs = tokenize(m[4], ATTRIBUTES, (a) => [
      { cls: "hl-attr", text: a[1] },
      ...(a[2] ? [{ cls: "", text: a[2] }] : []),
      ...(a[3] ? [{ cls: "hl-string", text: a[3] }] : []),
    ]);
    return [{ cls: "hl-tag", text: m[3] }, ...attrs, { cls: "hl-tag", text: m[5] }];
  });
}

// Splits tokens into blocks of whole lines so each block renders (and re-renders) on its own.
export function intoBlocks(tokens: Token[], linesPerBlock = HIGHLIGHT_BLOCK_LINES): Token[][] {
  const blocks: Token[][] = [[]];
  let lines = 0;
  for (const token of tokens) {
    let rest = token.text;
    for (let nl = rest.indexOf("\n"); nl >= 0; nl = rest.indexOf("\n")) {
      blocks[blocks.length - 1].push({ cls: token.cls, text: rest.slice(0, nl + 1) });
      rest = rest.slice(nl + 1);
      if (++lines % linesPerBlock === 0) blocks.push([]);
    }
    if (rest) blocks[blocks.length - 1].push({ cls: token.cls, text: rest });
  }
  return blocks.filter((b) => b.length > 0);
}

// Splits plain text into pieces of at most `maxLines` lines, cutting a line only when it alone
// is longer than `maxChars` (a minified body), so each piece can be laid out on its own and
// skipped while off screen. The pieces join back into the text.
export function chunkPlain(text: string, maxLines = HIGHLIGHT_BLOCK_LINES, maxChars = 20_000): string[] {
  const chunks: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = start;
    for (let lines = 0; end < text.length && lines < maxLines; lines++) {
      const nl = text.indexOf("\n", end);
      const lineEnd = nl < 0 ? text.length : nl + 1;
      if (lineEnd - start > maxChars) {
        if (lines === 0) {
          end = start + maxChars;
          // Never between the two halves of a surrogate pair.
          const code = text.charCodeAt(end - 1);
          if (code >= 0xd800 && code <= 0xdbff) end--;
        }
        break;
      }
      end = lineEnd;
    }
    chunks.push(text.slice(start, end));
    start = end;
  }
  return chunks;
}
