// Icons must not be symbol characters: on a system without the fonts that carry them they
// show as empty boxes. Every screen file is read and any symbol-block character outside
// the few keyboard and typographic signs that ordinary text fonts have is reported.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

const ROOT = join(__dirname, "..");
// ⌘ ⌥ ⌃ in shortcut labels, ↵ for Enter, → in running text.
const ALLOWED = new Set(["⌘", "⌥", "⌃", "↵", "→"]);
const SYMBOL_BLOCKS = /[\u2190-\u21FF\u2300-\u23FF\u2460-\u24FF\u25A0-\u27BF\u2900-\u2BFF\u{1F000}-\u{1FAFF}\uE000-\uF8FF]/gu;

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (name === "node_modules" || name === "dist") return [];
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(tsx|ts|css)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

export function glyphIcons(text: string): string[] {
  const found: string[] = [];
  text.split("\n").forEach((line, index) => {
    for (const match of line.matchAll(SYMBOL_BLOCKS)) {
      if (!ALLOWED.has(match[0])) found.push(`${index + 1}: ${match[0]}`);
    }
    // A lone multiplication sign as a button's whole label is a close icon.
    if (/^\s*×\s*$/.test(line) || /["']×["']/.test(line)) found.push(`${index + 1}: ×`);
  });
  return found;
}

describe("icons", () => {
  it.each([
    ['<span aria-hidden="true">📁</span>', ["1: 📁"]],
    ['{copied ? "✓" : "⧉"}', ["1: ✓", "1: ⧉"]],
    ["        ×", ["1: ×"]],
    ['label: `${mod}↵`, "⌘K", "Scripts → Post-response", "2 × 3"', []],
  ])("finds the symbol characters in %s", (text, found) => expect(glyphIcons(text)).toEqual(found));

  it("are never symbol characters in the screens", () => {
    const offenders = sources(ROOT).flatMap((file) => glyphIcons(readFileSync(file, "utf8")).map((hit) => `${relative(ROOT, file)}:${hit}`));
    expect(offenders).toEqual([]);
  });
});
