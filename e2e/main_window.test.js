// The main window in Debian's Chromium against `zephra serve`: the welcome screen, the
// window-wide shortcuts, pane sizes kept across reloads (and bad stored sizes), the swapped
// arrangement, resetting the layout, Mod+Enter held back by a dialog, the command palette, the
// request search and the theme toggle.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openServedPage, startServedBrowser, stopServedBrowser, until, waitForHydration } from "./support/page_session.js";
import { listenOnLoopback } from "./support/loopback_target.js";
import { mustInvoke } from "./support/zephra_serve.js";

const WAIT_MS = 15000;
// Headless Chromium on Linux: Mod is Control.
const MOD = "Control";

// The loopback server sends go to; it counts what reaches it.
async function startTarget() {
  let hits = 0;
  const listening = await listenOnLoopback((request, response) => {
    hits += 1;
    response.writeHead(200, { "Content-Type": "text/plain" });
    response.end("pong");
  });
  return { ...listening, hits: () => hits };
}

let dataDir;
let server;
let browser;
let target;

before(async () => {
  target = await startTarget();
  ({ dataDir, server, browser } = await startServedBrowser("main-window"));
});

after(() => stopServedBrowser({ browser, server, dataDir }, target));

const call = (command, args = {}) => mustInvoke(server, command, args);

const ACTOR = { role: "owner", userId: null, workspaceId: null };

async function preferences() {
  return call("preferences_load");
}

const openPage = () => openServedPage(browser, server, { waitMs: WAIT_MS });

async function reload(page) {
  await page.reload();
  await waitForHydration(page);
}

const pane = (page, name) => page.locator(`[data-pane="${name}"]`);
const width = async (page, name) => (await pane(page, name).boundingBox()).width;
const centreX = async (locator) => {
  const box = await locator.boundingBox();
  return box.x + box.width / 2;
};

// Drags a splitter sideways by `dx` pixels with the mouse.
async function dragSplitter(page, name, dx) {
  const box = await page.getByRole("separator", { name }).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y);
  await page.mouse.move(x + dx, y);
  await page.mouse.up();
}

const tabCount = (page) => page.getByRole("tablist", { name: "Open requests" }).getByRole("tab").count();

describe("the main window", () => {
  test("a first start shows the welcome screen, whose New collection makes a collection", async () => {
    const { page, problems } = await openPage();
    await page.getByRole("heading", { name: "Welcome to Zephra" }).waitFor();
    await page.getByRole("button", { name: "New collection", exact: true }).click();
    await page.getByRole("heading", { name: "Welcome to Zephra" }).waitFor({ state: "detached" });
    await page.getByRole("heading", { name: "Ready when you are" }).waitFor();
    const snapshot = await call("load_snapshot", {});
    assert.deepEqual(
      snapshot.collections.map((c) => c.name),
      ["New Collection"],
    );
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("seeds a request for the tests below", async () => {
    const [collection] = (await call("load_snapshot", {})).collections;
    const request = await call("tree_create_request", { ...ACTOR, collectionId: collection.id, folderId: null });
    await call("save_request", { request: { ...request, name: "Ping target", url: `http://127.0.0.1:${target.port}/ping` }, enqueue: false });
  });

  test("shortcuts open and close tabs, toggle the sidebar and open the palette", async () => {
    const { page, problems } = await openPage();
    const start = await tabCount(page);
    const url = page.getByRole("textbox", { name: "URL", exact: true });
    const caretInUrl = () => url.evaluate((field) => field.contains(document.activeElement));
    const tabs = page.getByRole("tablist", { name: "Open requests" }).getByRole("tab");
    const selectedIndex = () => tabs.evaluateAll((all) => all.findIndex((tab) => tab.getAttribute("aria-selected") === "true"));
    // A new tab by either key takes the caret to its URL field, ready to type.
    await page.keyboard.press(`${MOD}+KeyN`);
    await until(async () => (await tabCount(page)) === start + 1, "Mod+N to open a tab");
    await until(caretInUrl, "the caret in the URL field after Mod+N");
    await page.getByRole("button", { name: "Send" }).focus();
    await page.keyboard.press(`${MOD}+KeyT`);
    await until(async () => (await tabCount(page)) === start + 2, "Mod+T to open a tab");
    await until(caretInUrl, "the caret in the URL field after Mod+T");

    // The tab keys, even with the caret in a text field: each row is a key and the tab it selects.
    const last = start + 1;
    const moves = [
      ["Control+PageUp", last - 1],
      ["Control+PageDown", last],
      ["Control+PageDown", 0], // wraps round
      ["Control+Shift+Tab", last],
      ["Control+Tab", 0],
      [`${MOD}+2`, 1],
      [`${MOD}+9`, last], // the last tab, however many there are
      [`${MOD}+1`, 0],
    ];
    for (const [key, index] of moves) {
      await page.keyboard.press(key);
      await until(async () => (await selectedIndex()) === index, `${key} to select tab ${index + 1}`);
    }
    await page.keyboard.press(`${MOD}+9`);
    await until(async () => (await selectedIndex()) === last, "the new tab selected again");
    await page.keyboard.press(`${MOD}+KeyW`);
    await until(async () => (await tabCount(page)) === start + 1, "Mod+W to close the clean tab");

    await page.keyboard.press(`${MOD}+Backslash`);
    await pane(page, "sidebar").waitFor({ state: "detached" });
    await page.keyboard.press(`${MOD}+Backslash`);
    await pane(page, "sidebar").waitFor();

    await page.keyboard.press(`${MOD}+KeyK`);
    const palette = page.getByRole("dialog", { name: "Command palette" });
    await palette.waitFor();
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });

    // Ctrl+backquote hides the status bar to its compact form and brings it back.
    await page.keyboard.press("Control+Backquote");
    await page.getByRole("button", { name: "Left sidebar" }).waitFor({ state: "detached" });
    await page.keyboard.press("Control+Backquote");
    await page.getByRole("button", { name: "Left sidebar" }).waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("pane sizes survive a reload, and stored sizes are clamped or replaced", async () => {
    const { page } = await openPage();
    assert.equal(await width(page, "sidebar"), 240);
    await dragSplitter(page, "Resize collections sidebar", 100);
    assert.equal(await width(page, "sidebar"), 340);
    await until(async () => (await preferences())["orvane.sidebarWidth"] === "340", "the width to be stored");
    await reload(page);
    assert.equal(await width(page, "sidebar"), 340);

    for (const [stored, shown] of [
      ["1000", 480],
      ["abc", 240],
      ["100", 180],
      ["301.6", 302],
    ]) {
      await call("preference_set", { key: "orvane.sidebarWidth", value: stored });
      await reload(page);
      assert.equal(await width(page, "sidebar"), shown, `stored ${stored}`);
    }

    // The keyboard on a focused splitter: right grows the left-hand sidebar, Home and End go to the limits.
    const splitter = page.getByRole("separator", { name: "Resize collections sidebar" });
    await splitter.focus();
    await page.keyboard.press("ArrowRight");
    assert.equal(await width(page, "sidebar"), 318);
    await page.keyboard.press("Home");
    assert.equal(await width(page, "sidebar"), 180);
    await page.keyboard.press("End");
    assert.equal(await width(page, "sidebar"), 480);
    await page.close();
  });

  test("swapping moves the side panels left and the sidebar right, with handles facing the centre", async () => {
    const { page } = await openPage();
    await page.getByRole("button", { name: "History", exact: true }).click();
    await page.keyboard.press(`${MOD}+Alt+Backslash`);
    await pane(page, "variables").waitFor();
    const main = page.getByRole("region", { name: "Requests" });
    const order = async () => {
      const xs = {
        sidebar: await centreX(pane(page, "sidebar")),
        main: await centreX(main),
        history: await centreX(pane(page, "history")),
        variables: await centreX(pane(page, "variables")),
      };
      return Object.keys(xs).sort((a, b) => xs[a] - xs[b]);
    };
    assert.deepEqual(await order(), ["sidebar", "main", "history", "variables"]);

    await page.keyboard.press(`${MOD}+Alt+KeyS`);
    await until(async () => (await order())[0] === "history", "the swap");
    assert.deepEqual(await order(), ["history", "variables", "main", "sidebar"]);
    assert.equal((await preferences())["orvane.sidebarsSwapped"], "1");

    // The sidebar's handle is now on its left edge: dragging left (toward the centre) grows it.
    const before = await width(page, "sidebar");
    const handle = await page.getByRole("separator", { name: "Resize collections sidebar" }).boundingBox();
    const sidebarBox = await pane(page, "sidebar").boundingBox();
    assert.ok(Math.abs(handle.x - sidebarBox.x) < 2, "handle on the left edge");
    const grown = Math.min(480, before + 40);
    await dragSplitter(page, "Resize collections sidebar", -(grown - before));
    assert.equal(await width(page, "sidebar"), grown);

    // The layout menu swaps back.
    await page.getByRole("button", { name: "Layout options" }).click();
    const menu = page.getByRole("menu", { name: "Layout" });
    await menu.getByRole("menuitemcheckbox", { name: /Swap left and right sidebar/ }).click();
    await until(async () => (await order())[0] === "sidebar", "the swap back");
    await page.close();
  });

  test("reset layout restores sidebar and history widths but keeps the variables width", async () => {
    const { page } = await openPage();
    await page.keyboard.press(`${MOD}+Alt+KeyS`);
    if (!(await pane(page, "history").count())) {
      await page.getByRole("button", { name: "History", exact: true }).click();
    }
    if (!(await pane(page, "variables").count())) {
      await page.keyboard.press(`${MOD}+Alt+Backslash`);
    }
    await page.getByRole("separator", { name: "Resize history panel" }).focus();
    await page.keyboard.press("End");
    await page.getByRole("separator", { name: "Resize right sidebar" }).focus();
    await page.keyboard.press("Home");
    await page.getByRole("separator", { name: "Resize collections sidebar" }).focus();
    await page.keyboard.press("End");
    assert.equal(await width(page, "history"), 560);
    assert.equal(await width(page, "variables"), 280);
    assert.equal(await width(page, "sidebar"), 480);

    await page.keyboard.press(`${MOD}+Alt+KeyR`);
    await pane(page, "history").waitFor({ state: "detached" });
    await pane(page, "variables").waitFor({ state: "detached" });
    assert.equal(await width(page, "sidebar"), 240);
    const prefs = await until(async () => {
      const p = await preferences();
      // The history width is the reset's last write.
      return p["orvane.rightPanelWidth"] === "300" ? p : null;
    }, "the reset to be stored");
    assert.equal(prefs["orvane.sidebarWidth"], "240");
    assert.equal(prefs["orvane.sidebarsSwapped"], "0");
    assert.equal(prefs["orvane.envPanelWidth"], "280");

    await page.getByRole("button", { name: "History", exact: true }).click();
    assert.equal(await width(page, "history"), 300);
    await page.keyboard.press(`${MOD}+Alt+Backslash`);
    assert.equal(await width(page, "variables"), 280);
    const xs = [await centreX(pane(page, "sidebar")), await centreX(pane(page, "history"))];
    assert.ok(xs[0] < xs[1], "not swapped after the reset");
    await page.close();
  });

  test("the request search opens a request; Mod+Enter sends it, but not while the import dialog is open", async () => {
    const { page, problems } = await openPage();
    await page.getByRole("button", { name: "Search requests" }).click();
    const input = page.getByRole("combobox", { name: "Search requests" });
    await input.fill("PING");
    await page.getByRole("option", { name: /Ping target/ }).waitFor();
    await input.press("Enter");
    await page.getByRole("tab", { name: /Ping target/, selected: true }).waitFor();
    await input.waitFor({ state: "detached" });

    const sent = target.hits();
    await page.keyboard.press(`${MOD}+Enter`);
    await until(() => target.hits() === sent + 1, "Mod+Enter to send");
    await page.getByRole("status", { name: "Response status" }).waitFor();

    await page.getByRole("button", { name: "Import", exact: true }).click();
    await page.keyboard.press(`${MOD}+Enter`);
    // No send may happen: an absence has no condition to wait for, so a bounded 800 ms for a
    // wrong request to reach the target server.
    await new Promise((resolve) => setTimeout(resolve, 800));
    assert.equal(target.hits(), sent + 1, "no send with the import dialog open");

    assert.deepEqual(problems, []);
    await page.close();
  });

  test("the palette lists actions first, filters, explains no match, and runs an entry", async () => {
    const { page } = await openPage();
    await page.keyboard.press(`${MOD}+KeyK`);
    const palette = page.getByRole("dialog", { name: "Command palette" });
    const options = palette.getByRole("option");
    await options.first().waitFor();
    const labels = (await options.allInnerTexts()).map((t) => t.split("\n")[0]);
    assert.deepEqual(labels.slice(0, 6), ["Send request", "Save request", "New request", "Close tab", "Find request", "Ping target"]);

    const search = palette.getByRole("combobox");
    await search.fill("zzzz");
    await palette.getByText("No results for “zzzz”").waitFor();
    await search.fill("open hist");
    assert.deepEqual((await options.allInnerTexts()).map((t) => t.split("\n")[0]), ["Open history"]);
    await search.press("Enter");
    await palette.waitFor({ state: "detached" });
    await page.getByRole("region", { name: "History" }).waitFor();

    // Zoom from the palette works in the browser too.
    await page.keyboard.press(`${MOD}+KeyK`);
    await search.fill("Zoom in");
    await search.press("Enter");
    assert.equal(await page.evaluate(() => document.documentElement.style.zoom), "1.1");
    await page.close();
  });

  test("the theme toggle flips the theme and keeps it across a reload", async () => {
    const { page } = await openPage();
    const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
    const first = await theme();
    const next = first === "dark" ? "light" : "dark";
    await page.getByRole("button", { name: `Switch to ${next} mode` }).click();
    assert.equal(await theme(), next);
    await until(async () => (await preferences())["orvane.theme"] === next, "the theme to be stored");
    await reload(page);
    assert.equal(await theme(), next);
    await page.getByRole("button", { name: `Switch to ${first} mode` }).waitFor();
    await page.close();
  });
});
