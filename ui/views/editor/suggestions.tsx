// The suggestion list shared by every variable-aware field (variable completion, header names
// and values): its entries, the highlighted one, the keys, and where it sits on screen.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { CompletionEntry } from "./variables";

export type SuggestionEntry = CompletionEntry | { kind: "plain"; value: string };

export interface SuggestionState {
  entries: SuggestionEntry[];
  index: number;
  // The field (or caret) the list hangs under, and the field's width.
  anchor: { left: number; top: number; bottom: number; width: number };
  label: string;
  // Variables: where the `{{` starts (in the field's own coordinates).
  start: number;
}

const LIST_MIN = 240;
const LIST_MAX = 360;
const EDGE = 8;

export function listPlacement(anchor: SuggestionState["anchor"], viewportWidth: number): { left: number; top: number; width: number } {
  const width = Math.min(LIST_MAX, Math.max(LIST_MIN, anchor.width));
  const left = Math.max(EDGE, Math.min(anchor.left, viewportWidth - width - EDGE));
  return { left, top: anchor.bottom + 2, width };
}

// Key handling while the list is open; answers whether the key was used.
export function suggestionKey(
  state: SuggestionState | null,
  event: { key: string; shiftKey: boolean; altKey: boolean; ctrlKey: boolean; metaKey: boolean },
  move: (index: number) => void,
  take: (entry: SuggestionEntry) => void,
  close: () => void,
): boolean {
  if (!state || state.entries.length === 0) {
    return false;
  }
  const count = state.entries.length;
  const plain = !event.shiftKey && !event.altKey && !event.ctrlKey && !event.metaKey;
  switch (event.key) {
    case "ArrowDown":
      move((state.index + 1) % count);
      return true;
    case "ArrowUp":
      move((state.index - 1 + count) % count);
      return true;
    case "Enter":
    case "Tab":
      if (!plain) {
        return false;
      }
      take(state.entries[state.index]);
      return true;
    case "Escape":
      close();
      return true;
    default:
      return false;
  }
}

export function useSuggestions() {
  const [state, setState] = useState<SuggestionState | null>(null);
  const ref = useRef<SuggestionState | null>(null);
  ref.current = state;
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback((next: SuggestionState | null) => {
    if (closeTimer.current) {
      clearTimeout(closeTimer.current);
      closeTimer.current = null;
    }
    const value = next && next.entries.length > 0 ? next : null;
    ref.current = value;
    setState(value);
  }, []);
  const move = useCallback((index: number) => {
    setState((s) => (s ? { ...s, index } : s));
    if (ref.current) ref.current = { ...ref.current, index };
  }, []);
  // Leaving the field closes the list a little later, so a click on an entry still lands.
  const closeSoon = useCallback(() => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => show(null), 120);
  }, [show]);
  return { state, ref, show, move, closeSoon };
}

interface ListProps {
  id: string;
  state: SuggestionState;
  onTake(entry: SuggestionEntry): void;
  onHover(index: number): void;
}

function entryContent(entry: SuggestionEntry): ReactNode {
  switch (entry.kind) {
    case "variable":
      return (
        <>
          <span className="suggestion-token">{`{{${entry.name}}}`}</span>
          <span className="suggestion-value">{entry.displayValue}</span>
          <span className="suggestion-origin">{entry.originLabel}</span>
        </>
      );
    case "add":
      return (
        <>
          <span className="suggestion-add">
            Add <span className="suggestion-token">{`{{${entry.name}}}`}</span> to environment
          </span>
          <kbd className="suggestion-hint">Enter</kbd>
        </>
      );
    case "plain":
      return <span className="suggestion-plain">{entry.value}</span>;
  }
}

export function SuggestionList({ id, state, onTake, onHover }: ListProps) {
  const place = listPlacement(state.anchor, window.innerWidth);
  return createPortal(
    <ul
      id={id}
      role="listbox"
      aria-label={state.label}
      className="suggestion-list"
      style={{ left: place.left, top: place.top, width: place.width }}
      // Keep the focus in the field while an entry is clicked.
      onMouseDown={(e) => e.preventDefault()}
    >
      {state.entries.map((entry, index) => (
        <li
          key={entry.kind === "plain" ? `p:${entry.value}` : `${entry.kind}:${entry.name}`}
          id={`${id}-${index}`}
          role="option"
          aria-selected={index === state.index}
          className={`suggestion suggestion-${entry.kind}${index === state.index ? " active" : ""}`}
          onMouseEnter={() => onHover(index)}
          onClick={() => onTake(entry)}
        >
          {entryContent(entry)}
        </li>
      ))}
    </ul>,
    document.body,
  );
}
