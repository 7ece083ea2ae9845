// Find in the rendered body: matches are located in the text of the rendered element (so a
// match may span highlighted pieces) and shown as named highlight ranges, leaving the DOM
// untouched.

// All non-overlapping occurrences, left to right, case-insensitive; the query is trimmed.
export function findMatches(text: string, query: string): [number, number][] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [];
  const hay = text.toLowerCase();
  const found: [number, number][] = [];
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) {
    found.push([at, at + needle.length]);
  }
  return found;
}

// The text the user reads as the body: inside the elements marked `data-find-text`, leaving
// out what is only decoration or a control there (line numbers, tree toggles, paging buttons).
function textNodes(root: Element): Text[] {
  const nodes: Text[] = [];
  const doc = root.ownerDocument;
  const scopes = root.matches("[data-find-text]") ? [root] : [...root.querySelectorAll("[data-find-text]")];
  for (const scope of scopes) {
    const walker = doc.createTreeWalker(scope, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode: (node) =>
        node.nodeType === Node.ELEMENT_NODE && ((node as Element).tagName === "BUTTON" || (node as Element).getAttribute("aria-hidden") === "true")
          ? NodeFilter.FILTER_REJECT
          : NodeFilter.FILTER_ACCEPT,
    });
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.nodeType === Node.TEXT_NODE) nodes.push(n as Text);
    }
  }
  return nodes;
}

export function renderedText(root: Element): string {
  return textNodes(root)
    .map((n) => n.data)
    .join("");
}

// Turns text offsets into DOM ranges over the element's text nodes.
export function rangesFor(root: Element, matches: [number, number][]): Range[] {
  const nodes = textNodes(root);
  const starts: number[] = [];
  let total = 0;
  for (const n of nodes) {
    starts.push(total);
    total += n.data.length;
  }
  const locate = (offset: number, end: boolean): [Text, number] => {
    // The last node whose start is before the offset (or at it, for a range start).
    let lo = 0;
    let hi = nodes.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (end ? starts[mid] < offset : starts[mid] <= offset) lo = mid;
      else hi = mid - 1;
    }
    return [nodes[lo], offset - starts[lo]];
  };
  return matches.map(([from, to]) => {
    const range = root.ownerDocument!.createRange();
    const [startNode, startOffset] = locate(from, false);
    const [endNode, endOffset] = locate(to, true);
    range.setStart(startNode, startOffset);
    range.setEnd(endNode, endOffset);
    return range;
  });
}

type HighlightRegistry = { set(name: string, value: unknown): void; delete(name: string): void };
type HighlightCtor = new (...ranges: Range[]) => unknown;

// Browsers without the highlight API still get the counter and the scrolling.
export function showHighlights(all: Range[], current: Range | null): void {
  const registry = (globalThis.CSS as unknown as { highlights?: HighlightRegistry } | undefined)?.highlights;
  const Highlight = (globalThis as unknown as { Highlight?: HighlightCtor }).Highlight;
  if (!registry || !Highlight) return;
  if (all.length === 0) registry.delete("response-find");
  else registry.set("response-find", new Highlight(...all));
  if (!current) registry.delete("response-find-current");
  else registry.set("response-find-current", new Highlight(current));
}
