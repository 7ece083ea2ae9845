// Keyboard movement through the tree: arrows, Home and End move the focus between rows, Right
// and Left open and close. The focused row and the row asked for are pinned on the page by the
// sidebar so focus never lands on a row that is not drawn.
import { useLayoutEffect, useState, type FocusEvent, type KeyboardEvent } from "react";
import type { TreeRow } from "./tree_rows";

const TREE_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End", "ArrowRight", "ArrowLeft"]);

interface TreeKeysInput {
  rows: readonly TreeRow[];
  positions: ReadonlyMap<string, number>;
  toggle: (row: TreeRow) => void;
  rowElement: (key: string) => HTMLElement | undefined;
}

export function useTreeKeys({ rows, positions, toggle, rowElement }: TreeKeysInput) {
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const [focusRequest, setFocusRequest] = useState<string | null>(null);

  // A row asked for by the keyboard is on the page now (it is pinned): bring it into view and
  // give it focus.
  useLayoutEffect(() => {
    if (!focusRequest) {
      return;
    }
    const element = rowElement(focusRequest);
    element?.scrollIntoView?.({ block: "nearest" });
    element?.querySelector<HTMLElement>(".tree-main")?.focus({ preventScroll: true });
    setFocusRequest(null);
  }, [focusRequest]);

  const onTreeKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!TREE_KEYS.has(event.key) || rows.length === 0) {
      return;
    }
    const current = focusKey ? (positions.get(focusKey) ?? -1) : -1;
    let next = current;
    if (event.key === "ArrowDown") {
      next = Math.min(rows.length - 1, current + 1);
    } else if (event.key === "ArrowUp") {
      next = Math.max(0, current - 1);
    } else if (event.key === "Home") {
      next = 0;
    } else if (event.key === "End") {
      next = rows.length - 1;
    } else if (current >= 0) {
      // Right opens a closed collection or folder, Left closes an open one.
      const row = rows[current];
      if (row.kind !== "request" && row.open === (event.key === "ArrowLeft")) {
        toggle(row);
      }
      event.preventDefault();
      return;
    }
    event.preventDefault();
    if (next >= 0) {
      setFocusRequest(rows[next].key);
    }
  };

  const onTreeFocus = (event: FocusEvent<HTMLDivElement>) => {
    const key = (event.target as HTMLElement).closest<HTMLElement>("li[data-key]")?.dataset.key ?? null;
    setFocusKey(key);
  };

  const onTreeBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) {
      setFocusKey(null);
    }
  };

  return { focusKey, focusRequest, onTreeKey, onTreeFocus, onTreeBlur };
}
