// The first full round trip through the screen: a collection and a request made in the page, an
// environment variable in the URL, a send to a loopback server with a post-response test, the
// history entry, a cancelled slow send that leaves the previous response, and a restart of
// `zephra serve` on the same data folder that brings tabs, drafts and data back.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { listenOnLoopback } from "./support/loopback_target.js";
import { explainFailure, noticesText, openServedPage, startServedBrowser, stopServedBrowser, until } from "./support/page_session.js";
import { invokeCommand, startServe } from "./support/zephra_serve.js";

const WAIT_MS = 15000;
// The JSON body as the Pretty pane shows it.
const PRETTY_USERS = JSON.stringify({ users: [{ id: 1, name: "Ada" }] }, null, 2);

// The loopback server the requests go to: /users answers at once, /slow never answers on its
// own (the test cancels it), so a slow send stays in flight as long as the test needs.
async function startTarget() {
  const pending = new Set();
  const listening = await listenOnLoopback((request, response) => {
    if (request.url === "/users") {
      const body = JSON.stringify({ users: [{ id: 1, name: "Ada" }] });
      response.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) });
      response.end(body);
      return;
    }
    if (request.url === "/slow") {
      pending.add(response);
      response.on("close", () => pending.delete(response));
      return;
    }
    response.writeHead(404).end();
  }, {
    beforeClose: () => {
      for (const response of pending) {
        response.destroy();
      }
    },
  });
  return { ...listening, slowInFlight: () => pending.size };
}

let dataDir;
let target;
let server;
let browser;

before(async () => {
  target = await startTarget();
  ({ dataDir, server, browser } = await startServedBrowser("round-trip"));
});

after(() => stopServedBrowser({ browser, server, dataDir }, target));

const openPage = () => openServedPage(browser, server, { waitMs: WAIT_MS, consoleErrors: true });

// The notices the page shows; failures of core commands end up there.
const notices = (page) => noticesText(page);

async function savedSession() {
  const answer = await invokeCommand(server, "preferences_load", {});
  const text = answer.ok ? answer.result["orvane.uiSession"] : undefined;
  return text ? JSON.parse(text) : null;
}

// A failing step reports what the page was showing: a refused core command lands in a notice.
const explained = explainFailure;

describe("the round trip", () => {
  test("create, send, test, history, cancel, restart", async () => {
    let { page, problems } = await openPage();
    await explained(page, problems, () => firstRun(page, problems));
    ({ page, problems } = await restart(page));
    await explained(page, problems, () => afterRestart(page, problems));
    await page.close();
  });
});

let hostValue;
let usersUrl;

async function firstRun(page, problems) {
  hostValue = `127.0.0.1:${target.port}`;
  usersUrl = `http://${hostValue}/users`;

  // A collection, named in place.
  await page.getByRole("button", { name: "New collection / import" }).click();
  await page.getByRole("menuitem", { name: "Create Collection" }).click();
  const nameInput = page.getByRole("textbox", { name: "Collection name" });
  await nameInput.fill("Demo");
  await nameInput.press("Enter");
  await page.getByRole("button", { name: "Demo", exact: true }).waitFor();

  // A request in it, opened in a tab.
  await page.getByRole("button", { name: "Demo", exact: true }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Add request" }).click();
  await page.getByRole("tab", { selected: true }).waitFor();

  // An active environment with `host`, made in the variables panel.
  await page.getByRole("button", { name: "Environment variables" }).click();
  await page.getByRole("button", { name: "New environment" }).click();
  const environment = page.getByRole("region", { name: "Environment" });
  await environment.getByRole("textbox", { name: "Variable name" }).fill("host");
  await environment.getByRole("group", { name: "Variable host" }).getByRole("textbox", { name: "Variable value" }).fill(hostValue);
  await environment.getByRole("button", { name: "Done" }).click();
  await environment.getByRole("button", { name: "Delete environment" }).waitFor();

  // URL with the variable, a post-response test, saved.
  await page.getByRole("textbox", { name: "URL" }).fill("http://{{host}}/users");
  await page.getByRole("group", { name: "Request editor sections" }).getByRole("button", { name: "Scripts" }).click();
  await page
    .getByRole("textbox", { name: "Post-response script" })
    .fill('pm.test("Status is 200", function () { if (pm.response.code !== 200) throw new Error("Expected 200"); });');
  await page.keyboard.press("Control+KeyS");
  await page.locator('[aria-label="unsaved changes"]').waitFor({ state: "detached" });

  // Send: status, time, size, body and the test result.
  await page.getByRole("button", { name: "Send" }).click();
  const status = page.getByRole("status", { name: "Response status" });
  await status.waitFor();
  assert.equal((await status.innerText()).trim(), "200 OK", await notices(page));
  assert.match(await page.getByRole("status", { name: "Response time" }).innerText(), /^(\d+ ms|\d+\.\d\d s) to first byte · (\d+ ms|\d+\.\d\d s) total$/);
  assert.equal(await page.getByRole("status", { name: "Response size" }).innerText(), "33 B");
  assert.equal(await page.getByLabel("Response body").innerText(), PRETTY_USERS);
  await page.getByRole("button", { name: /^Test results/ }).click();
  const results = page.getByRole("region", { name: "Test results" });
  const result = results.getByRole("listitem").filter({ hasText: "Status is 200" });
  await result.waitFor();
  assert.equal(await result.getByRole("img", { name: "Passed", exact: true }).count(), 1);
  assert.match(await results.innerText(), /1\/1 passed · All tests passed/);
  await page.getByRole("button", { name: "Pretty", exact: true }).click();

  // The history holds the entry with the URL as sent.
  await page.getByRole("button", { name: "History", exact: true }).click();
  const history = page.getByRole("region", { name: "History" });
  await history.getByTitle(usersUrl).getByText("200", { exact: true }).waitFor();
  const storedHistory = async () => {
    const answer = await invokeCommand(server, "load_snapshot", {});
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.result.history.map((entry) => [entry.method, entry.url, entry.response.status]);
  };
  await until(async () => (await storedHistory()).length > 0, "the history entry to be stored");
  assert.deepEqual(await storedHistory(), [["GET", usersUrl, 200]]);

  // A slow send, cancelled: the previous response stays and no error shows.
  await page.getByRole("textbox", { name: "URL" }).fill("http://{{host}}/slow");
  await page.getByRole("button", { name: "Send" }).click();
  await page.getByRole("button", { name: "Cancel" }).waitFor();
  await until(() => target.slowInFlight() > 0, "the slow request to reach the server");
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("button", { name: "Send" }).waitFor();
  await until(() => target.slowInFlight() === 0, "the cancelled request to be dropped");
  assert.equal((await status.innerText()).trim(), "200 OK");
  assert.equal(await page.getByLabel("Response body").innerText(), PRETTY_USERS);
  assert.equal(await page.getByRole("alert").count(), 0);
  assert.deepEqual(await storedHistory(), [["GET", usersUrl, 200]]);
  assert.deepEqual(problems, []);

  // A second, unsaved tab; then the first one is made active again.
  await page.getByRole("button", { name: "New request tab" }).click();
  await page.getByRole("tab", { name: /New request/, selected: true }).waitFor();
  await page.getByRole("tab", { name: /Get Users/ }).click();
  await page.getByRole("tab", { name: /Get Users/, selected: true }).waitFor();

  // The session reaches the core's preferences, then the server restarts on the same data.
  const session = await until(async () => {
    const saved = await savedSession();
    const settled =
      saved?.tabs.length === 2 &&
      saved.activeTabId === saved.tabs[0].id &&
      saved.drafts[saved.tabs[0].id]?.url === "http://{{host}}/slow";
    return settled ? saved : null;
  }, "the UI session to be saved");
  assert.equal(session.tabs[1].scratch, true);
}

async function restart(page) {
  await page.close();
  assert.deepEqual(await server.stop(), { code: 0, signal: null }, `stderr: ${server.stderr}`);
  server = await startServe({ dataDir });
  return openPage();
}

async function afterRestart(page, problems) {
  // Both tabs (the unsaved one too), the dirty draft, the active tab, the last response and the
  // data are back.
  const active = page.getByRole("tab", { selected: true });
  await active.waitFor();
  assert.deepEqual(
    (await page.getByRole("tab").allInnerTexts()).map((text) => text.trim()),
    ["GET Get Users •", "GET New request"],
  );
  assert.equal((await active.innerText()).trim(), "GET Get Users •");
  assert.equal(await page.getByRole("textbox", { name: "URL" }).inputValue(), "http://{{host}}/slow");
  assert.equal((await page.getByRole("status", { name: "Response status" }).innerText()).trim(), "200 OK");
  assert.equal(await page.getByLabel("Response body").innerText(), PRETTY_USERS);
  await page.getByRole("button", { name: "Demo", exact: true }).waitFor();
  await page.getByRole("button", { name: "GET Get Users", exact: true }).waitFor();
  await page.getByRole("button", { name: "Environment variables" }).click();
  const environment = page.getByRole("region", { name: "Environment" });
  assert.equal(await environment.getByRole("textbox", { name: "Environment name" }).inputValue(), "New environment");
  assert.equal(await environment.getByRole("group", { name: "Variable host" }).getByRole("textbox", { name: "Variable value" }).inputValue(), hostValue);
  await page.getByRole("button", { name: "History", exact: true }).click();
  await page.getByRole("region", { name: "History" }).getByTitle(usersUrl).getByText("200", { exact: true }).waitFor();
  assert.deepEqual(problems, []);
}
