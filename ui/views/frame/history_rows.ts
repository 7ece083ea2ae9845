// What a history row shows and which rows are drawn: the list may hold 500 entries, so only the
// rows in view (plus a margin) exist in the page.
import type { HistoryEntry } from "../../state/records";

export const HISTORY_ROW_HEIGHT = 32;
export const HISTORY_OVERSCAN = 8;

// The URL without scheme and authority (or without a leading {{…}} token, which usually stands
// for the base URL); the whole URL when nothing would be left.
export function shortHistoryUrl(url: string): string {
  let rest: string;
  const token = /^\{\{[^}]*\}\}/.exec(url);
  if (token) {
    rest = url.slice(token[0].length);
  } else {
    const authority = /^[a-zA-Z][a-zA-Z0-9+.-]*:\/\/[^/?#]*/.exec(url);
    rest = authority ? url.slice(authority[0].length) : url;
  }
  return rest === "" ? url : rest;
}

export type StatusClass = "2xx" | "3xx" | "4xx" | "5xx";

// Everything outside 2xx, 4xx and 5xx (including 0 for a failed send) looks like a redirect.
export function statusClass(status: number): StatusClass {
  if (status >= 200 && status <= 299) {
    return "2xx";
  }
  if (status >= 400 && status <= 499) {
    return "4xx";
  }
  return status >= 500 ? "5xx" : "3xx";
}

export function filterHistory(entries: readonly HistoryEntry[], query: string): HistoryEntry[] {
  const needle = query.toLowerCase();
  if (!needle) {
    return entries as HistoryEntry[];
  }
  return entries.filter((e) => e.url.toLowerCase().includes(needle) || e.method.toLowerCase().includes(needle));
}

// The half-open range [start, end) of rows to draw for a scroll position.
export function visibleRows(
  scrollTop: number,
  viewportHeight: number,
  count: number,
  rowHeight = HISTORY_ROW_HEIGHT,
  overscan = HISTORY_OVERSCAN,
): { start: number; end: number } {
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewportHeight)) / rowHeight);
  return { start: Math.max(0, first - overscan), end: Math.min(count, last + overscan) };
}
