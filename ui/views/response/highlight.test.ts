import { describe, expect, it } from "vitest";
import { chunkPlain, highlightJson, highlightMarkup, intoBlocks } from "./highlight";

const kinds = (tokens: { cls: string; text: string }[]) => tokens.filter((t) => t.cls).map((t) => [t.cls, t.text]);

describe("highlighting", () => {
  it("marks JSON keys, strings, numbers and literals, and keeps the text whole", () => {
    const text = '{\n  "id": -1.5e3,\n  "name": "a \\"q\\"",\n  "ok": true,\n  "n": null\n}';
    const tokens = highlightJson(text);
    expect(tokens.map((t) => t.text).join("")).toBe(text);
    expect(kinds(tokens)).toEqual([
      ["hl-key", '"id"'],
      ["hl-number", "-1.5e3"],
      ["hl-key", '"name"'],
      ["hl-string", '"a \\"q\\""'],
      ["hl-key", '"ok"'],
      ["hl-literal", "true"],
      ["hl-key", '"n"'],
      ["hl-literal", "null"],
    ]);
  });

  it("marks comments, declarations, tags and attributes in markup", () => {
    const text = '<?xml version="1.0"?>\n<!-- c -->\n<a href="x" data-y=\'z\'>t</a>';
    const tokens = highlightMarkup(text);
    expect(tokens.map((t) => t.text).join("")).toBe(text);
    expect(kinds(tokens)).toEqual([
      ["hl-declaration", '<?xml version="1.0"?>'],
      ["hl-comment", "<!-- c -->"],
      ["hl-tag", "<a"],
      ["hl-attr", "href"],
      ["hl-string", '"x"'],
      ["hl-attr", "data-y"],
      ["hl-string", "'z'"],
      ["hl-tag", ">"],
      ["hl-tag", "</a"],
      ["hl-tag", ">"],
    ]);
  });

  it("splits tokens into blocks of whole lines, also inside a multi-line token", () => {
    const text = Array.from({ length: 450 }, (_, i) => `l${i}`).join("\n");
    const blocks = intoBlocks([{ cls: "", text }]);
    expect(blocks.map((b) => b.map((t) => t.text).join("").split("\n").length)).toEqual([201, 201, 50]);
    expect(blocks.map((b) => b.map((t) => t.text).join("")).join("")).toBe(text);
    const comment = intoBlocks([{ cls: "hl-comment", text: "a\nb\nc" }], 2);
    expect(comment.map((b) => b.map((t) => `${t.cls}:${t.text}`).join("|"))).toEqual(["hl-comment:a\n|hl-comment:b\n", "hl-comment:c"]);
  });
});

describe("chunkPlain", () => {
  const lines = (n: number, width = 3) => Array.from({ length: n }, (_, i) => String(i).padStart(width, "0") + "\n").join("");
  it.each([
    // text, lines per piece, characters per piece, the pieces' lengths
    ["empty text has no pieces", "", 2, 100, []],
    ["whole lines, two at a time", lines(5), 2, 100, [8, 8, 4]],
    ["a last line without a break", lines(2) + "end", 2, 100, [8, 3]],
    ["a line longer than the limit is cut", "x".repeat(25), 2, 10, [10, 10, 5]],
    ["short lines before a long one end the piece there", "ab\n" + "y".repeat(12), 5, 10, [3, 10, 2]],
    ["a surrogate pair is not split", "aaaaaaaaa😀bb", 1, 10, [9, 4]],
  ])("%s", (_, text, maxLines, maxChars, sizes) => {
    const pieces = chunkPlain(text, maxLines, maxChars);
    expect(pieces.map((p) => p.length)).toEqual(sizes);
    expect(pieces.join("")).toBe(text);
  });
});
