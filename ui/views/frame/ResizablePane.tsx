// Panes whose size the user drags (or sets from the keyboard) and that remember it in the
// preference store. `usePaneSize` holds one pane's size; `Splitter` is the handle; and
// `ResizablePane` puts a side panel and its handle together.
import { useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { onLayoutReset } from "../../state/layout";
import { AppContext } from "../../state/use_store";
import { dragSize, initialPaneSize, keyboardSize, PANES, type PaneEdge, type PaneId } from "./pane_size";

// Panes that a layout reset puts back to their defaults (the others keep their sizes).
const RESET_WITH_LAYOUT: ReadonlySet<PaneId> = new Set(["sidebar", "history"]);

export interface PaneSize {
  size: number;
  setSize: (size: number) => void;
  reset: () => void;
}

export function usePaneSize(pane: PaneId): PaneSize {
  const app = useContext(AppContext);
  const limits = PANES[pane];
  const [size, setSizeState] = useState(() => initialPaneSize(app?.store.deps.getPreference(limits.key) ?? null, limits));
  const written = useRef(size);
  const setSize = useCallback(
    (next: number) => {
      setSizeState(next);
      if (written.current !== next && app) {
        written.current = next;
        // A preference store that refuses the write leaves the size for this run only.
        app.store.deps.setPreference(limits.key, String(next)).catch(() => undefined);
      }
    },
    [app, limits.key],
  );
  const reset = useCallback(() => setSize(limits.defaultSize), [setSize, limits.defaultSize]);
  useEffect(() => {
    if (!app || !RESET_WITH_LAYOUT.has(pane)) {
      return;
    }
    // The reset has stored the default already; the pane on screen follows at once.
    return onLayoutReset(app.store, () => {
      written.current = limits.defaultSize;
      setSizeState(limits.defaultSize);
    });
  }, [app, pane, limits.defaultSize]);
  return { size, setSize, reset };
}

interface SplitterProps {
  pane: PaneId;
  edge: PaneEdge;
  label: string;
  size: number;
  onSize: (size: number) => void;
  onReset?: () => void;
  className?: string;
}

export function Splitter({ pane, edge, label, size, onSize, onReset, className }: SplitterProps) {
  const limits = PANES[pane];
  const horizontal = edge === "left" || edge === "right";
  const drag = useRef<{ start: number; size: number; cleanup: () => void } | null>(null);

  useEffect(() => () => drag.current?.cleanup(), []);

  const onPointerDown = (event: React.PointerEvent) => {
    if (event.button !== 0) {
      return;
    }
    event.preventDefault();
    const root = document.documentElement;
    const previousCursor = root.style.cursor;
    const previousSelect = root.style.userSelect;
    root.style.cursor = horizontal ? "col-resize" : "row-resize";
    root.style.userSelect = "none";
    root.style.setProperty("-webkit-user-select", "none");
    const start = horizontal ? event.clientX : event.clientY;
    const move = (e: PointerEvent) => {
      if (drag.current) {
        onSize(dragSize(drag.current.size, drag.current.start, horizontal ? e.clientX : e.clientY, edge, limits));
      }
    };
    const cleanup = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", cleanup);
      window.removeEventListener("pointercancel", cleanup);
      root.style.cursor = previousCursor;
      root.style.userSelect = previousSelect;
      root.style.removeProperty("-webkit-user-select");
      drag.current = null;
    };
    drag.current = { start, size, cleanup };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", cleanup);
    window.addEventListener("pointercancel", cleanup);
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    const next = keyboardSize(size, event.key, edge, limits);
    if (next !== null) {
      event.preventDefault();
      onSize(next);
    }
  };

  return (
    <div
      role="separator"
      aria-label={label}
      // A vertical bar between columns, a horizontal bar between rows.
      aria-orientation={horizontal ? "vertical" : "horizontal"}
      aria-valuemin={limits.min}
      aria-valuemax={limits.max}
      aria-valuenow={size}
      tabIndex={0}
      className={`splitter splitter-${edge}${className ? ` ${className}` : ""}`}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
      onDoubleClick={onReset}
    />
  );
}

interface PaneProps {
  pane: PaneId;
  // The edge the handle sits on: the pane's inner edge, toward the main column.
  edge: "left" | "right";
  label: string;
  splitterLabel: string;
  className?: string;
  children: ReactNode;
}

export function ResizablePane({ pane, edge, label, splitterLabel, className, children }: PaneProps) {
  const { size, setSize } = usePaneSize(pane);
  const splitter = <Splitter pane={pane} edge={edge} label={splitterLabel} size={size} onSize={setSize} />;
  return (
    <div
      className={`resizable-pane resizable-pane-${pane}${className ? ` ${className}` : ""}`}
      data-pane={pane}
      aria-label={label}
      role="complementary"
      style={{ width: size }}
    >
      {edge === "left" && splitter}
      <div className="resizable-pane-content">{children}</div>
      {edge === "right" && splitter}
    </div>
  );
}
