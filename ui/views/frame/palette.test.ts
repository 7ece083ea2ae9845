import { describe, expect, it } from "vitest";
import { makeCollection, makeEnvironment, makeRequest } from "../../state/test_utils";
import { buildPaletteEntries, filterPalette, PALETTE_LIMIT } from "./palette";
import { nextZoom } from "./zoom";

const collection = makeCollection({ name: "Shop" });
const requests = [
  makeRequest({ collectionId: collection.id, name: "List orders", method: "GET", url: "https://shop.test/orders" }),
  makeRequest({ collectionId: collection.id, name: "Delete order", method: "DELETE", url: "https://shop.test/orders/1" }),
];
const environments = [makeEnvironment({ collectionId: collection.id, name: "Staging" })];
const base = { requests, environments, collections: [collection], user: null };

const labels = (entries: { label: string }[]) => entries.map((e) => e.label);

describe("palette entries", () => {
  it("lists actions, requests, environments, places, then account entries, in that order", () => {
    const entries = buildPaletteEntries(base, "linux");
    expect(labels(entries).slice(0, 15)).toEqual([
      "Send request",
      "Save request",
      "New request",
      "Close tab",
      "Find request",
      "List orders",
      "Delete order",
      "Switch env: Staging",
      "Open history",
      "Import collection",
      "Manage cookies",
      "Certificates & proxy",
      "Toggle theme",
      "Sign in",
      "Create account",
    ]);
    expect(entries.slice(0, 5).map((e) => e.hint)).toEqual(["Action", "Action", "Action", "Action", "Action"]);
    expect(entries[0].shortcut).toBe("Ctrl+↵");
    expect(entries[5].hint).toBe("GET https://shop.test/orders");
    expect(entries[7].hint).toBe("Shop");
    expect(entries[13].hint).toBe("Account");
  });

  it("offers Sign out with the user's e-mail when signed in", () => {
    const entries = buildPaletteEntries({ ...base, user: { id: "u1", email: "ada@example.test" } }, "mac");
    const account = entries.filter((e) => ["Sign out", "Sign in", "Create account"].includes(e.label));
    expect(account.map((e) => [e.label, e.hint])).toEqual([["Sign out", "ada@example.test"]]);
    expect(entries[0].shortcut).toBe("⌘↵");
  });

  it("also reaches the window menu's items", () => {
    const entries = buildPaletteEntries(base, "linux");
    expect(labels(entries.filter((e) => e.hint === "Window"))).toEqual([
      "Force close tab",
      "Toggle left sidebar",
      "Zoom in",
      "Zoom out",
      "Reset zoom",
      "Toggle full screen",
      "Reload",
    ]);
  });
});

describe("palette filter", () => {
  const entries = buildPaletteEntries(base, "linux");
  it.each([
    ["order", ["List orders", "Delete order"]],
    ["DELETE", ["Delete order"]], // by hint (method and URL)
    ["shop", ["List orders", "Delete order", "Switch env: Staging"]], // URL and collection name
    ["navigate", ["Open history", "Import collection", "Manage cookies", "Certificates & proxy", "Toggle theme"]],
    ["send", ["Send request"]],
    ["nothing like this", []],
  ])("%j → %j", (query, expected) => {
    expect(labels(filterPalette(entries, query))).toEqual(expected);
  });

  it("shows at most forty entries, the first ones", () => {
    const many = Array.from({ length: 60 }, (_, i) => makeRequest({ name: `Request ${i}` }));
    const all = buildPaletteEntries({ ...base, requests: many }, "linux");
    const shown = filterPalette(all, "");
    expect(shown).toHaveLength(PALETTE_LIMIT);
    expect(shown).toEqual(all.slice(0, PALETTE_LIMIT));
    expect(labels(filterPalette(all, "request 5"))).toEqual(["Request 5", ...Array.from({ length: 10 }, (_, i) => `Request ${50 + i}`)]);
  });
});

describe("page zoom steps", () => {
  it.each([
    [1, "in", 1.1],
    [2.95, "in", 3],
    [3, "in", 3],
    [0.55, "out", 0.5],
    [0.5, "out", 0.5],
    [2.3, "reset", 1],
  ] as const)("%d zoomed %s → %d", (from, change, expected) => {
    expect(nextZoom(from, change)).toBeCloseTo(expected, 10);
  });
});
