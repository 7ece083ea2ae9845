// A list picked from with the keyboard while focus stays in its search field: ArrowUp and
// ArrowDown move the highlight (wrapping at both ends), Enter chooses the highlighted entry,
// Escape closes. Enter with Ctrl or Meta is left to the window's shortcuts (Mod+Enter sends).
import { useState, type KeyboardEvent } from "react";
import { cycleIndex } from "./request_search";

export interface ListKeyHandlers {
  close(): void;
  choose(index: number): void;
}

export function useListHighlight(count: number) {
  const [highlight, setHighlight] = useState(0);
  const onListKey = (event: KeyboardEvent, { close, choose }: ListKeyHandlers) => {
    if (event.key === "Escape") {
      event.preventDefault();
      close();
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setHighlight((h) => cycleIndex(h, event.key === "ArrowDown" ? 1 : -1, count));
    } else if (event.key === "Enter" && !event.metaKey && !event.ctrlKey && highlight < count) {
      event.preventDefault();
      choose(highlight);
    }
  };
  return { highlight, setHighlight, onListKey };
}
