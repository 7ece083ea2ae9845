// The set-up every page test shares: a fresh data folder served by `zephra serve` with a
// Chromium beside it, pages opened on the served address and waited on until the store has
// hydrated, the page's errors collected, and a failing step told what the page was showing.
import { launchBrowser } from "./browser.js";
import { makeTempDir, removeDir, startServe } from "./zephra_serve.js";

const DEFAULT_WAIT_MS = 15000;

// Starts `zephra serve` on a new temporary data folder and launches Chromium. `clipboard` lets
// the served origin read and write the clipboard. A failure part-way leaves nothing running.
export async function startServedBrowser(label, { clipboard = false } = {}) {
  const dataDir = await makeTempDir(label);
  let server;
  try {
    server = await startServe({ dataDir });
    const browser = await launchBrowser();
    if (clipboard) {
      await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
    }
    return { dataDir, server, browser };
  } catch (error) {
    await server?.stop().catch(() => {});
    await removeDir(dataDir);
    throw error;
  }
}

// Closes the browser, stops the server and then each of `others` (loopback servers: anything
// with `close()`), and removes the data folder even when one of those fails.
export async function stopServedBrowser({ browser, server, dataDir }, ...others) {
  try {
    await browser?.close();
    if (server) {
      await server.stop();
    }
    for (const other of others) {
      await other?.close();
    }
  } finally {
    await removeDir(dataDir);
  }
}

// Collects the page's uncaught script errors into `problems`, and its console errors too when
// `consoleErrors` is true — or, when it is a function, those console texts it returns true for.
export function watchProblems(page, { consoleErrors = false, problems = [] } = {}) {
  page.on("pageerror", (error) => problems.push(error.message));
  if (consoleErrors) {
    const counts = typeof consoleErrors === "function" ? consoleErrors : () => true;
    page.on("console", (message) => {
      if (message.type() === "error" && counts(message.text())) {
        problems.push(message.text());
      }
    });
  }
  return problems;
}

// The store has read the core's data and the saved session: the screen is the real one.
export async function waitForHydration(page) {
  await page.waitForSelector(".workspace[data-hydrated='true']", { state: "attached" });
}

// A new tab on the served page, hydrated; `problems` (new unless given) collects its errors.
export async function openServedPage(browser, server, { waitMs = DEFAULT_WAIT_MS, consoleErrors = false, problems = [] } = {}) {
  const page = await browser.context.newPage();
  watchProblems(page, { consoleErrors, problems });
  page.setDefaultTimeout(waitMs);
  await page.goto(server.url);
  await waitForHydration(page);
  return { page, problems };
}

// Polls `check` until it answers something truthy and resolves with that; `detail()` adds to
// the message of a time-out.
export async function until(check, what, { waitMs = DEFAULT_WAIT_MS, everyMs = 100, detail = () => "" } = {}) {
  const deadline = Date.now() + waitMs;
  for (;;) {
    const value = await check();
    if (value) {
      return value;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${detail()}`);
    }
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

// The notices the page shows (failures of core commands end up there); "" when there are none
// or the page is gone.
export async function noticesText(page) {
  if (page.isClosed()) {
    return "";
  }
  return page.getByRole("status", { name: "Notifications" }).innerText().catch(() => "");
}

// Runs `work`; a failure reports what the page was showing besides its own message.
export async function explainFailure(page, problems, work) {
  try {
    await work();
  } catch (error) {
    error.message += `\nnotices: ${JSON.stringify(await noticesText(page))}\npage problems: ${JSON.stringify(problems)}`;
    throw error;
  }
}
