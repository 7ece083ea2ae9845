import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Collection, Folder, RequestRecord } from "../../state/records";
import type { Store } from "../../state/store";
import { fakeCore, makeCollection, makeFolder, makeRequest, storeWith, type FakeCore, type Handler } from "../../state/test_utils";
import { allByRole, byRole, click, flush, dragEvent, fakeDataTransfer, key, rightClick, renderWith, typeInto, type Screen } from "./render_test_utils";
import { ROW_HEIGHT, Sidebar } from "./Sidebar";
import { DRAG_TYPE } from "./tree_order";

let screen: Screen | null = null;
afterEach(() => {
  screen?.unmount();
  screen = null;
  vi.unstubAllGlobals();
});

const api = makeCollection({ name: "API", sortOrder: 0 });
const fav = makeCollection({ name: "Fav", sortOrder: 5, favorite: true });
const users = makeFolder({ collectionId: api.id, name: "Users", sortOrder: 0 });
const list = makeRequest({ collectionId: api.id, name: "List", sortOrder: 0 });
const remove = makeRequest({ collectionId: api.id, name: "Remove", method: "DELETE", sortOrder: 1 });
const inUsers = makeRequest({ collectionId: api.id, folderId: users.id, name: "Get user" });

function treeCore(): FakeCore {
  const core = fakeCore();
  const renamed = (list: () => Array<Collection | Folder | RequestRecord>) => (a: Record<string, unknown>) => ({ ...list().find((r) => r.id === a.id), name: a.name });
  const handlers: Record<string, Handler> = {
    tree_create_collection: () => makeCollection({ id: "new-c", name: "New Collection", sortOrder: 2 }),
    tree_rename_collection: renamed(() => state().collections),
    tree_rename_folder: renamed(() => state().folders),
    tree_rename_request: renamed(() => state().requests),
    tree_toggle_favorite_collection: (a) => {
      const c = state().collections.find((x) => x.id === a.id)!;
      return { ...c, favorite: !c.favorite };
    },
    tree_delete_request: (a) => ({ ...state().requests.find((r) => r.id === a.id), deletedAt: "2024-05-02T00:00:00.000Z" }),
    tree_reparent: (a) => ({
      folders: [],
      requests: [{ ...state().requests.find((r) => r.id === a.id), collectionId: a.targetCollectionId, folderId: a.targetFolderId }],
    }),
    curl_from_request: (a) => `curl ${(a.request as RequestRecord).name}`,
  };
  Object.assign(core.handlers, handlers);
  return core;
}

let core: FakeCore;
let store: Store;
const state = () => store.getState();

function show(extra: Parameters<typeof storeWith>[1] = {}) {
  store = storeWith(core, {
    collections: [api, fav],
    folders: [users],
    requests: [remove, inUsers, list],
    expandedCollectionIds: [api.id],
    ...extra,
  });
  screen = renderWith(store, <Sidebar />);
  return screen.container;
}

const rowOf = (container: HTMLElement, name: string) => byRole(container, "button", name).closest<HTMLElement>(".tree-row")!;
const menuItem = (name: string) => byRole(document.body, "menuitem", name);
const names = (container: HTMLElement) => [...container.querySelectorAll(".tree-main")].map((b) => b.textContent!.trim());

beforeEach(() => {
  core = treeCore();
});

describe("the collections tree", () => {
  it("lists favourites first, then folders before requests by sort order, with short method labels", () => {
    const container = show();
    expect(names(container)).toEqual(["Fav", "API", "Users", "GET Get user", "GET List", "DEL Remove"]);
    expect(rowOf(container, "Users").style.paddingLeft).toBe("24px");
    expect(rowOf(container, "GET Get user").style.paddingLeft).toBe("54px");
    expect(rowOf(container, "GET List").style.paddingLeft).toBe("40px");
  });

  it("makes a collection active and toggles it on click, Enter and Space; folders toggle locally", async () => {
    const container = show();
    await click(byRole(container, "button", "Fav"));
    expect(state().activeCollectionId).toBe(fav.id);
    expect(state().expandedCollectionIds).toContain(fav.id);
    await key(byRole(container, "button", "API"), "Enter");
    expect(state().expandedCollectionIds).not.toContain(api.id);
    await key(byRole(container, "button", "API"), " ");
    expect(state().expandedCollectionIds).toContain(api.id);
    await click(byRole(container, "button", "Users"));
    expect(names(container)).not.toContain("GET Get user");
  });

  it("shows the empty texts, and hides editing from a view-only member of a shared workspace", () => {
    let container = show({ collections: [] });
    expect(container.textContent).toContain("No collections yet");
    expect(container.textContent).toContain("Create one or import cURL, Postman, or Swagger.");
    screen!.unmount();
    const shared = { id: "w", name: "Team", isPersonal: false, createdBy: null, createdAt: "" };
    container = show({ collections: [], role: "viewer", workspace: shared });
    expect(container.textContent).toContain("Ask a workspace admin to add shared content.");
    expect(allByRole(container, "button").map((b) => b.getAttribute("aria-label"))).not.toContain("New collection / import");
  });

  it("creates a collection from the New menu with its name field selected; Escape keeps the default name", async () => {
    const container = show();
    const newButton = byRole(container, "button", "New collection / import");
    expect(newButton.title).toBe("New collection / import");
    await click(newButton);
    expect(allByRole(document.body, "menuitem").map((m) => m.textContent)).toEqual(["Create Collection", "Import Collection"]);
    await click(menuItem("Create Collection"));
    const field = byRole(container, "textbox", "Collection name") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, "New Collection".length]);
    await key(field, "Escape");
    expect(state().renamingCollectionId).toBeNull();
    expect(core.callsOf("tree_rename_collection")).toEqual([]);
    expect(names(container)).toContain("New Collection");
  });

  it("opens the import dialog from the New menu", async () => {
    const container = show();
    await click(byRole(container, "button", "New collection / import"));
    await click(menuItem("Import Collection"));
    expect(state().importOpen).toBe(true);
  });

  it.each([
    { typed: "  Members  ", how: "Enter", renamedTo: "Members" },
    { typed: "Members", how: "blur", renamedTo: "Members" },
    { typed: "   ", how: "Enter", renamedTo: null },
    { typed: "Users", how: "Enter", renamedTo: null },
    { typed: "Members", how: "Escape", renamedTo: null },
  ])("renames a folder typed $typed with $how → $renamedTo", async ({ typed, how, renamedTo }) => {
    const container = show();
    await rightClick(rowOf(container, "Users"));
    expect(allByRole(document.body, "menuitem").map((m) => m.textContent)).toEqual(["Add folder", "Add request", "Rename", "Export collection", "Delete"]);
    await click(menuItem("Rename"));
    const field = byRole(container, "textbox", "Folder name") as HTMLInputElement;
    expect(field.closest(".tree-row")!.getAttribute("draggable")).toBe("false");
    typeInto(field, typed);
    if (how === "blur") {
      expect(document.activeElement).toBe(field);
      await flush(() => field.blur());
    } else {
      await key(field, how);
    }
    expect(container.querySelector('[aria-label="Folder name"]')).toBeNull();
    expect(core.callsOf("tree_rename_folder").map((a) => a.name)).toEqual(renamedTo ? [renamedTo] : []);
    expect(state().folders[0].name).toBe(renamedTo ?? "Users");
  });

  it("renames a collection and a request through their menus", async () => {
    const container = show();
    await click(byRole(rowOf(container, "API"), "button", "More actions"));
    await click(menuItem("Rename"));
    const field = byRole(container, "textbox", "Collection name") as HTMLInputElement;
    typeInto(field, "Public API");
    await key(field, "Enter");
    expect(core.callsOf("tree_rename_collection")).toMatchObject([{ id: api.id, name: "Public API" }]);

    await rightClick(rowOf(container, "GET List"));
    expect(allByRole(document.body, "menuitem").map((m) => m.textContent)).toEqual(["Add duplicate", "Rename", "Copy", "Delete"]);
    await click(menuItem("Rename"));
    const requestField = byRole(container, "textbox", "Request name") as HTMLInputElement;
    typeInto(requestField, "List all");
    await key(requestField, "Enter");
    expect(core.callsOf("tree_rename_request")).toMatchObject([{ id: list.id, name: "List all" }]);
  });

  it("toggles a favourite with the star, whose label and tooltip follow the state", async () => {
    const container = show();
    const star = byRole(rowOf(container, "API"), "button", "Favorite collection");
    expect(star.title).toBe("Favorite");
    await click(star);
    expect(core.callsOf("tree_toggle_favorite_collection")).toMatchObject([{ id: api.id }]);
    const unstar = byRole(rowOf(container, "API"), "button", "Remove favorite");
    expect(unstar.title).toBe("Unfavorite");
    expect(names(container)[0]).toBe("API");
  });

  it("asks before deleting: Cancel keeps the request, Delete removes it", async () => {
    const container = show();
    await click(byRole(rowOf(container, "GET List"), "button", "More"));
    await click(menuItem("Delete"));
    const dialog = byRole(container, "alertdialog");
    expect(dialog.querySelector("h2")!.textContent).toBe("Delete “List”?");
    expect(dialog.querySelector("p")!.textContent).toBe("Are you sure you want to delete List?");
    await click(byRole(dialog, "button", "Cancel"));
    expect(container.querySelector('[role="alertdialog"]')).toBeNull();
    expect(core.callsOf("tree_delete_request")).toEqual([]);

    await click(byRole(rowOf(container, "GET List"), "button", "More"));
    await click(menuItem("Delete"));
    await click(byRole(byRole(container, "alertdialog"), "button", "Delete"));
    expect(core.callsOf("tree_delete_request")).toMatchObject([{ id: list.id }]);
    expect(state().requests.map((r) => r.id)).not.toContain(list.id);
  });

  it("opens a right-clicked request in a tab before showing its menu, and closes the menu on Escape", async () => {
    const container = show();
    await rightClick(rowOf(container, "GET List"), 5000, 5000);
    expect(state().drafts[state().activeTabId!].id).toBe(list.id);
    const menu = byRole(document.body, "menu");
    expect([menu.style.left, menu.style.top]).toEqual([`${window.innerWidth - 188 - 8}px`, `${window.innerHeight - 220 - 8}px`]);
    expect(rowOf(container, "GET List").classList.contains("active")).toBe(true);
    await key(document.body, "Escape");
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });

  it.each([
    { works: true, notice: "Copied as cURL" },
    { works: false, notice: "Could not copy to clipboard" },
  ])("copies a request as cURL ($notice)", async ({ works, notice }) => {
    const writeText = vi.fn(async () => {
      if (!works) {
        throw new Error("denied");
      }
    });
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    const container = show();
    await rightClick(rowOf(container, "GET List"));
    await click(menuItem("Copy"));
    expect(writeText).toHaveBeenCalledWith("curl List");
    expect(state().toasts.map((t) => t.message)).toContain(notice);
  });
});

const payload = (kind: string, id: string) => fakeDataTransfer({ [DRAG_TYPE]: JSON.stringify({ kind, id }) });

describe("dragging in the tree", () => {
  it("puts the kind and id on a dragged request or folder, not on a collection", async () => {
    const container = show();
    const data = fakeDataTransfer();
    await dragEvent(rowOf(container, "GET List"), "dragstart", data);
    expect(JSON.parse(data.getData(DRAG_TYPE))).toEqual({ kind: "request", id: list.id });
    const folderData = fakeDataTransfer();
    await dragEvent(rowOf(container, "Users"), "dragstart", folderData);
    expect(JSON.parse(folderData.getData(DRAG_TYPE))).toEqual({ kind: "folder", id: users.id });
    expect(rowOf(container, "API").getAttribute("draggable")).toBeNull();
  });

  it.each([
    { what: "a request onto a folder row", kind: "request", id: () => list.id, onto: "Users", target: () => [api.id, users.id] },
    { what: "a request onto another request", kind: "request", id: () => inUsers.id, onto: "GET List", target: () => [api.id, null] },
    { what: "a folder onto another collection's row", kind: "folder", id: () => users.id, onto: "Fav", target: () => [fav.id, null] },
    { what: "a folder onto itself", kind: "folder", id: () => users.id, onto: "Users", target: () => null },
  ])("drops $what", async ({ kind, id, onto, target }) => {
    const container = show();
    const row = rowOf(container, onto);
    const over = await dragEvent(row, "dragover", payload(kind, id()));
    expect(over.defaultPrevented).toBe(true);
    await dragEvent(row, "drop", payload(kind, id()));
    const expected = target();
    expect(core.callsOf("tree_reparent").map((a) => [a.kind, a.id, a.targetCollectionId, a.targetFolderId])).toEqual(expected ? [[kind, id(), ...expected]] : []);
  });

  it("ignores drops that carry no tree item", async () => {
    const container = show();
    const files = fakeDataTransfer({ Files: "" });
    await dragEvent(rowOf(container, "Users"), "dragover", files);
    expect(files.dropEffect).not.toBe("move");
    await dragEvent(rowOf(container, "Users"), "drop", fakeDataTransfer({ [DRAG_TYPE]: "garbage" }));
    expect(core.callsOf("tree_reparent")).toEqual([]);
  });

  it("marks the folder or collection a drag would land in", async () => {
    const container = show();
    await dragEvent(rowOf(container, "Users"), "dragover", payload("request", list.id));
    expect(container.querySelectorAll(".drop-target")).toHaveLength(1);
    expect(rowOf(container, "Users").classList.contains("drop-target")).toBe(true);
    await dragEvent(rowOf(container, "GET Get user"), "dragover", payload("request", list.id));
    expect(rowOf(container, "API").classList.contains("drop-target")).toBe(true);
    expect(rowOf(container, "Users").classList.contains("drop-target")).toBe(false);
    await dragEvent(rowOf(container, "GET Get user"), "drop", payload("request", list.id));
    expect(container.querySelectorAll(".drop-target")).toHaveLength(0);
  });
});

describe("files dragged in from the desktop", () => {
  it.each([
    { where: "over the tree", zone: false, refused: true },
    { where: "over an import drop area", zone: true, refused: false },
  ])("are refused $where: $refused", async ({ zone, refused }) => {
    const container = show();
    const target = document.createElement("div");
    if (zone) {
      target.setAttribute("data-file-drop", "");
    }
    container.append(target);
    for (const type of ["dragover", "drop"]) {
      const files = fakeDataTransfer({ Files: "" });
      files.dropEffect = "copy";
      const event = await dragEvent(target, type, files);
      expect(event.defaultPrevented).toBe(refused);
      expect(files.dropEffect).toBe(refused ? "none" : "copy");
    }
    // A tree drag is not a file drag: the window leaves it alone.
    const tree = await dragEvent(target, "dragover", payload("request", list.id));
    expect(tree.defaultPrevented).toBe(false);
  });

  it("stops refusing once no tree is on screen", async () => {
    show();
    screen!.unmount();
    screen = null;
    const target = document.createElement("div");
    document.body.append(target);
    const event = await dragEvent(target, "dragover", fakeDataTransfer({ Files: "" }));
    expect(event.defaultPrevented).toBe(false);
    target.remove();
  });
});

describe("the delete dialog", () => {
  it.each([
    { how: "the Close button", cancel: (dialog: HTMLElement) => click(byRole(dialog, "button", "Close")) },
    { how: "a click on the backdrop", cancel: (dialog: HTMLElement) => flush(() => dialog.parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))) },
    { how: "Escape", cancel: () => key(document.body, "Escape") },
  ])("is cancelled by $how", async ({ cancel }) => {
    const container = show();
    await rightClick(rowOf(container, "Users"));
    await click(menuItem("Delete"));
    const dialog = byRole(container, "alertdialog");
    expect(byRole(dialog, "button", "Close").title).toBe("Close");
    // A click inside the dialog is not a click on the backdrop.
    await flush(() => dialog.querySelector("p")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(container.querySelector('[role="alertdialog"]')).not.toBeNull();
    await cancel(dialog);
    expect(container.querySelector('[role="alertdialog"]')).toBeNull();
    expect(core.callsOf("tree_delete_folder")).toEqual([]);
  });
});

describe("a large tree", () => {
  // 1 collection, 20 folders of 50 requests: 1 021 rows, far more than a window shows.
  const big = makeCollection({ name: "Big", sortOrder: 0 });
  const bigFolders = Array.from({ length: 20 }, (_, f) => makeFolder({ collectionId: big.id, name: `Area ${f}`, sortOrder: f }));
  const bigRequests = bigFolders.flatMap((folder, f) =>
    Array.from({ length: 50 }, (_, r) => makeRequest({ collectionId: big.id, folderId: folder.id, name: `Call ${f}.${r}`, sortOrder: r })),
  );
  const lastName = "GET Call 19.49";

  function showBig() {
    store = storeWith(core, { collections: [big], folders: bigFolders, requests: bigRequests, expandedCollectionIds: [big.id] });
    Object.assign(core.handlers, {
      tree_rename_request: (a: Record<string, unknown>) => ({ ...bigRequests.find((r) => r.id === a.id), name: a.name }),
    });
    screen = renderWith(store, <Sidebar />);
    return screen.container;
  }

  const drawnRows = (container: HTMLElement) => [...container.querySelectorAll<HTMLElement>(".tree-item")];
  const box = (container: HTMLElement) => container.querySelector<HTMLElement>(".tree-scroll")!;
  const scrollTo = (container: HTMLElement, top: number) =>
    flush(() => {
      box(container).scrollTop = top;
      box(container).dispatchEvent(new Event("scroll"));
    });

  it("draws only the rows in view, each at its place in the whole list", async () => {
    const container = showBig();
    const list = container.querySelector<HTMLElement>(".tree-root")!;
    expect(list.style.height).toBe(`${1021 * ROW_HEIGHT}px`);
    const atTop = drawnRows(container);
    expect(atTop.length).toBeLessThan(60);
    expect(names(container).slice(0, 3)).toEqual(["Big", "Area 0", "GET Call 0.0"]);

    await scrollTo(container, 900 * ROW_HEIGHT);
    const scrolled = drawnRows(container);
    expect(scrolled.length).toBeLessThan(60);
    for (const li of scrolled) {
      const position = Number(li.getAttribute("aria-posinset")) - 1;
      expect(li.style.top).toBe(`${position * ROW_HEIGHT}px`);
      expect(li.getAttribute("aria-setsize")).toBe("1021");
    }
    // Row 900: 18 folders of 51 rows each come after the collection row (1 + 17 × 51 = 868),
    // then folder 17's own row, then its calls.
    expect(scrolled.map((li) => Number(li.getAttribute("aria-posinset")) - 1)).toContain(900);
    expect(names(container)).toContain("GET Call 17.31");
    expect(names(container)).not.toContain("GET Call 0.0");
  });

  it("expands and collapses with the rows below moving up", async () => {
    const container = showBig();
    await click(byRole(container, "button", "Area 0"));
    expect(names(container).slice(0, 4)).toEqual(["Big", "Area 0", "Area 1", "GET Call 1.0"]);
    expect(container.querySelector<HTMLElement>(".tree-root")!.style.height).toBe(`${971 * ROW_HEIGHT}px`);
    await click(byRole(container, "button", "Big"));
    expect(names(container)).toEqual(["Big"]);
  });

  it("moves the focus with the arrow keys, Home and End, drawing rows far away", async () => {
    const container = showBig();
    const first = byRole(container, "button", "Big");
    await flush(() => first.focus());
    await key(first, "End");
    expect(document.activeElement!.textContent!.trim()).toBe(lastName);
    await key(document.activeElement as HTMLElement, "ArrowUp");
    expect(document.activeElement!.textContent!.trim()).toBe("GET Call 19.48");
    await key(document.activeElement as HTMLElement, "Home");
    expect(document.activeElement).toBe(byRole(container, "button", "Big"));
    await key(document.activeElement as HTMLElement, "ArrowDown");
    expect(document.activeElement!.textContent!.trim()).toBe("Area 0");
    await key(document.activeElement as HTMLElement, "ArrowLeft");
    expect(names(container)[1]).toBe("Area 0");
    await key(document.activeElement as HTMLElement, "ArrowRight");
    expect(names(container)[2]).toBe("GET Call 0.0");
  });

  it("keeps a name being edited on the page when its row is scrolled away", async () => {
    const container = showBig();
    await rightClick(rowOf(container, "GET Call 0.1"));
    await click(menuItem("Rename"));
    const field = byRole(container, "textbox", "Request name") as HTMLInputElement;
    await scrollTo(container, 800 * ROW_HEIGHT);
    expect(names(container)).not.toContain("GET Call 0.2");
    expect(field.isConnected).toBe(true);
    expect(document.activeElement).toBe(field);
    typeInto(field, "Renamed far away");
    await key(field, "Enter");
    expect(core.callsOf("tree_rename_request")).toMatchObject([{ id: bigRequests[1].id, name: "Renamed far away" }]);
  });

  it("keeps a dragged row on the page until the drag ends, and drops onto a far folder", async () => {
    const container = showBig();
    const dragged = rowOf(container, "GET Call 0.0");
    await dragEvent(dragged, "dragstart", fakeDataTransfer());
    await scrollTo(container, 960 * ROW_HEIGHT);
    expect(dragged.isConnected).toBe(true);
    const target = rowOf(container, "Area 19");
    await dragEvent(target, "drop", payload("request", bigRequests[0].id));
    expect(core.callsOf("tree_reparent")).toMatchObject([{ kind: "request", id: bigRequests[0].id, targetCollectionId: big.id, targetFolderId: bigFolders[19].id }]);
    expect(dragged.isConnected).toBe(false);
  });
});
