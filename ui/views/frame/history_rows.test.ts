import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../../state/records";
import { makeRequest, makeResponse } from "../../state/test_utils";
import { filterHistory, shortHistoryUrl, statusClass, visibleRows } from "./history_rows";

describe("history URL shortening", () => {
  it.each([
    ["https://api.test/users?page=2", "/users?page=2"],
    ["http://127.0.0.1:8080/a/b", "/a/b"],
    ["https://api.test", "https://api.test"],
    ["https://api.test/", "/"],
    ["https://user:pw@api.test:443/x#frag", "/x#frag"],
    ["{{base}}/items/1", "/items/1"],
    ["{{base}}", "{{base}}"],
    ["api.test/users", "api.test/users"],
    ["", ""],
  ])("%j → %j", (url, expected) => {
    expect(shortHistoryUrl(url)).toBe(expected);
  });
});

describe("status colour class", () => {
  it.each([
    [200, "2xx"],
    [299, "2xx"],
    [301, "3xx"],
    [100, "3xx"],
    [0, "3xx"],
    [404, "4xx"],
    [499, "4xx"],
    [500, "5xx"],
    [599, "5xx"],
    [999, "5xx"],
  ])("%i → %s", (status, expected) => {
    expect(statusClass(status)).toBe(expected);
  });
});

function entry(method: HistoryEntry["method"], url: string): HistoryEntry {
  return { id: url + method, method, url, request: makeRequest({ method, url }), response: makeResponse(), createdAt: "2024-05-01T10:00:00.000Z" };
}

describe("history search", () => {
  const entries = [entry("GET", "https://api.test/Users"), entry("POST", "https://api.test/orders"), entry("DELETE", "https://api.test/posts/1")];
  it.each([
    ["", 3],
    ["users", 1],
    ["post", 2], // POST by method, /posts by URL
    ["DEL", 1],
    ["nothing", 0],
  ])("%j keeps %i", (query, count) => {
    expect(filterHistory(entries, query)).toHaveLength(count);
  });
});

describe("virtual rows", () => {
  it.each([
    // scrollTop, viewport, count → start, end
    [0, 320, 500, 0, 18], // 10 in view + 8 below
    [3200, 320, 500, 92, 118], // rows 100..109 in view, 8 either side
    [0, 320, 5, 0, 5],
    [15700, 320, 500, 482, 500], // the end of the list
    [0, 0, 500, 0, 8],
    [-50, 320, 500, 0, 18], // an overscrolled list counts from the top
  ])("scrollTop %i, %i px, %i rows → [%i, %i)", (scrollTop, viewport, count, start, end) => {
    expect(visibleRows(scrollTop, viewport, count)).toEqual({ start, end });
  });
});
