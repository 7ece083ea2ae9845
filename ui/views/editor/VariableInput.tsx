// The single-line variable-aware field: a plain <input> whose text is drawn, when it holds
// `{{`, by an overlay that marks each token resolved or unresolved; hover cards explain tokens
// and a list completes names (or offers the field's own suggestions, e.g. header names).
import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  type ClipboardEvent,
  type KeyboardEvent,
} from "react";
import { useEditorVariables } from "./editor_context";
import { HoverCard, useHoverCard } from "./hover_card";
import { SuggestionList, suggestionKey, useSuggestions, type SuggestionEntry } from "./suggestions";
import { applyCompletion, completionEntries, completionQuery, describeVariable, splitVariableTokens } from "./variables";

export interface PlainSuggestions {
  label: string;
  compute(text: string): string[];
}

interface Props {
  value: string;
  onValueChange(value: string): void;
  ariaLabel: string;
  placeholder?: string;
  className?: string;
  plainSuggestions?: PlainSuggestions;
  onKeyDown?(event: KeyboardEvent<HTMLInputElement>): void;
  onPaste?(event: ClipboardEvent<HTMLInputElement>): void;
  // Each new non-zero value puts the caret at the end of the field.
  focusToken?: number;
}

export function VariableInput({ value, onValueChange, ariaLabel, placeholder, className, plainSuggestions, onKeyDown, onPaste, focusToken }: Props) {
  const { scope, offerAddToEnvironment } = useEditorVariables();
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const input = inputRef.current;
    if (!focusToken || !input) return;
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  }, [focusToken]);
  const overlayRef = useRef<HTMLDivElement>(null);
  const pendingCaret = useRef<number | null>(null);
  const listId = useId();
  const suggestions = useSuggestions();
  const hover = useHoverCard();
  const hasTokens = value.includes("{{");

  const syncScroll = () => {
    const input = inputRef.current;
    const overlay = overlayRef.current;
    if (input && overlay) {
      overlay.style.transform = `translateX(${-input.scrollLeft}px)`;
    }
  };

  useLayoutEffect(() => {
    const input = inputRef.current;
    if (input && pendingCaret.current !== null) {
      input.setSelectionRange(pendingCaret.current, pendingCaret.current);
      pendingCaret.current = null;
    }
    syncScroll();
  });

  const evaluate = (text: string, caret: number) => {
    const input = inputRef.current;
    if (!input) return;
    const rect = input.getBoundingClientRect();
    const anchor = { left: rect.left, top: rect.top, bottom: rect.bottom, width: rect.width };
    const query = completionQuery(text.slice(0, caret));
    if (query) {
      const entries = completionEntries(query.query, scope);
      if (entries.length > 0) {
        suggestions.show({ entries, index: 0, anchor, label: "Variables", start: query.start });
        return;
      }
    }
    if (plainSuggestions) {
      const items = plainSuggestions.compute(text).map((v): SuggestionEntry => ({ kind: "plain", value: v }));
      suggestions.show({ entries: items, index: 0, anchor, label: plainSuggestions.label, start: 0 });
      return;
    }
    suggestions.show(null);
  };

  const take = (entry: SuggestionEntry) => {
    const state = suggestions.ref.current;
    const input = inputRef.current;
    suggestions.show(null);
    if (!state || !input) return;
    if (entry.kind === "plain") {
      pendingCaret.current = entry.value.length;
      onValueChange(entry.value);
      return;
    }
    const caret = input.selectionStart ?? value.length;
    const next = applyCompletion(value, caret, state.start, entry.name);
    pendingCaret.current = next.caret;
    onValueChange(next.text);
    if (entry.kind === "add") {
      offerAddToEnvironment(entry.name);
    }
  };

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const used = suggestionKey(suggestions.ref.current, event, suggestions.move, take, () => suggestions.show(null));
    if (used) {
      event.preventDefault();
      event.stopPropagation();
      return;
    }
    onKeyDown?.(event);
  };

  const pointerMove = (x: number, y: number) => {
    const overlay = overlayRef.current;
    if (!hasTokens || !overlay) {
      hover.point(null);
      return;
    }
    for (const span of overlay.querySelectorAll<HTMLElement>("[data-token-start]")) {
      const r = span.getBoundingClientRect();
      if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
        hover.point({ name: span.dataset.tokenName ?? "", key: span.dataset.tokenStart ?? "", rect: { left: r.left, top: r.top, bottom: r.bottom } });
        return;
      }
    }
    hover.point(null);
  };

  const active = suggestions.state;
  return (
    <div className={`var-input${hasTokens ? " with-overlay" : ""}${className ? ` ${className}` : ""}`} onMouseMove={(e) => pointerMove(e.clientX, e.clientY)} onMouseLeave={() => hover.point(null)}>
      {hasTokens && (
        <div className="var-input-overlay" aria-hidden="true">
          <div ref={overlayRef} className="var-input-overlay-text">
            {splitVariableTokens(value).map((segment) =>
              segment.kind === "text" ? (
                <span key={segment.start}>{segment.text}</span>
              ) : (
                <span
                  key={segment.start}
                  data-token-start={segment.start}
                  data-token-name={segment.name}
                  className={describeVariable(segment.name, scope).found ? "var-token var-resolved" : "var-token var-unresolved"}
                >
                  {segment.text}
                </span>
              ),
            )}
          </div>
        </div>
      )}
      <input
        ref={inputRef}
        type="text"
        aria-label={ariaLabel}
        aria-autocomplete="list"
        aria-expanded={active !== null}
        aria-controls={active ? listId : undefined}
        aria-activedescendant={active ? `${listId}-${active.index}` : undefined}
        placeholder={placeholder}
        spellCheck={false}
        autoComplete="off"
        value={value}
        onChange={(e) => {
          onValueChange(e.target.value);
          evaluate(e.target.value, e.target.selectionStart ?? e.target.value.length);
        }}
        onFocus={(e) => evaluate(e.target.value, e.target.selectionStart ?? e.target.value.length)}
        onClick={(e) => evaluate(e.currentTarget.value, e.currentTarget.selectionStart ?? e.currentTarget.value.length)}
        onBlur={suggestions.closeSoon}
        onKeyDown={keyDown}
        onScroll={syncScroll}
        onSelect={syncScroll}
        onPaste={onPaste}
      />
      {active && <SuggestionList id={listId} state={active} onTake={take} onHover={suggestions.move} />}
      {hover.shown && <HoverCard target={hover.shown} scope={scope} />}
    </div>
  );
}
