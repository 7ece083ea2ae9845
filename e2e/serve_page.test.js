// The embedded page in Debian's Chromium against `zephra serve`: it starts, talks to the core
// through its bridge, and reads the preferences the core keeps across restarts.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startServedBrowser, watchProblems } from "./support/page_session.js";
import { invokeCommand, removeDir, startServe } from "./support/zephra_serve.js";

let dataDir;
let server;
let browser;

before(async () => {
  ({ dataDir, server, browser } = await startServedBrowser("page"));
});

after(async () => {
  try {
    await browser?.close();
    if (server) {
      assert.deepEqual(await server.stop(), { code: 0, signal: null }, `stderr: ${server.stderr}`);
    }
  } finally {
    await removeDir(dataDir);
  }
});

// A new tab (its own session storage) with the system colour scheme given, collecting every
// script error and console error of the page.
async function newTab(colorScheme = "light") {
  const page = await browser.context.newPage();
  await page.emulateMedia({ colorScheme });
  return { page, problems: watchProblems(page, { consoleErrors: true }) };
}

async function untilReady(page) {
  await page.waitForSelector("html[data-ready='true']", { state: "attached", timeout: 10000 });
}

function bridgeCall(page, command) {
  return page.waitForResponse(
    (response) => response.url() === `${server.origin}/bridge/invoke` && response.request().postDataJSON()?.command === command,
    { timeout: 10000 },
  );
}

const theme = (page) => page.evaluate(() => document.documentElement.dataset.theme);

describe("the served page", () => {
  test("shows the application frame, hides the token and reports ready", async () => {
    const { page, problems } = await newTab();
    const uiReady = bridgeCall(page, "ui_ready");
    await page.goto(server.url);
    await untilReady(page);

    const titleBar = page.locator("header[data-drag-region]");
    assert.equal((await titleBar.locator(".title-name").textContent()).trim(), "Zephra");
    assert.equal((await titleBar.boundingBox()).height, 52);
    assert.equal(page.url(), `${server.origin}/`);
    assert.deepEqual(await (await uiReady).json(), { ok: true, result: null });
    assert.deepEqual(problems, []);

    // After a reload the address has no token; the tab still reaches the core.
    const reloaded = bridgeCall(page, "preferences_load");
    await page.reload();
    await untilReady(page);
    const answer = await reloaded;
    assert.equal(answer.status(), 200);
    assert.equal((await answer.json()).ok, true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test("without a token still draws the frame and says why calls fail", async () => {
    const { page, problems } = await newTab();
    await page.goto(`${server.origin}/`);
    await untilReady(page);
    assert.equal((await page.locator("header[data-drag-region] .title-name").textContent()).trim(), "Zephra");
    assert.ok(
      problems.some((text) => text.includes("refused by Zephra (HTTP 401)")),
      `console errors: ${JSON.stringify(problems)}`,
    );
    await page.close();
  });

  test("takes the theme from the core's preferences, which survive a restart", async () => {
    assert.deepEqual(await invokeCommand(server, "preference_set", { key: "orvane.theme", value: "dark" }), {
      ok: true,
      result: null,
    });
    const first = await newTab("light");
    await first.page.goto(server.url);
    await untilReady(first.page);
    assert.equal(await theme(first.page), "dark");
    await first.page.close();

    assert.deepEqual(await server.stop(), { code: 0, signal: null }, `stderr: ${server.stderr}`);
    server = await startServe({ dataDir });
    const again = await newTab("light");
    await again.page.goto(server.url);
    await untilReady(again.page);
    assert.equal(await theme(again.page), "dark");
    await again.page.close();

    // Without the preference the system's scheme decides.
    await invokeCommand(server, "preference_remove", { key: "orvane.theme" });
    for (const scheme of ["light", "dark"]) {
      const tab = await newTab(scheme);
      await tab.page.goto(server.url);
      await untilReady(tab.page);
      assert.equal(await theme(tab.page), scheme);
      await tab.page.close();
    }
  });
});
