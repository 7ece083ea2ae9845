import { EditorSelection, EditorState, type TransactionSpec } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { backspacePair, enterAid, typedCharacter } from "./code_editor_extensions";

// "|" marks the caret; "[" … "]" is not used so brackets stay literal: a selection is given
// as [anchor, head] separately.
function stateOf(text: string, selection?: [number, number]): EditorState {
  const caret = text.indexOf("|");
  const doc = caret >= 0 ? text.slice(0, caret) + text.slice(caret + 1) : text;
  const sel = selection ? EditorSelection.single(selection[0], selection[1]) : EditorSelection.cursor(caret);
  return EditorState.create({ doc, selection: sel });
}

function shown(state: EditorState, change: TransactionSpec | null): string | null {
  if (!change) return null;
  const next = state.update(change).state;
  const { from, to } = next.selection.main;
  const doc = next.doc.toString();
  return from === to ? doc.slice(0, from) + "|" + doc.slice(from) : doc.slice(0, from) + "<" + doc.slice(from, to) + ">" + doc.slice(to);
}

describe("typing aids", () => {
  it.each([
    ["a|b", "{", "a{|}b"],
    ["|", "[", "[|]"],
    ["x|", "(", "x(|)"],
    ["|", '"', '"|"'],
    ["|", "'", "'|'"],
    ['{"a": 1|}', "}", '{"a": 1}|'],
    ['"abc|"', '"', '"abc"|'],
    ["[1|]", "]", "[1]|"],
    ["a|", "}", null],
    ["a|", "x", null],
  ])("%j then %j", (before, typed, after) => {
    const state = stateOf(before);
    expect(shown(state, typedCharacter(state, typed))).toBe(after);
  });

  it("an opener wraps the selection and keeps it selected", () => {
    const state = stateOf("say hi now", [4, 6]);
    expect(shown(state, typedCharacter(state, '"'))).toBe('say "<hi>" now');
    const reversed = stateOf("say hi now", [6, 4]);
    expect(shown(reversed, typedCharacter(reversed, "["))).toBe("say [<hi>] now");
  });

  it.each([
    ["{|}", "|"],
    ['"|"', "|"],
    ["(|]", null],
    ["a|", null],
    ["|", null],
  ])("Backspace in %j", (before, after) => {
    const state = stateOf(before);
    expect(shown(state, backspacePair(state))).toBe(after);
  });

  it.each([
    ["{|}", "{\n  |\n}"],
    ['  "a": [|]', '  "a": [\n    |\n  ]'],
    ["f(|)", "f(\n  |\n)"],
    ["    x|", "    x\n    |"],
    ["{|", "{\n|"],
  ])("Enter in %j", (before, after) => {
    const state = stateOf(before);
    expect(shown(state, enterAid(state))).toBe(after);
  });
});
