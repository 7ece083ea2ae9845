// The collections tree and the tab strip in the served page: building a tree and naming its
// items in place (Enter, Escape, leaving the field), favourites, moving requests by drag and
// drop, deleting with undo, the tab menu's enabled states and the three answers of the
// unsaved-changes dialog — each checked on screen and, where it matters, in the stored data
// and after a reload.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openServedPage, startServedBrowser, stopServedBrowser, until as untilWithin, waitForHydration } from "./support/page_session.js";
import { invokeCommand, mustInvoke } from "./support/zephra_serve.js";

const WAIT_MS = 15000;
const DRAG_TYPE = "application/x-orvane";

let dataDir;
let server;
let browser;
let page;
const problems = [];

before(async () => {
  ({ dataDir, server, browser } = await startServedBrowser("sidebar-tabs"));
  ({ page } = await openServedPage(browser, server, { waitMs: WAIT_MS, problems }));
});

after(() => stopServedBrowser({ browser, server, dataDir }));

// What the data folder holds now (live rows only: deleted ones are left out).
const stored = () => mustInvoke(server, "load_snapshot", { historyBodies: false });

const until = (check, what) => untilWithin(check, what, { waitMs: WAIT_MS, detail: () => `; page problems: ${JSON.stringify(problems)}` });

const byName = (list, name) => list.find((item) => item.name === name);
const treeButton = (name) => page.getByRole("list", { name: "Collection tree" }).getByRole("button", { name, exact: true });
const rowOf = (name) => page.locator(".tree-row").filter({ has: page.getByRole("button", { name, exact: true }) });
const menuItem = (name) => page.getByRole("menu").getByRole("menuitem", { name, exact: true });
const tabs = () => page.getByRole("tablist", { name: "Open requests" }).getByRole("tab");
const tabNames = async () => (await tabs().allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());

async function rowMenu(name, item) {
  await treeButton(name).click({ button: "right" });
  await menuItem(item).click();
}

// A new collection is made the only expanded one; the tests open the ones they work in.
async function expand(name) {
  const button = treeButton(name);
  if ((await button.getAttribute("aria-expanded")) !== "true") {
    await button.click();
  }
  await until(async () => (await button.getAttribute("aria-expanded")) === "true", `${name} expanded`);
}

// A new request opens in a tab as "New request" with the caret in its URL field; it is named
// from the tree afterwards, once the editor has taken the caret.
async function addRequest(parent) {
  await rowMenu(parent, "Add request");
  await until(async () => (await tabNames()).includes("GET New request"), "the new request's tab");
  const url = page.getByRole("textbox", { name: "URL", exact: true });
  await until(() => url.evaluate((field) => field.contains(document.activeElement)), "the caret in the new request's URL field");
}

async function reload() {
  await page.reload();
  await waitForHydration(page);
}

describe("the collections tree", () => {
  test("creates and names collections, folders and requests in place", async () => {
    await page.getByRole("button", { name: "New collection / import" }).click();
    await menuItem("Create Collection").click();
    const field = page.getByRole("textbox", { name: "Collection name" });
    await field.waitFor();
    // The new collection's name is selected, ready to be typed over; Escape keeps it.
    assert.deepEqual(
      await field.evaluate((input) => [input.value, input.selectionStart, input.selectionEnd, document.activeElement === input]),
      ["New Collection", 0, "New Collection".length, true],
    );
    await field.press("Escape");
    await treeButton("New Collection").waitFor();

    // Enter commits.
    await rowMenu("New Collection", "Rename");
    await field.fill("Shop");
    await field.press("Enter");
    await treeButton("Shop").waitFor();

    await rowMenu("Shop", "Add folder");
    await treeButton("New folder").waitFor();
    // Leaving the field commits.
    await rowMenu("New folder", "Rename");
    const folderField = page.getByRole("textbox", { name: "Folder name" });
    await folderField.fill("Orders");
    await page.getByRole("heading", { name: "Collections" }).click();
    await treeButton("Orders").waitFor();
    // Escape cancels; blanks keep the old name.
    for (const [typed, key] of [["Nope", "Escape"], ["   ", "Enter"]]) {
      await rowMenu("Orders", "Rename");
      await folderField.fill(typed);
      await folderField.press(key);
      await treeButton("Orders").waitFor();
    }

    await addRequest("Orders");
    await rowMenu("GET New request", "Rename");
    const requestField = page.getByRole("textbox", { name: "Request name" });
    await requestField.fill("List orders");
    await requestField.press("Enter");
    await treeButton("GET List orders").waitFor();
    // The open tab takes the new name.
    await until(async () => (await tabNames()).includes("GET List orders"), "the renamed tab");

    await addRequest("Shop");
    await rowMenu("GET New request", "Rename");
    await requestField.fill("Ping");
    await requestField.press("Enter");
    await treeButton("GET Ping").waitFor();

    await page.getByRole("button", { name: "New collection / import" }).click();
    await menuItem("Create Collection").click();
    await field.fill("Archive");
    await field.press("Enter");
    await treeButton("Archive").waitFor();

    const data = await until(async () => {
      const snapshot = await stored();
      return byName(snapshot.requests, "Ping") && byName(snapshot.collections, "Archive") ? snapshot : null;
    }, "the stored tree");
    const shop = byName(data.collections, "Shop");
    const orders = byName(data.folders, "Orders");
    assert.deepEqual(
      data.collections.map((c) => c.name).sort(),
      ["Archive", "Shop"],
    );
    assert.deepEqual([orders.collectionId, orders.parentFolderId], [shop.id, null]);
    assert.deepEqual(
      data.requests.map((r) => [r.name, r.collectionId, r.folderId]).sort(),
      [
        ["List orders", shop.id, orders.id],
        ["Ping", shop.id, null],
      ],
    );
  });

  test("lists a favourite first, with the star's label following, also after a reload", async () => {
    const order = () => page.locator(".tree-collection-row .tree-main").allInnerTexts();
    assert.deepEqual((await order()).map((t) => t.replace(/[▾▸]/g, "").trim()), ["Shop", "Archive"]);
    await rowOf("Archive").hover();
    await rowOf("Archive").getByRole("button", { name: "Favorite collection" }).click();
    await rowOf("Archive").getByRole("button", { name: "Remove favorite" }).waitFor();
    await until(async () => (await order())[0].includes("Archive"), "the favourite on top");
    const archive = byName((await stored()).collections, "Archive");
    assert.equal(archive.favorite, true);
    await reload();
    assert.deepEqual((await order()).map((t) => t.replace(/[▾▸]/g, "").trim()), ["Archive", "Shop"]);
    // A favourite's star shows without hovering.
    assert.equal(await rowOf("Archive").getByRole("button", { name: "Remove favorite" }).isVisible(), true);
  });
});

// Headless Chromium does carry out a real HTML5 drag when the mouse is moved with the button
// held (playwright's dragTo); the tree's handlers see the same events as with a person's mouse.
async function drag(from, onto) {
  await treeButton(from).dragTo(treeButton(onto));
}

describe("drag and drop", () => {
  test("moves a request into a folder, onto another collection, and to its collection's top level", async () => {
    await expand("Shop");
    await expand("Archive");
    let data = await stored();
    const shop = byName(data.collections, "Shop");
    const archive = byName(data.collections, "Archive");
    const orders = byName(data.folders, "Orders");
    const placeOf = async (name) => {
      const request = byName((await stored()).requests, name);
      return [request.collectionId, request.folderId];
    };

    await drag("GET Ping", "Orders");
    await until(async () => (await placeOf("Ping"))[1] === orders.id, "Ping in Orders");
    assert.deepEqual(await placeOf("Ping"), [shop.id, orders.id]);
    // Indented one level deeper now: 26 + 14 × 2 px.
    assert.equal(await rowOf("GET Ping").evaluate((row) => row.style.paddingLeft), "54px");

    // Onto another request: that request's collection's top level, not its folder.
    await drag("GET Ping", "GET List orders");
    await until(async () => (await placeOf("Ping"))[1] === null, "Ping back at the top level");
    assert.deepEqual(await placeOf("Ping"), [shop.id, null]);

    await drag("GET List orders", "Archive");
    await until(async () => (await placeOf("List orders"))[0] === archive.id, "List orders in Archive");
    assert.deepEqual(await placeOf("List orders"), [archive.id, null]);
    data = await stored();
    assert.equal(data.requests.length, 2, "no request was lost or copied by the moves");
  });

  test("a synthesised drop with the tree's payload lands the same way, and other payloads are ignored", async () => {
    const data = await stored();
    const shop = byName(data.collections, "Shop");
    const orders = byName(data.folders, "Orders");
    const ping = byName(data.requests, "Ping");
    const dropOn = (name, payloadText) =>
      treeButton(name).evaluate(
        (button, { type, text }) => {
          const row = button.closest(".tree-row");
          const transfer = new DataTransfer();
          transfer.setData(type, text);
          for (const kind of ["dragenter", "dragover", "drop"]) {
            row.dispatchEvent(new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: transfer }));
          }
        },
        { type: DRAG_TYPE, text: payloadText },
      );
    await dropOn("Orders", "not json");
    await dropOn("Orders", JSON.stringify({ kind: "collection", id: shop.id }));
    // The refused drops must NOT move anything: no condition to wait for, so a bounded 300 ms
    // for a wrong move to reach the store before it is read.
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(byName((await stored()).requests, "Ping").folderId, null);
    await dropOn("Orders", JSON.stringify({ kind: "request", id: ping.id }));
    await until(async () => byName((await stored()).requests, "Ping").folderId === orders.id, "Ping dropped into Orders");
  });
});

describe("deleting with undo", () => {
  test("a folder: asks, removes it from the tree and the stored data, and Undo brings it back", async () => {
    await rowMenu("Orders", "Delete");
    const dialog = page.getByRole("alertdialog");
    assert.equal(await dialog.getByRole("heading").innerText(), "Delete “Orders”?");
    assert.match(await dialog.innerText(), /Are you sure you want to delete Orders\?/);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.ok(byName((await stored()).folders, "Orders"), "Cancel keeps the folder");

    await rowMenu("Orders", "Delete");
    await dialog.getByRole("button", { name: "Delete" }).click();
    await treeButton("Orders").waitFor({ state: "detached" });
    // Its request is out of reach while the folder is deleted.
    assert.equal(await treeButton("GET Ping").count(), 0);
    await until(async () => !byName((await stored()).folders, "Orders"), "the folder's tombstone");
    const toast = page.getByRole("status", { name: "Notifications" });
    assert.match(await toast.innerText(), /Deleted Orders/);
    await toast.getByRole("button", { name: "Undo" }).click();
    await treeButton("Orders").waitFor();
    await treeButton("GET Ping").waitFor();
    await until(async () => byName((await stored()).folders, "Orders"), "the folder restored");
  });

  test("an open request: its tab closes, and Undo reopens it in its place", async () => {
    await treeButton("GET Ping").click();
    const before = await tabNames();
    assert.ok(before.includes("GET Ping"));
    await rowMenu("GET Ping", "Delete");
    await page.getByRole("alertdialog").getByRole("button", { name: "Delete" }).click();
    await until(async () => !(await tabNames()).includes("GET Ping"), "the tab closed");
    await until(async () => !byName((await stored()).requests, "Ping"), "the request's tombstone");
    await page.getByRole("status", { name: "Notifications" }).getByRole("button", { name: "Undo" }).click();
    await until(async () => JSON.stringify(await tabNames()) === JSON.stringify(before), "the tab back in place");
    await treeButton("GET Ping").waitFor();
    await reload();
    await expand("Shop");
    await treeButton("GET Ping").waitFor();
    assert.ok(byName((await stored()).requests, "Ping"));
  });
});

describe("the tab strip", () => {
  const tabMenu = async (open) => {
    await open();
    const items = page.getByRole("menu", { name: "Tab actions" }).getByRole("menuitem");
    await items.first().waitFor();
    const states = await items.evaluateAll((list) => list.map((item) => [item.firstElementChild.textContent, item.disabled]));
    await page.keyboard.press("Escape");
    await page.getByRole("menu", { name: "Tab actions" }).waitFor({ state: "detached" });
    return Object.fromEntries(states);
  };
  const newTabButton = () => page.getByRole("button", { name: "New request tab" });

  test("enables the tab menu's items by the number of tabs", async () => {
    await expand("Shop");
    await expand("Archive");
    // Start from no tabs at all.
    if ((await tabs().count()) > 0) {
      const states = await tabMenu(() => newTabButton().click({ button: "right" }));
      assert.equal(states["Force Close All Tabs"], false);
      await newTabButton().click({ button: "right" });
      await menuItem("Force Close All Tabs").click();
    }
    await until(async () => (await tabs().count()) === 0, "no tabs");
    const cases = [
      { tabs: 0, disabled: ["Duplicate Tab", "Close Tab", "Force Close Tab", "Close Other Tabs", "Close All Tabs", "Force Close All Tabs"] },
      { tabs: 1, disabled: ["Close Other Tabs"] },
      { tabs: 2, disabled: [] },
    ];
    for (const { tabs: count, disabled } of cases) {
      while ((await tabs().count()) < count) {
        await treeButton(count === 1 ? "GET Ping" : "GET List orders").click();
        await until(async () => (await tabs().count()) >= count, `${count} tab(s)`);
      }
      const fromPlus = await tabMenu(() => newTabButton().click({ button: "right" }));
      assert.deepEqual(
        Object.entries(fromPlus).filter(([, off]) => off).map(([name]) => name),
        disabled,
        `with ${count} tab(s)`,
      );
      if (count > 0) {
        // Right-clicking a tab activates it first and shows the same states.
        const last = tabs().nth(count - 1);
        const fromTab = await tabMenu(() => last.click({ button: "right" }));
        assert.deepEqual(fromTab, fromPlus);
        assert.equal(await last.getAttribute("aria-selected"), "true");
      }
    }
    // Close Other Tabs leaves only the active one.
    await tabs().first().click({ button: "right" });
    await menuItem("Close Other Tabs").click();
    await until(async () => (await tabs().count()) === 1, "one tab left");
    assert.deepEqual(await tabNames(), ["GET Ping"]);
  });

  test("asks about unsaved changes: Cancel keeps the tab, Don't save drops the edits, Save changes stores them", async () => {
    const dialog = page.getByRole("dialog", { name: "Save changes?" });
    // A duplicated tab holds an unsaved copy.
    const duplicate = async () => {
      await tabs().first().click({ button: "right" });
      await menuItem("Duplicate Tab").click();
      await until(async () => (await tabNames()).includes("GET Ping copy •"), "the unsaved copy");
    };
    const closeCopy = () => page.getByRole("button", { name: "Close Ping copy" }).click();

    await duplicate();
    for (const cancel of [
      () => dialog.getByRole("button", { name: "Cancel" }).click(),
      () => dialog.getByRole("button", { name: "Close" }).click(),
      () => page.mouse.click(5, 5),
      () => page.keyboard.press("Escape"),
    ]) {
      await closeCopy();
      await dialog.waitFor();
      await cancel();
      await dialog.waitFor({ state: "detached" });
      assert.ok((await tabNames()).includes("GET Ping copy •"), "the tab stays open");
    }
    await closeCopy();
    assert.equal(
      await dialog.locator("p").first().innerText(),
      "Ping copy has unsaved changes. Save these changes to avoid losing your work.",
    );
    assert.deepEqual(
      await dialog.locator(".frame-modal-footer button").allInnerTexts(),
      ["Don't save", "Cancel", "Save changes"],
    );
    await dialog.getByRole("button", { name: "Don't save" }).click();
    await until(async () => !(await tabNames()).some((t) => t.includes("Ping copy")), "the copy's tab closed");
    assert.equal(byName((await stored()).requests, "Ping copy"), undefined);

    await duplicate();
    await closeCopy();
    await dialog.getByRole("button", { name: "Save changes" }).click();
    await until(async () => !(await tabNames()).some((t) => t.includes("Ping copy")), "the saved copy's tab closed");
    const saved = await until(async () => byName((await stored()).requests, "Ping copy"), "the copy stored");
    const ping = byName((await stored()).requests, "Ping");
    assert.deepEqual([saved.collectionId, saved.folderId], [ping.collectionId, ping.folderId]);
    await reload();
    await expand("Shop");
    await treeButton("GET Ping copy").waitFor();
  });

  test("Always discard unsaved changes: kept as a preference, and closing no longer asks", async () => {
    const dialog = page.getByRole("dialog", { name: "Save changes?" });
    await tabs().first().click({ button: "right" });
    await menuItem("Duplicate Tab").click();
    // The close button of the one unsaved tab, whatever the strip's order or scroll position.
    const closeDirty = page
      .getByRole("tablist", { name: "Open requests" })
      .locator(".tab", { has: page.locator('[aria-label="unsaved changes"]') })
      .getByRole("button", { name: "Close Ping copy" });
    await closeDirty.click();
    await dialog.getByRole("checkbox", { name: "Always discard unsaved changes when closing a tab" }).check();
    const prefs = await until(async () => {
      const answer = await invokeCommand(server, "preferences_load", {});
      return answer.result["orvane.discardUnsavedOnClose"] === "1" ? answer.result : null;
    }, "the preference");
    assert.equal(prefs["orvane.discardUnsavedOnClose"], "1");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    await closeDirty.click();
    await until(async () => !(await tabNames()).some((t) => t.includes("•")), "the dirty tab closed without asking");
    assert.equal(await dialog.count(), 0);
    assert.deepEqual(problems, []);
  });
});
