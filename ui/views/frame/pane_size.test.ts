import { describe, expect, it } from "vitest";
import { dragSize, editorContentHeight, initialPaneSize, keyboardSize, PANES } from "./pane_size";

const sidebar = PANES.sidebar;
const editor = PANES.editor;

describe("initial pane size from the stored text", () => {
  it.each([
    [null, 240],
    ["", 240],
    ["   ", 240],
    ["abc", 240],
    ["12px", 240],
    ["Infinity", 240],
    ["NaN", 240],
    ["1000", 480],
    ["100", 180],
    ["-5", 180],
    ["300", 300],
    ["301.6", 302],
    [" 250 ", 250],
  ])("sidebar %j opens at %i", (stored, expected) => {
    expect(initialPaneSize(stored, sidebar)).toBe(expected);
  });

  it("uses each pane's own limits and default", () => {
    expect(initialPaneSize(null, PANES.history)).toBe(300);
    expect(initialPaneSize(null, PANES.variables)).toBe(360);
    expect(initialPaneSize(null, editor)).toBe(220);
    expect(initialPaneSize("9999", editor)).toBe(900);
    expect(initialPaneSize("10", PANES.variables)).toBe(280);
  });
});

describe("dragging a splitter", () => {
  it.each([
    // edge, start size, from, to, expected
    ["right", 240, 500, 560, 300], // handle on the right: moving right grows
    ["right", 240, 500, 440, 180],
    ["right", 240, 500, 100, 180], // clamped at the minimum
    ["left", 240, 900, 840, 300], // swapped: handle on the left, moving left (toward the centre) grows
    ["left", 240, 900, 960, 180],
    ["left", 400, 900, 700, 480], // clamped at the maximum
    ["right", 240, 500, 500.6, 241], // rounded
  ] as const)("%s edge from %i: %i → %i gives %i", (edge, start, from, to, expected) => {
    expect(dragSize(start, from, to, edge, sidebar)).toBe(expected);
  });

  it("grows the editor downward from its bottom edge", () => {
    expect(dragSize(220, 300, 380, "bottom", editor)).toBe(300);
    expect(dragSize(220, 300, 100, "bottom", editor)).toBe(96);
  });
});

describe("keys on a focused splitter", () => {
  it.each([
    ["right", "ArrowRight", 300, 316],
    ["right", "ArrowLeft", 300, 284],
    ["left", "ArrowLeft", 300, 316],
    ["left", "ArrowRight", 300, 284],
    ["right", "ArrowRight", 470, 480],
    ["right", "ArrowLeft", 190, 180],
    ["right", "Home", 300, 180],
    ["left", "End", 300, 480],
    ["right", "ArrowUp", 300, null],
    ["right", "a", 300, null],
  ] as const)("%s edge, %s from %i → %s", (edge, key, size, expected) => {
    expect(keyboardSize(size, key, edge, sidebar)).toBe(expected);
  });

  it.each([
    ["ArrowDown", 236],
    ["ArrowUp", 204],
    ["ArrowLeft", null],
  ] as const)("bottom edge %s from 220 → %s", (key, expected) => {
    expect(keyboardSize(220, key, "bottom", editor)).toBe(expected);
  });
});

describe("request editor content height", () => {
  it.each([
    [220, 0, 220], // not measured yet: the stored size
    [220, 800, 220],
    [700, 600, 460], // the response keeps 140 px
    [300, 200, 96], // a tiny pane still leaves the editor its minimum
  ])("size %i in a %i px pane → %i", (size, pane, expected) => {
    expect(editorContentHeight(size, pane)).toBe(expected);
  });
});
