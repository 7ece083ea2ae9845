// The update and About screens in Debian's Chromium against `zephra serve`. A browser has no
// application menu and no updater, so the palette's Help entries reach the screens and each one
// answers the way it does outside the desktop window: up to date, no previous version, and the
// About dialog with the built-in version and "web".
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { openServedPage, startServedBrowser, stopServedBrowser } from "./support/page_session.js";

const WAIT_MS = 15000;
// Headless Chromium on Linux: Mod is Control.
const MOD = "Control";

let dataDir;
let server;
let browser;

before(async () => {
  ({ dataDir, server, browser } = await startServedBrowser("update-about"));
});

after(() => stopServedBrowser({ browser, server, dataDir }));

const openPage = () => openServedPage(browser, server, { waitMs: WAIT_MS, consoleErrors: true });

async function runFromPalette(page, label) {
  await page.keyboard.press(`${MOD}+KeyK`);
  const palette = page.getByRole("dialog", { name: "Command palette" });
  await palette.getByRole("combobox").fill(label);
  const options = palette.getByRole("option");
  assert.deepEqual((await options.allInnerTexts()).map((t) => t.split("\n")[0]), [label]);
  await palette.getByRole("combobox").press("Enter");
  await palette.waitFor({ state: "detached" });
}

describe("update and About screens in a browser", () => {
  test("Check for Updates… is up to date, and Previous version finds none", async () => {
    const { page, problems } = await openPage();
    await runFromPalette(page, "Check for Updates…");
    const upToDate = page.getByRole("dialog", { name: "You’re up to date" });
    await upToDate.waitFor();
    await upToDate.getByText("Zephra 1.0.1 is the latest version. No update is available.").waitFor();
    // No update known: the title bar has no Update button.
    assert.equal(await page.getByRole("button", { name: /^Update to / }).count(), 0);

    await upToDate.getByRole("button", { name: "Previous version" }).click();
    const none = page.getByRole("dialog", { name: "No previous version" });
    await none.waitFor();
    await none.getByText("Zephra 1.0.1 is the earliest build on the update server. There is nothing older to install.").waitFor();
    await none.getByRole("button", { name: "OK" }).click();
    await none.waitFor({ state: "detached" });

    // The menu's second item goes straight to the look-up; Escape closes.
    await runFromPalette(page, "Install Previous Version…");
    await page.getByRole("dialog", { name: "No previous version" }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "No previous version" }).waitFor({ state: "detached" });

    assert.deepEqual(problems, []);
    await page.close();
  });

  test("About Zephra shows the built-in version and web, and closes with Escape", async () => {
    const { page, problems } = await openPage();
    await runFromPalette(page, "About Zephra");
    const about = page.getByRole("dialog", { name: "Zephra" });
    await about.waitFor();
    await about.getByText("Desktop Platform Version: 1.0.1 (web)").waitFor();
    await about.getByText("Version 1.0.1", { exact: true }).waitFor();
    await about.getByText("UI Version: 1.0.1").waitFor();
    await about.getByText("Zephra helps you develop APIs faster.").waitFor();
    await about.getByRole("button", { name: "Website" }).waitFor();

    await page.keyboard.press("Escape");
    await about.waitFor({ state: "detached" });
    // Opened again, it is the same dialog (its versions are asked for on each opening).
    await runFromPalette(page, "About Zephra");
    await about.getByText("Desktop Platform Version: 1.0.1 (web)").waitFor();
    await about.getByRole("button", { name: "Close" }).click();
    await about.waitFor({ state: "detached" });

    assert.deepEqual(problems, []);
    await page.close();
  });
});
