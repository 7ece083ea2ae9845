// The multi-line variable-aware editor (raw bodies, scripts): CodeMirror 6 with the same token
// marks, hover cards and completion as the single-line field.
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { javascript } from "@codemirror/lang-javascript";
import { json } from "@codemirror/lang-json";
import { xml } from "@codemirror/lang-xml";
import { Compartment, EditorState, Prec, type Extension } from "@codemirror/state";
import { EditorView, keymap, placeholder as placeholderText } from "@codemirror/view";
import { useEffect, useId, useRef } from "react";
import { useEditorVariables } from "./editor_context";
import {
  COLOUR_LIMIT,
  codeColours,
  errorLineField,
  scopeField,
  setErrorLine,
  setScope,
  typingAids,
  variableMarks,
} from "./code_editor_extensions";
import { HoverCard, useHoverCard } from "./hover_card";
import { SuggestionList, suggestionKey, useSuggestions, type SuggestionEntry } from "./suggestions";
import { completionEntries, completionQuery, variableTokenRanges } from "./variables";

export type CodeLanguage = "json" | "xml" | "text" | "javascript";

interface Props {
  value: string;
  onChange(value: string): void;
  language: CodeLanguage;
  ariaLabel: string;
  placeholder?: string;
  errorLine?: number | null;
}

function languageExtension(language: CodeLanguage, length: number): Extension {
  // Long texts are shown uncoloured: parsing them on every keystroke would make typing lag.
  if (length > COLOUR_LIMIT) return [];
  switch (language) {
    case "json":
      return [json(), codeColours];
    case "xml":
      return [xml(), codeColours];
    case "javascript":
      return [javascript(), codeColours];
    case "text":
      return [];
  }
}

// JSON, XML and scripts are code: no wrapping, 18 px lines and the bracket aids. Text wraps.
function codeMode(language: CodeLanguage): Extension {
  return language === "text" ? EditorView.lineWrapping : [typingAids(), EditorView.theme({ ".cm-line": { lineHeight: "18px" } })];
}

export function CodeEditor({ value, onChange, language, ariaLabel, placeholder, errorLine = null }: Props) {
  const { scope, offerAddToEnvironment } = useEditorVariables();
  const host = useRef<HTMLDivElement>(null);
  const viewRef = useRef<EditorView | null>(null);
  const emitted = useRef(value);
  const listId = useId();
  const suggestions = useSuggestions();
  const hover = useHoverCard();
  const compartments = useRef({ language: new Compartment(), mode: new Compartment(), colouring: false });
  // The latest callbacks, read by the editor's handlers (created once).
  const latest = useRef({ onChange, scope, offerAddToEnvironment, language });
  latest.current = { onChange, scope, offerAddToEnvironment, language };

  const evaluate = (view: EditorView) => {
    const head = view.state.selection.main.head;
    const line = view.state.doc.lineAt(head);
    const query = completionQuery(line.text.slice(0, head - line.from));
    const entries = query ? completionEntries(query.query, latest.current.scope) : [];
    if (!query || entries.length === 0) {
      suggestions.show(null);
      return;
    }
    const caret = view.coordsAtPos(head);
    const box = view.dom.getBoundingClientRect();
    if (!caret) return;
    suggestions.show({
      entries,
      index: 0,
      anchor: { left: caret.left, top: caret.top, bottom: caret.bottom, width: Math.min(box.width, 240) },
      label: "Variables",
      start: line.from + query.start,
    });
  };

  const take = (entry: SuggestionEntry) => {
    const view = viewRef.current;
    const state = suggestions.ref.current;
    suggestions.show(null);
    if (!view || !state || entry.kind === "plain") return;
    const head = view.state.selection.main.head;
    const after = view.state.doc.sliceString(head, head + 2);
    const end = after.startsWith("}}") ? head + 2 : after.startsWith("}") ? head + 1 : head;
    const token = `{{${entry.name}}}`;
    view.dispatch({
      changes: { from: state.start, to: end, insert: token },
      selection: { anchor: state.start + token.length },
      userEvent: "input.complete",
    });
    if (entry.kind === "add") {
      latest.current.offerAddToEnvironment(entry.name);
    }
  };
  const takeRef = useRef(take);
  takeRef.current = take;

  useEffect(() => {
    const parent = host.current;
    if (!parent) return;
    const { language: languageSlot, mode } = compartments.current;
    const listKeys = Prec.highest(
      keymap.of(
        ["ArrowDown", "ArrowUp", "Enter", "Tab", "Escape"].map((key) => ({
          key,
          run: () =>
            suggestionKey(
              suggestions.ref.current,
              { key, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false },
              suggestions.move,
              (entry) => takeRef.current(entry),
              () => suggestions.show(null),
            ),
        })),
      ),
    );
    const initialColouring = value.length <= COLOUR_LIMIT;
    compartments.current.colouring = initialColouring;
    const view = new EditorView({
      parent,
      state: EditorState.create({
        doc: value,
        extensions: [
          listKeys,
          history(),
          languageSlot.of(languageExtension(latest.current.language, value.length)),
          mode.of(codeMode(latest.current.language)),
          keymap.of([...defaultKeymap, ...historyKeymap]),
          scopeField.init(() => latest.current.scope),
          variableMarks,
          errorLineField,
          placeholder ? placeholderText(placeholder) : [],
          EditorView.contentAttributes.of({ "aria-label": ariaLabel, spellcheck: "false", autocorrect: "off", autocapitalize: "off" }),
          EditorView.updateListener.of((update) => {
            if (update.docChanged) {
              const text = update.state.doc.toString();
              emitted.current = text;
              latest.current.onChange(text);
              const colour = update.state.doc.length <= COLOUR_LIMIT;
              if (colour !== compartments.current.colouring) {
                compartments.current.colouring = colour;
                update.view.dispatch({
                  effects: languageSlot.reconfigure(languageExtension(latest.current.language, update.state.doc.length)),
                });
              }
            }
            if ((update.docChanged || update.selectionSet) && update.view.hasFocus) {
              evaluate(update.view);
            }
          }),
          EditorView.domEventHandlers({
            focus: (_event, v) => evaluate(v),
            mouseup: (_event, v) => {
              setTimeout(() => evaluate(v), 0);
            },
            blur: () => suggestions.closeSoon(),
            mousemove: (event, v) => {
              const pos = v.posAtCoords({ x: event.clientX, y: event.clientY });
              if (pos === null) {
                hover.point(null);
                return;
              }
              const line = v.state.doc.lineAt(pos);
              const token = line.text.includes("{{")
                ? variableTokenRanges(line.text, line.from).find((t) => pos >= t.from && pos < t.to)
                : undefined;
              const start = token ? v.coordsAtPos(token.from) : null;
              if (!token || !start) {
                hover.point(null);
                return;
              }
              hover.point({ name: token.name, key: String(token.from), rect: { left: start.left, top: start.top, bottom: start.bottom } });
            },
            mouseleave: () => hover.point(null),
          }),
        ],
      }),
    });
    viewRef.current = view;
    return () => {
      view.destroy();
      viewRef.current = null;
    };
    // The editor is made once; later prop changes are dispatched by the effects below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // A value changed from outside (Beautify, another tab, a cURL paste) replaces the text.
  useEffect(() => {
    const view = viewRef.current;
    if (!view || value === emitted.current) return;
    emitted.current = value;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: value } });
  }, [value]);

  useEffect(() => {
    const view = viewRef.current;
    if (!view) return;
    const { language: languageSlot, mode } = compartments.current;
    view.dispatch({
      effects: [languageSlot.reconfigure(languageExtension(language, view.state.doc.length)), mode.reconfigure(codeMode(language))],
    });
  }, [language]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: setScope.of(scope) });
  }, [scope]);

  useEffect(() => {
    viewRef.current?.dispatch({ effects: setErrorLine.of(errorLine) });
  }, [errorLine]);

  const active = suggestions.state;
  return (
    <div className="code-editor" ref={host} data-language={language}>
      {active && <SuggestionList id={listId} state={active} onTake={take} onHover={suggestions.move} />}
      {hover.shown && <HoverCard target={hover.shown} scope={scope} />}
    </div>
  );
}
