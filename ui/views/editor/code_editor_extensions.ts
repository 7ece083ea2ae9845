// CodeMirror pieces of the multi-line editor: the typing aids for brackets and quotes,
// variable-token marks, the JSON error line, and the colours.
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { EditorSelection, StateEffect, StateField, type EditorState, type Extension, type TransactionSpec } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, keymap, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import type { VariableScope } from "../../state/environments";
import { describeVariable, variableTokenRanges } from "./variables";

// ---- typing aids ----

const PAIRS: Record<string, string> = { "{": "}", "[": "]", "(": ")", '"': '"', "'": "'" };
const CLOSERS = new Set(["}", "]", ")", '"', "'"]);

// What typing one character does when an aid applies; null = ordinary insertion.
export function typedCharacter(state: EditorState, text: string): TransactionSpec | null {
  if (text.length !== 1) {
    return null;
  }
  const doc = state.doc;
  // A closer (or quote) typed right before the same character steps over it.
  if (CLOSERS.has(text) && state.selection.ranges.every((r) => r.empty && doc.sliceString(r.head, r.head + 1) === text)) {
    return {
      selection: EditorSelection.create(state.selection.ranges.map((r) => EditorSelection.cursor(r.head + 1)), state.selection.mainIndex),
      scrollIntoView: true,
      userEvent: "input.type",
    };
  }
  const close = PAIRS[text];
  if (!close) {
    return null;
  }
  // An opener inserts its pair (caret between) or wraps the selection, keeping it selected.
  return {
    ...state.changeByRange((range) => {
      if (range.empty) {
        return { changes: { from: range.from, insert: text + close }, range: EditorSelection.cursor(range.from + 1) };
      }
      return {
        changes: [
          { from: range.from, insert: text },
          { from: range.to, insert: close },
        ],
        range: EditorSelection.range(range.anchor + 1, range.head + 1),
      };
    }),
    scrollIntoView: true,
    userEvent: "input.type",
  };
}

// Backspace between an opener and its partner deletes both.
export function backspacePair(state: EditorState): TransactionSpec | null {
  const range = state.selection.main;
  if (!range.empty || state.selection.ranges.length > 1 || range.head === 0) {
    return null;
  }
  const before = state.doc.sliceString(range.head - 1, range.head);
  const after = state.doc.sliceString(range.head, range.head + 1);
  if (!PAIRS[before] || PAIRS[before] !== after) {
    return null;
  }
  return { changes: { from: range.head - 1, to: range.head + 1 }, scrollIntoView: true, userEvent: "delete.backward" };
}

// Enter between `{}`, `[]` or `()` opens an indented empty line between them; elsewhere the
// new line keeps the current line's leading blanks.
export function enterAid(state: EditorState): TransactionSpec | null {
  const range = state.selection.main;
  if (state.selection.ranges.length > 1) {
    return null;
  }
  const line = state.doc.lineAt(range.from);
  const indent = /^[ \t]*/.exec(line.text)?.[0] ?? "";
  const before = state.doc.sliceString(range.from - 1, range.from);
  const after = state.doc.sliceString(range.to, range.to + 1);
  const between = range.empty && ["{}", "[]", "()"].includes(before + after);
  if (between) {
    const inner = "\n" + indent + "  ";
    return {
      changes: { from: range.from, to: range.to, insert: inner + "\n" + indent },
      selection: EditorSelection.cursor(range.from + inner.length),
      scrollIntoView: true,
      userEvent: "input",
    };
  }
  return {
    changes: { from: range.from, to: range.to, insert: "\n" + indent },
    selection: EditorSelection.cursor(range.from + 1 + indent.length),
    scrollIntoView: true,
    userEvent: "input",
  };
}

export function typingAids(): Extension {
  return [
    EditorView.inputHandler.of((view, _from, _to, text) => dispatchIf(view, typedCharacter(view.state, text))),
    keymap.of([
      { key: "Backspace", run: (view) => dispatchIf(view, backspacePair(view.state)) },
      { key: "Enter", run: (view) => dispatchIf(view, enterAid(view.state)) },
    ]),
  ];
}

function dispatchIf(view: EditorView, change: TransactionSpec | null): boolean {
  if (!change) return false;
  view.dispatch(change);
  return true;
}

// ---- variables ----

export const setScope = StateEffect.define<VariableScope>();

export const scopeField = StateField.define<VariableScope | null>({
  create: () => null,
  update(value, tr) {
    for (const effect of tr.effects) {
      if (effect.is(setScope)) value = effect.value;
    }
    return value;
  },
});

const resolvedMark = Decoration.mark({ class: "var-token var-resolved" });
const unresolvedMark = Decoration.mark({ class: "var-token var-unresolved" });

// Only the visible part of the text is scanned, so a large body costs what the screen shows.
function tokenMarks(view: EditorView): DecorationSet {
  const scope = view.state.field(scopeField, false) ?? null;
  const marks = [];
  for (const { from, to } of view.visibleRanges) {
    for (const token of variableTokenRanges(view.state.doc.sliceString(from, to), from)) {
      const found = scope ? describeVariable(token.name, scope).found : false;
      marks.push((found ? resolvedMark : unresolvedMark).range(token.from, token.to));
    }
  }
  return Decoration.set(marks, true);
}

export const variableMarks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = tokenMarks(view);
    }
    update(update: ViewUpdate) {
      const scopeChanged = update.transactions.some((tr) => tr.effects.some((e) => e.is(setScope)));
      if (update.docChanged || update.viewportChanged || scopeChanged) {
        this.decorations = tokenMarks(update.view);
      }
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

// ---- the JSON error line ----

export const setErrorLine = StateEffect.define<number | null>();
const errorLineMark = Decoration.line({ class: "cm-json-error-line" });

export const errorLineField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    value = value.map(tr.changes);
    for (const effect of tr.effects) {
      if (effect.is(setErrorLine)) {
        const line = effect.value;
        value =
          line !== null && line >= 1 && line <= tr.state.doc.lines
            ? Decoration.set([errorLineMark.range(tr.state.doc.line(line).from)])
            : Decoration.none;
      }
    }
    return value;
  },
  provide: (field) => EditorView.decorations.from(field),
});

// ---- colours ----

export const COLOUR_LIMIT = 80000;

export const codeColours = syntaxHighlighting(
  HighlightStyle.define([
    { tag: tags.propertyName, color: "var(--info)" },
    { tag: [tags.string, tags.attributeValue], color: "var(--code-str)" },
    { tag: [tags.bool, tags.null], color: "var(--code-kw)" },
    { tag: tags.number, color: "var(--code-num)" },
    { tag: [tags.comment, tags.lineComment, tags.blockComment], color: "var(--code-cmt)", fontStyle: "italic" },
    { tag: [tags.documentMeta, tags.processingInstruction], color: "var(--method-patch)" },
    { tag: tags.tagName, color: "var(--method-delete)" },
    { tag: tags.attributeName, color: "var(--method-options)" },
    { tag: [tags.keyword, tags.controlKeyword, tags.definitionKeyword, tags.moduleKeyword], color: "var(--code-kw)" },
  ]),
);
