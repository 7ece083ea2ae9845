import { describe, expect, it } from "vitest";
import { findMatches, rangesFor, renderedText } from "./find";

describe("findMatches", () => {
  it.each([
    ["empty or blank query finds nothing", "abc", "  ", []],
    ["case-insensitive, trimmed", '{"Id":1,"id":2}', " ID ", [[2, 4], [9, 11]]],
    ["non-overlapping, left to right", "aaaa", "aa", [[0, 2], [2, 4]]],
  ])("%s", (_, text, query, expected) => expect(findMatches(text, query)).toEqual(expected));
});

describe("rangesFor", () => {
  it("maps a match spanning rendered pieces onto the right text nodes", () => {
    const root = document.createElement("pre");
    root.setAttribute("data-find-text", "");
    root.innerHTML = '<span>"na</span><span>me": </span>"x"';
    const text = renderedText(root);
    expect(text).toBe('"name": "x"');
    const [range] = rangesFor(root, findMatches(text, "name"));
    expect(range.toString()).toBe("name");
    expect(range.startContainer.textContent).toBe('"na');
    expect(range.endContainer.textContent).toBe('me": ');
  });
});

describe("renderedText", () => {
  it.each([
    ["only marked elements are searched", '<p>note</p><pre data-find-text>body</pre><p>banner</p>', "body"],
    ["several marked elements join in order", "<pre data-find-text>a</pre><i>x</i><ul data-find-text><li>b</li></ul>", "ab"],
    ["controls and hidden decoration inside are left out", '<ul data-find-text><li><button>▸</button>key<span aria-hidden="true">42</span>: 1</li></ul>', "key: 1"],
    ["nothing marked, nothing to search", "<iframe></iframe><p>text</p>", ""],
  ])("%s", (_, html, expected) => {
    const root = document.createElement("div");
    root.innerHTML = html;
    expect(renderedText(root)).toBe(expected);
  });
});
