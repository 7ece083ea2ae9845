// Find in the response: matches in the shown body are highlighted and stepped through; for a
// spilled body the core searches the whole file and the bar pages to each match.
import { useEffect, useLayoutEffect, useState } from "react";
import { Icon } from "../icons";
import { findMatches, rangesFor, renderedText, showHighlights } from "./find";
import { SPILL_PAGE_BYTES } from "./spill";
import { useStore } from "./use_store_handle";

type FindBarProps = {
  inputRef: React.RefObject<HTMLInputElement | null>;
  target: React.RefObject<HTMLDivElement | null>;
  searchable: boolean;
  version: unknown[];
  onClose: () => void;
  // A spilled body: the core searches the whole file and the bar pages to each match.
  spillPath?: string;
  onSpillMatch?: (offset: number) => void;
};

type WholeBodyMatches = { key: string; total: number; offsets: number[]; at: number };
const WHOLE_FIND_DELAY_MS = 200;
const WHOLE_FIND_MAX_OFFSETS = 10000;

export function FindBar({ inputRef, target, searchable, version, onClose, spillPath, onSpillMatch }: FindBarProps) {
  const store = useStore();
  const [query, setQuery] = useState("");
  const [ranges, setRanges] = useState<Range[]>([]);
  const [current, setCurrent] = useState(0);
  const [whole, setWhole] = useState<WholeBodyMatches | null>(null);
  const wholeKey = spillPath && searchable && query.trim() ? `${spillPath}\u0000${query}` : "";
  const wholeNow = whole && whole.key === wholeKey ? whole : null;

  // The whole file is searched by the core a moment after the last keystroke.
  useEffect(() => {
    if (!wholeKey || !spillPath) {
      setWhole(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      store.deps
        .invoke<{ total: number; offsets: number[] }>("find_in_response_spill", { spillPath, query, maxMatches: WHOLE_FIND_MAX_OFFSETS })
        .then(
          (found) => {
            if (!live) return;
            setWhole({ key: wholeKey, total: found.total, offsets: found.offsets, at: 0 });
            if (found.offsets.length > 0) onSpillMatch?.(found.offsets[0]);
          },
          (error) => console.warn("zephra: find in the spill file failed:", error),
        );
    }, WHOLE_FIND_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [wholeKey]);

  const search = () => {
    const root = target.current;
    return root && searchable && query.trim() ? rangesFor(root, findMatches(renderedText(root), query)) : [];
  };
  // A new query, pane or body starts again at the first match.
  useLayoutEffect(() => {
    setRanges(search());
    setCurrent(0);
  }, [query, searchable, ...version]);

  // The body's nodes also change under the same text (a block highlighted once it nears the
  // screen, a tree node opened): the ranges are taken again and the current match stays.
  const [domChanges, setDomChanges] = useState(0);
  useEffect(() => {
    const root = target.current;
    if (!root || typeof MutationObserver === "undefined") return;
    let pending: ReturnType<typeof setTimeout> | null = null;
    const observer = new MutationObserver(() => {
      pending ??= setTimeout(() => {
        pending = null;
        setDomChanges((n) => n + 1);
      }, 50);
    });
    observer.observe(root, { childList: true, subtree: true, characterData: true });
    return () => {
      observer.disconnect();
      if (pending) clearTimeout(pending);
    };
  }, [target]);
  useLayoutEffect(() => {
    if (domChanges === 0) return;
    const found = search();
    setRanges(found);
    setCurrent((at) => Math.min(at, Math.max(0, found.length - 1)));
  }, [domChanges]);

  // On a page of the spilled body the current match is the one at the whole-body match's
  // place among the matches of that page.
  useLayoutEffect(() => {
    if (!wholeNow || wholeNow.offsets.length === 0 || ranges.length === 0) return;
    const offset = wholeNow.offsets[wholeNow.at];
    const pageStart = Math.floor(offset / SPILL_PAGE_BYTES) * SPILL_PAGE_BYTES;
    const ordinal = wholeNow.offsets.filter((o) => o >= pageStart && o < offset).length;
    setCurrent(Math.min(ordinal, ranges.length - 1));
  }, [ranges, wholeNow?.at, wholeNow?.key]);

  useEffect(() => {
    const active = ranges[current] ?? null;
    showHighlights(ranges, active);
    const view = target.current?.closest(".response-view");
    if (!active || !view || typeof active.getBoundingClientRect !== "function") return;
    // Blocks off screen are laid out only once they near it, so the first measure may be off by
    // the difference; it is measured again on the next frames until the match stays in view.
    let frame = 0;
    let tries = 0;
    const bring = () => {
      if (bringIntoView(view, active) && ++tries < 4 && typeof requestAnimationFrame === "function") {
        frame = requestAnimationFrame(bring);
      }
    };
    bring();
    return () => {
      if (frame && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
    };
  }, [ranges, current, target]);
  useEffect(() => () => showHighlights([], null), []);

  const step = (by: number) => {
    if (wholeNow) {
      const count = wholeNow.offsets.length;
      if (count === 0) return;
      const at = (wholeNow.at + by + count) % count;
      setWhole({ ...wholeNow, at });
      onSpillMatch?.(wholeNow.offsets[at]);
      return;
    }
    if (ranges.length > 0) setCurrent((current + by + ranges.length) % ranges.length);
  };
  const counter = !query.trim()
    ? ""
    : wholeNow
      ? wholeNow.total === 0
        ? "No matches"
        : `${wholeNow.at + 1} of ${wholeNow.total}`
      : ranges.length === 0
        ? "No matches"
        : `${current + 1} of ${ranges.length}`;
  return (
    <div className="response-find" role="search">
      <input
        ref={inputRef}
        type="search"
        aria-label="Find in response"
        placeholder="Find in response"
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            step(e.shiftKey ? -1 : 1);
          } else if (e.key === "Escape") {
            e.preventDefault();
            setQuery("");
            onClose();
          }
        }}
      />
      <output aria-label="Find matches">{counter}</output>
      <button type="button" aria-label="Previous match (Shift+Enter)" title="Previous match (Shift+Enter)" onClick={() => step(-1)}>
        <Icon name="arrow-up" />
      </button>
      <button type="button" aria-label="Next match (Enter)" title="Next match (Enter)" onClick={() => step(1)}>
        <Icon name="arrow-down" />
      </button>
    </div>
  );
}

// Scrolls the pane so that the range sits in the middle of what is visible below the head (the
// status line and the find bar). True when it had to scroll.
function bringIntoView(view: Element, range: Range): boolean {
  const box = range.getBoundingClientRect();
  const frame = view.getBoundingClientRect();
  const headBottom = view.querySelector(".response-head")?.getBoundingClientRect().bottom ?? frame.top;
  const top = Math.max(frame.top, headBottom);
  if (box.top >= top && box.bottom <= frame.bottom) return false;
  view.scrollTop += box.top - top - (frame.bottom - top) / 2;
  return true;
}
