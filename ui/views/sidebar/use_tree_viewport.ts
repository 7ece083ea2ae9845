// Which band of the tree is on screen, kept up to date as the tree or any box around it scrolls
// or resizes, so the sidebar draws only the rows in view.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

// The band of the list that is on screen, in list coordinates. The tree normally scrolls in its
// own box, but a layout may also let an outer box scroll it: clipping to the window covers both.
function measureView(box: HTMLElement, list: HTMLElement): { top: number; height: number } {
  const boxRect = box.getBoundingClientRect();
  if (boxRect.height === 0 && boxRect.width === 0) {
    // Not laid out (hidden, or a document without layout): assume a window's worth of rows.
    return { top: box.scrollTop, height: window.innerHeight };
  }
  const listTop = list.getBoundingClientRect().top;
  const viewTop = Math.max(boxRect.top, 0);
  const viewBottom = Math.min(boxRect.bottom, window.innerHeight);
  return { top: viewTop - listTop, height: Math.max(0, viewBottom - viewTop) };
}

// `rowCount` re-measures when rows come or go; `empty` re-attaches the listeners when the tree's
// box itself appears or goes away.
export function useTreeViewport(rowCount: number, empty: boolean) {
  const [view, setView] = useState({ top: 0, height: 0 });
  const boxRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLUListElement>(null);

  const measure = useCallback(() => {
    const box = boxRef.current;
    const list = listRef.current;
    if (!box || !list) {
      return;
    }
    const next = measureView(box, list);
    setView((prev) => (prev.top === next.top && prev.height === next.height ? prev : next));
  }, []);

  useLayoutEffect(measure, [measure, rowCount]);
  useEffect(() => {
    // Capture: scroll events do not bubble, and an outer box may be the one scrolling. Scrolls
    // of boxes that do not hold the tree (an editor, the response) are none of its business.
    const onScroll = (event: Event) => {
      const scrolled = event.target;
      if (scrolled === document || (scrolled instanceof Node && boxRef.current && scrolled.contains(boxRef.current))) {
        measure();
      }
    };
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", measure);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
    if (boxRef.current) {
      observer?.observe(boxRef.current);
    }
    return () => {
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", measure);
      observer?.disconnect();
    };
  }, [measure, empty]);

  const rowElement = (key: string) => [...(listRef.current?.children ?? [])].find((li) => (li as HTMLElement).dataset.key === key) as HTMLElement | undefined;

  return { view, boxRef, listRef, rowElement };
}
