import { describe, expect, it } from "vitest";
import { orderedCollections } from "../../state/hydrate";
import { makeCollection, makeFolder, makeRequest } from "../../state/test_utils";
import { flattenTree, indexTree, rowsToDraw, visibleRange, type TreeRow } from "./tree_rows";

const api = makeCollection({ name: "API", sortOrder: 1 });
const fav = makeCollection({ name: "Fav", sortOrder: 7, favorite: true });
const users = makeFolder({ collectionId: api.id, name: "Users", sortOrder: 1 });
const admin = makeFolder({ collectionId: api.id, name: "Admin", sortOrder: 0 });
const roles = makeFolder({ collectionId: api.id, parentFolderId: admin.id, name: "Roles" });
const list = makeRequest({ collectionId: api.id, name: "List", sortOrder: 3 });
const ping = makeRequest({ collectionId: api.id, name: "Ping", sortOrder: 1 });
const getUser = makeRequest({ collectionId: api.id, folderId: users.id, name: "Get user" });
const getRole = makeRequest({ collectionId: api.id, folderId: roles.id, name: "Get role" });
const favReq = makeRequest({ collectionId: fav.id, name: "Fav request" });

const label = (row: TreeRow) =>
  `${"  ".repeat(row.depth)}${row.kind === "collection" ? row.collection.name : row.kind === "folder" ? row.folder.name : row.request.name}`;

function rows(expanded: string[], collapsed: string[] = []) {
  const index = indexTree([users, roles, admin], [list, getRole, favReq, ping, getUser]);
  return flattenTree(orderedCollections([api, fav]), index, new Set(expanded), new Set(collapsed)).map(label);
}

describe("the tree's rows", () => {
  it.each([
    { case: "nothing expanded", expanded: [], collapsed: [], shown: ["Fav", "API"] },
    {
      case: "one collection expanded: folders by sort order, depth first, then requests",
      expanded: [api.id],
      collapsed: [],
      shown: ["Fav", "API", "  Admin", "    Roles", "      Get role", "  Users", "    Get user", "  Ping", "  List"],
    },
    {
      case: "a collapsed folder hides everything below it",
      expanded: [api.id, fav.id],
      collapsed: [admin.id],
      shown: ["Fav", "  Fav request", "API", "  Admin", "  Users", "    Get user", "  Ping", "  List"],
    },
    { case: "a collapsed folder in a closed collection changes nothing", expanded: [], collapsed: [users.id], shown: ["Fav", "API"] },
  ])("$case", ({ expanded, collapsed, shown }) => {
    expect(rows(expanded, collapsed)).toEqual(shown);
  });

  it("keys each row by kind and id, and knows whether it is open", () => {
    const index = indexTree([users], [getUser]);
    const all = flattenTree([api], index, new Set([api.id]), new Set([users.id]));
    expect(all.map((r) => [r.key, r.kind === "request" ? null : r.open])).toEqual([
      [`c:${api.id}`, true],
      [`f:${users.id}`, false],
    ]);
  });

  it("stops at a folder that is its own parent instead of looping", () => {
    const loop = makeFolder({ collectionId: api.id, name: "Loop" });
    loop.parentFolderId = null;
    const self = { ...makeFolder({ collectionId: api.id, name: "Self" }) };
    self.parentFolderId = self.id;
    const child = makeFolder({ collectionId: api.id, parentFolderId: loop.id, name: "Child" });
    const again = { ...loop, parentFolderId: child.id, name: "Loop again" };
    const shown = flattenTree([api], indexTree([loop, child, self, again], []), new Set([api.id]), new Set()).map(label);
    expect(shown).toEqual(["API", "  Loop", "    Child"]);
  });
});

describe("which rows are drawn", () => {
  it.each([
    { case: "the top of a long list", offset: 0, height: 100, count: 1000, range: { start: 0, end: 4 + 2 } },
    { case: "scrolled to a row boundary", offset: 280, height: 100, count: 1000, range: { start: 8, end: 14 + 2 } },
    { case: "a partly visible row at each edge", offset: 300, height: 100, count: 1000, range: { start: 8, end: 15 + 2 } },
    { case: "the end of the list", offset: 27_900, height: 100, count: 1000, range: { start: 994, end: 1000 } },
    { case: "past the end (a list that just shrank)", offset: 50_000, height: 100, count: 1000, range: { start: 1000, end: 1000 } },
    { case: "a list shorter than the view", offset: 0, height: 500, count: 3, range: { start: 0, end: 3 } },
    { case: "nothing on screen", offset: 0, height: 0, count: 1000, range: { start: 0, end: 2 } },
    { case: "an empty list", offset: 0, height: 500, count: 0, range: { start: 0, end: 0 } },
  ])("$case", ({ offset, height, count, range }) => {
    expect(visibleRange(offset, height, count, 28, 2)).toEqual(range);
  });

  it.each([
    { case: "no pins", pinned: [], drawn: [10, 11, 12] },
    { case: "a pin inside the range adds nothing", pinned: [11], drawn: [10, 11, 12] },
    { case: "pins on both sides, in list order, once each", pinned: [500, 2, 500, -1], drawn: [2, 10, 11, 12, 500] },
  ])("$case", ({ pinned, drawn }) => {
    expect(rowsToDraw({ start: 10, end: 13 }, pinned)).toEqual(drawn);
  });
});
