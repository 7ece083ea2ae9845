import { describe, expect, it } from "vitest";
import { makeEnvironment, makeRequest } from "../../state/test_utils";
import { cycleIndex, filterEnvironments, methodLabel, placeDropdown, searchRequests } from "./request_search";

describe("method labels", () => {
  it.each([
    ["DELETE", "DEL"],
    ["OPTIONS", "OPT"],
    ["GET", "GET"],
    ["PATCH", "PATCH"],
    ["HEAD", "HEAD"],
  ])("%s → %s", (method, label) => {
    expect(methodLabel(method)).toBe(label);
  });
});

describe("request search", () => {
  const requests = [
    makeRequest({ name: "List users", method: "GET", url: "https://api.test/users" }),
    makeRequest({ name: "Create order", method: "POST", url: "https://api.test/orders" }),
    makeRequest({ name: "Remove", method: "DELETE", url: "{{base}}/items/1" }),
  ];
  const names = (query: string) => searchRequests(requests, query).map((r) => r.name);

  it.each([
    ["users", ["List users"]],
    ["  USERS ", ["List users"]],
    ["post", ["Create order"]],
    ["delete", ["Remove"]],
    ["{{base}}", ["Remove"]],
    ["api.test", ["List users", "Create order"]],
    ["zzz", []],
    ["   ", []],
    ["", []],
  ])("%j finds %j", (query, expected) => {
    expect(names(query)).toEqual(expected);
  });

  it("lists at most twelve matches, in store order", () => {
    const many = Array.from({ length: 20 }, (_, i) => makeRequest({ name: `Item ${i}` }));
    const found = searchRequests(many, "item");
    expect(found.map((r) => r.name)).toEqual(many.slice(0, 12).map((r) => r.name));
  });
});

describe("environment list", () => {
  const envs = [makeEnvironment({ collectionId: "c", name: "Staging" }), makeEnvironment({ collectionId: "c", name: "Production" })];
  it.each([
    ["", ["Staging", "Production"]],
    ["STAG", ["Staging"]],
    ["o", ["Production"]],
    ["x", []],
  ])("%j keeps %j", (query, expected) => {
    expect(filterEnvironments(envs, query).map((e) => e.name)).toEqual(expected);
  });

  it.each([
    [0, 1, 3, 1],
    [2, 1, 3, 0],
    [0, -1, 3, 2],
    [0, 1, 0, 0],
  ])("from %i by %i in %i entries → %i", (index, delta, count, expected) => {
    expect(cycleIndex(index, delta, count)).toBe(expected);
  });
});

describe("drop-down placement", () => {
  it.each([
    // anchor left, anchor width, window width → left, width
    [100, 200, 1280, 100, 280], // at least 280 wide
    [100, 320, 1280, 100, 320],
    [1100, 200, 1280, 992, 280], // pulled back to stay 8 px inside
    [2, 200, 1280, 8, 280],
    [0, 200, 250, 8, 234], // a window narrower than the list: as wide as fits
  ])("anchor at %i (%i wide) in %i → left %i, width %i", (left, anchorWidth, windowWidth, expectedLeft, expectedWidth) => {
    expect(placeDropdown(left, anchorWidth, windowWidth)).toEqual({ left: expectedLeft, width: expectedWidth });
  });
});
