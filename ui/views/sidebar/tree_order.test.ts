import { describe, expect, it } from "vitest";
import { orderedCollections } from "../../state/hydrate";
import { makeCollection, makeFolder, makeRequest } from "../../state/test_utils";
import { placeAtPointer, placeBesideButton } from "./menu_placement";
import { childrenOf, folderIndent, methodLabel, parseDragPayload, requestIndent } from "./tree_order";

describe("tree order", () => {
  it("lists a favourite first even with the highest sort order", () => {
    const a = makeCollection({ name: "A", sortOrder: 0 });
    const b = makeCollection({ name: "B", sortOrder: 1 });
    const fav = makeCollection({ name: "Fav", sortOrder: 9, favorite: true });
    expect(orderedCollections([a, fav, b]).map((c) => c.name)).toEqual(["Fav", "A", "B"]);
  });

  it("puts folders before requests, each by sort order, one level at a time", () => {
    const c = makeCollection();
    const f2 = makeFolder({ collectionId: c.id, name: "f2", sortOrder: 2 });
    const f1 = makeFolder({ collectionId: c.id, name: "f1", sortOrder: 1 });
    const nested = makeFolder({ collectionId: c.id, parentFolderId: f1.id, name: "nested" });
    const r0 = makeRequest({ collectionId: c.id, name: "r0", sortOrder: 0 });
    const r5 = makeRequest({ collectionId: c.id, name: "r5", sortOrder: 5 });
    const inF1 = makeRequest({ collectionId: c.id, folderId: f1.id, name: "inF1" });
    const other = makeRequest({ collectionId: "elsewhere", name: "other" });
    const top = childrenOf([f2, nested, f1], [r5, inF1, other, r0], c.id, null);
    expect(top.folders.map((f) => f.name)).toEqual(["f1", "f2"]);
    expect(top.requests.map((r) => r.name)).toEqual(["r0", "r5"]);
    const inside = childrenOf([f2, nested, f1], [r5, inF1, other, r0], c.id, f1.id);
    expect(inside.folders.map((f) => f.name)).toEqual(["nested"]);
    expect(inside.requests.map((r) => r.name)).toEqual(["inF1"]);
  });

  it.each([
    ["DELETE", "DEL"],
    ["OPTIONS", "OPT"],
    ["PATCH", "PATCH"],
    ["GET", "GET"],
  ])("labels %s as %s", (method, label) => expect(methodLabel(method)).toBe(label));

  it("indents folders and requests by depth", () => {
    expect([folderIndent(1), folderIndent(2), requestIndent(1), requestIndent(3)]).toEqual([24, 38, 40, 68]);
  });

  it.each([
    ['{"kind":"folder","id":"f1"}', { kind: "folder", id: "f1" }],
    ['{"kind":"request","id":"r1","extra":1}', { kind: "request", id: "r1" }],
    ['{"kind":"collection","id":"c1"}', null],
    ['{"kind":"request","id":5}', null],
    ["not json", null],
    ["", null],
  ])("reads the drag payload %s", (text, expected) => expect(parseDragPayload(text)).toEqual(expected));
});

describe("menu placement", () => {
  it("opens 4 px right of and below a button, or to its left when 188 px do not fit", () => {
    const button = { left: 100, top: 50, right: 120, bottom: 70 };
    expect(placeBesideButton(button, 1000)).toEqual({ left: 124, top: 74 });
    const nearEdge = { left: 250, top: 50, right: 270, bottom: 70 };
    expect(placeBesideButton(nearEdge, 300)).toEqual({ left: 250 - 4 - 188, top: 74 });
  });

  it("keeps a pointer menu 8 px inside the window", () => {
    expect(placeAtPointer(50, 60, 1000, 800)).toEqual({ left: 50, top: 60 });
    expect(placeAtPointer(990, 790, 1000, 800)).toEqual({ left: 1000 - 188 - 8, top: 800 - 220 - 8 });
    expect(placeAtPointer(2, 3, 1000, 800)).toEqual({ left: 8, top: 8 });
    expect(placeAtPointer(990, 790, 1000, 800, 220, 260)).toEqual({ left: 772, top: 532 });
  });
});
