// The title bar's request search and the method labels it shares with the tree.
import type { Environment, Method, RequestRecord } from "../../state/records";

export const SEARCH_LIMIT = 12;

// Short labels for the two long methods so every label fits the same narrow column.
export function methodLabel(method: string): string {
  if (method === "DELETE") {
    return "DEL";
  }
  if (method === "OPTIONS") {
    return "OPT";
  }
  return method;
}

export function methodClass(method: Method | string): string {
  return `method method-${method.toLowerCase()}`;
}

// Requests whose name, method or URL contains the trimmed, lower-cased query; none for a blank
// query (the search then offers the palette instead).
export function searchRequests(requests: readonly RequestRecord[], query: string, limit = SEARCH_LIMIT): RequestRecord[] {
  const needle = query.trim().toLowerCase();
  if (!needle) {
    return [];
  }
  const found: RequestRecord[] = [];
  for (const request of requests) {
    if (
      request.name.toLowerCase().includes(needle) ||
      request.method.toLowerCase().includes(needle) ||
      request.url.toLowerCase().includes(needle)
    ) {
      found.push(request);
      if (found.length === limit) {
        break;
      }
    }
  }
  return found;
}

export function filterEnvironments(environments: readonly Environment[], query: string): Environment[] {
  const needle = query.toLowerCase();
  return environments.filter((e) => e.name.toLowerCase().includes(needle));
}

// ArrowUp/ArrowDown through a list of `count` entries, wrapping at both ends.
export function cycleIndex(index: number, delta: number, count: number): number {
  if (count <= 0) {
    return 0;
  }
  return (((index + delta) % count) + count) % count;
}

// A drop-down list under its button: at least `minWidth` wide, left-aligned with the button,
// pulled back so it stays `margin` px inside the window.
export function placeDropdown(anchorLeft: number, anchorWidth: number, windowWidth: number, minWidth = 280, margin = 8): { left: number; width: number } {
  const width = Math.min(Math.max(minWidth, anchorWidth), Math.max(0, windowWidth - 2 * margin));
  const left = Math.max(margin, Math.min(anchorLeft, windowWidth - margin - width));
  return { left, width };
}
