// The core orders the tree too; this runs the same table of cases as its GoogleTest suite, so
// the order the sidebar shows cannot drift from the core's.
import { describe, expect, it } from "vitest";
import { orderedCollections } from "../../state/hydrate";
import type { Collection } from "../../state/records";
import shared from "../../../tests/shared/tree_order_cases.json";
import { bySortOrder } from "./tree_order";

describe("shared tree order cases", () => {
  it.each(shared.collections.map((c) => [c.label, c] as const))("collections: %s", (_label, c) => {
    const items = c.items.map((item) => ({ ...item }) as unknown as Collection);
    expect(orderedCollections(items).map((item) => item.id)).toEqual(c.order);
  });

  it.each(shared.siblings.map((c) => [c.label, c] as const))("folders and requests: %s", (_label, c) => {
    expect(bySortOrder(c.items).map((item) => item.id)).toEqual(c.order);
  });
});
