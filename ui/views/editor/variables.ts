// Variable references as the editor shows them: where the `{{…}}` tokens are, what each name
// resolves to, and the completion offered while a name is typed.
//
// These run on every keystroke, so they are computed here from the scope the store already
// holds instead of a round trip to the core per key. They agree with the core's
// `split_variable_tokens` / `describe_variable` because the rules are small and fixed: a token
// is `{{`, one or more characters that are not braces, `}}`; its name is the trimmed inside;
// lookup takes enabled rows with a non-blank trimmed key, compares trimmed keys
// case-sensitively, lets the last row of a list win and searches environment, collection,
// globals, then the workspace vault. The table in variables.test.ts pins those rules.
import type { VariableScope } from "../../state/environments";
import type { VariableRow } from "../../state/records";

export type VariableOrigin = "environment" | "collection" | "global" | "workspaceVault";

export interface VariableDescription {
  name: string;
  found: boolean;
  value: string | null;
  secret: boolean;
  displayValue: string;
  origin: VariableOrigin | null;
  originLabel: string;
}

export type Segment = { kind: "text"; text: string; start: number } | { kind: "reference"; text: string; name: string; start: number };

const TOKEN = /\{\{([^{}]+)\}\}/g;

export function splitVariableTokens(text: string): Segment[] {
  const segments: Segment[] = [];
  let last = 0;
  for (const match of text.matchAll(TOKEN)) {
    const start = match.index ?? 0;
    if (start > last) {
      segments.push({ kind: "text", text: text.slice(last, start), start: last });
    }
    segments.push({ kind: "reference", text: match[0], name: match[1].trim(), start });
    last = start + match[0].length;
  }
  if (last < text.length) {
    segments.push({ kind: "text", text: text.slice(last), start: last });
  }
  return segments;
}

export interface TokenRange {
  from: number;
  to: number;
  name: string;
}

export function variableTokenRanges(text: string, offset = 0): TokenRange[] {
  const ranges: TokenRange[] = [];
  for (const match of text.matchAll(TOKEN)) {
    const from = (match.index ?? 0) + offset;
    ranges.push({ from, to: from + match[0].length, name: match[1].trim() });
  }
  return ranges;
}

function findIn(rows: VariableRow[], name: string): VariableRow | null {
  let hit: VariableRow | null = null;
  for (const row of rows) {
    const key = row.key.trim();
    if (row.enabled && key !== "" && key === name) {
      hit = row;
    }
  }
  return hit;
}

const SECRET_MASK = "••••••••";

export function describeVariable(rawName: string, scope: VariableScope): VariableDescription {
  const name = rawName.trim();
  const lists: [VariableOrigin, VariableRow[]][] = [
    ["environment", scope.environment],
    ["collection", scope.collection],
    ["global", scope.global],
    ["workspaceVault", scope.workspaceVault],
  ];
  for (const [origin, rows] of lists) {
    const row = name === "" ? null : findIn(rows, name);
    if (row) {
      const value = row.value ?? "";
      return {
        name,
        found: true,
        value,
        secret: row.secret,
        displayValue: value === "" ? "(empty)" : row.secret ? SECRET_MASK : value,
        origin,
        originLabel: originLabel(origin, scope),
      };
    }
  }
  return { name, found: false, value: null, secret: false, displayValue: "", origin: null, originLabel: "Unresolved / not found" };
}

function originLabel(origin: VariableOrigin, scope: VariableScope): string {
  switch (origin) {
    case "environment":
      return scope.environmentName?.trim() || "Environment";
    case "collection": {
      const name = scope.collectionName?.trim();
      return name ? `Collection · ${name}` : "Collection";
    }
    case "global":
      return "Globals";
    case "workspaceVault":
      return "Workspace secret";
  }
}

// ---- completion ----

// The name being typed after the last `{{` before the caret, or null when the caret is not in
// an unfinished reference.
export function completionQuery(textBeforeCaret: string): { query: string; start: number } | null {
  const start = textBeforeCaret.lastIndexOf("{{");
  if (start < 0) {
    return null;
  }
  const query = textBeforeCaret.slice(start + 2);
  if (/[{}\n]/.test(query)) {
    return null;
  }
  return { query, start };
}

export interface VariableCandidate {
  kind: "variable";
  name: string;
  displayValue: string;
  originLabel: string;
}

export interface AddCandidate {
  kind: "add";
  name: string;
}

export type CompletionEntry = VariableCandidate | AddCandidate;

export const MAX_COMPLETIONS = 12;
const VALID_NAME = /^[A-Za-z_][A-Za-z0-9_.-]*$/;

function nameRank(name: string, query: string): number | null {
  if (query === "") {
    return 10;
  }
  const n = name.toLowerCase();
  const q = query.toLowerCase();
  if (n === q) return 0;
  if (n.startsWith(q)) return 1;
  if (n.includes(q)) return 2;
  return null;
}

const byName = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function completionEntries(query: string, scope: VariableScope): CompletionEntry[] {
  const seen = new Set<string>();
  const names: string[] = [];
  const lowerNames = new Set<string>();
  for (const rows of [scope.environment, scope.collection, scope.global]) {
    for (const row of rows) {
      const name = row.key.trim();
      if (!row.enabled || name === "") {
        continue;
      }
      lowerNames.add(name.toLowerCase());
      if (!seen.has(name)) {
        seen.add(name);
        names.push(name);
      }
    }
  }
  const ranked = names
    .map((name) => ({ name, rank: nameRank(name, query) }))
    .filter((entry): entry is { name: string; rank: number } => entry.rank !== null)
    .sort((a, b) => a.rank - b.rank || byName(a.name, b.name))
    .slice(0, MAX_COMPLETIONS);
  const entries: CompletionEntry[] = ranked.map(({ name }) => {
    const description = describeVariable(name, { ...scope, workspaceVault: [] });
    return { kind: "variable", name, displayValue: description.displayValue || "(empty)", originLabel: description.originLabel };
  });
  const typed = query.trim();
  if (VALID_NAME.test(typed) && !lowerNames.has(typed.toLowerCase())) {
    entries.push({ kind: "add", name: typed });
  }
  return entries;
}

// Taking an entry: `{{name}}` replaces the text from the `{{` to the caret and any `}}` (or a
// lone `}`) right after the caret; the caret goes after the inserted token.
export function applyCompletion(text: string, caret: number, start: number, name: string): { text: string; caret: number } {
  const token = `{{${name}}}`;
  let end = caret;
  if (text.startsWith("}}", caret)) {
    end = caret + 2;
  } else if (text.startsWith("}", caret)) {
    end = caret + 1;
  }
  return { text: text.slice(0, start) + token + text.slice(end), caret: start + token.length };
}
