// The request editor driven in Chromium against `zephra serve`: every body mode and auth type
// reaching a loopback server as typed, variable highlighting and completion (with adding a
// new variable to the environment), cURL paste, the timeout field, the tables' empty row, and
// a stored url-encoded body shown as form-data.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { explainFailure, noticesText, openServedPage, startServedBrowser, stopServedBrowser, until } from "./support/page_session.js";
import { collectionRecord, keyValueRow as row, requestRecord as request, saveTabsSession } from "./support/seeded_tabs.js";
import { listenOnLoopback } from "./support/loopback_target.js";
import { mustInvoke } from "./support/zephra_serve.js";

const WAIT_MS = 15000;
const STAMP = "2024-01-01T00:00:00.000Z";
const FILE_TEXT = "file body from disk\n";

// Records every request that arrives and answers 200 with a small JSON body.
async function startTarget() {
  const received = [];
  const listening = await listenOnLoopback((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      received.push({ method: request.method, url: request.url, headers: request.headers, body: Buffer.concat(chunks).toString("utf8") });
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end('{"ok":true}');
    });
  });
  return { ...listening, received };
}

let dataDir;
let target;
let server;
let browser;
let filePath;
const ids = {};

const must = (command, args) => mustInvoke(server, command, args);

// A collection, an active environment, and three requests open in tabs: "Echo" (plain),
// "Legacy" (a stored url-encoded body) and "Upload" (a form-data file row; the
// file chooser exists only in the desktop window, so the row is stored this way).
async function seed() {
  const collectionId = randomUUID();
  await must("save_collection", { collection: collectionRecord({ id: collectionId, name: "Demo" }) });
  ids.environment = randomUUID();
  await must("save_environment", {
    environment: {
      id: ids.environment, collectionId, name: "Local", isActive: true, createdAt: STAMP, updatedAt: STAMP,
      variables: [
        row("baseUrl", `http://127.0.0.1:${target.port}`, { secret: false }),
        row("token", "tok-123", { secret: false }),
      ],
    },
  });
  const echo = request({ collectionId, name: "Echo", url: "{{baseUrl}}/echo" });
  const legacy = request({
    collectionId,
    name: "Legacy",
    method: "POST",
    url: "{{baseUrl}}/legacy",
    body: { mode: "urlencoded", rawLanguage: "json", urlencoded: [row("a", "1"), row("b", "two")] },
  });
  const upload = request({
    collectionId,
    name: "Upload",
    method: "POST",
    url: "{{baseUrl}}/upload",
    body: {
      mode: "form-data",
      rawLanguage: "json",
      formData: [row("note", "hi", { type: "text" }), row("doc", filePath, { type: "file", filePath, fileName: "doc.txt" })],
    },
  });
  for (const r of [echo, legacy, upload]) {
    await must("save_request", { request: r });
  }
  [ids.echoTab, ids.legacyTab, ids.uploadTab] = await saveTabsSession(server, [echo, legacy, upload], { collectionId, active: 1 });
}

before(async () => {
  target = await startTarget();
  ({ dataDir, server, browser } = await startServedBrowser("request-editor"));
  filePath = path.join(dataDir, "doc.txt");
  await writeFile(filePath, FILE_TEXT);
  await seed();
});

after(() => stopServedBrowser({ browser, server, dataDir }, target));

let page;
const problems = [];

async function openPage() {
  ({ page } = await openServedPage(browser, server, { waitMs: WAIT_MS, problems }));
}

const notices = () => noticesText(page);

// A failing step says what the page showed.
const step = (work) => explainFailure(page, problems, work);

const urlField = () => page.getByRole("textbox", { name: "URL", exact: true });
const section = (name) => page.getByRole("group", { name: "Request editor sections" }).getByRole("button", { name, exact: true });

// Sends the active tab and answers with what reached the loopback server.
async function send({ shortcut = false } = {}) {
  const before = target.received.length;
  if (shortcut) {
    await urlField().press("Control+Enter");
  } else {
    await page.getByRole("button", { name: /^Send/ }).click();
  }
  await until(() => target.received.length > before, "the request to reach the loopback server");
  await page.getByRole("button", { name: /^Send/ }).waitFor();
  return target.received[target.received.length - 1];
}

async function setRawBody(language, text) {
  await section("Body").click();
  await page.getByRole("radio", { name: "raw" }).click();
  await page.getByRole("combobox", { name: "Raw language" }).selectOption({ label: language });
  await page.getByRole("textbox", { name: "Raw body" }).fill(text);
}

// Replaces the editor's whole text as a paste does (one change, where typing or filling this
// much text would take many).
async function pasteInto(editor, text) {
  await editor.focus();
  await page.keyboard.press("Control+A");
  await editor.evaluate((element, pasted) => {
    const data = new DataTransfer();
    data.setData("text/plain", pasted);
    element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

async function activate(tabName) {
  await page.getByRole("tab", { name: new RegExp(tabName) }).click();
  await page.getByRole("tab", { name: new RegExp(tabName), selected: true }).waitFor();
}

async function savedDraft(tabId) {
  const prefs = await must("preferences_load", {});
  return JSON.parse(prefs["orvane.uiSession"]).drafts[tabId];
}

describe("the request editor", () => {
  before(async () => {
    await openPage();
  });

  test("a stored url-encoded body keeps its mode, leaves the tab saved and is sent url-encoded", () =>
    step(async () => {
      const legacyTab = page.getByRole("tab", { name: /Legacy/, selected: true });
      await legacyTab.waitFor();
      // Opening a stored record changes nothing in it, so the tab has nothing to save.
      assert.equal(await legacyTab.getAttribute("aria-label"), "POST Legacy");
      assert.equal(await legacyTab.locator('[aria-label="unsaved changes"]').count(), 0);
      await section("Body").click();
      assert.equal(await page.getByRole("radio", { name: "x-www-form-urlencoded" }).getAttribute("aria-checked"), "true");
      assert.equal(await page.getByRole("radio", { name: "form-data" }).getAttribute("aria-checked"), "false");
      assert.equal(await page.getByRole("textbox", { name: "Field 1 key" }).inputValue(), "a");
      assert.equal(await page.getByRole("textbox", { name: "Field 2 value" }).inputValue(), "two");
      const got = await send();
      assert.equal(got.method, "POST");
      assert.equal(got.headers["content-type"], "application/x-www-form-urlencoded");
      assert.equal(got.body, "a=1&b=two");
    }));

  test("form-data with a text field and a file row", () =>
    step(async () => {
      await activate("Upload");
      const got = await send();
      assert.match(got.headers["content-type"], /^multipart\/form-data; boundary=/);
      assert.match(got.body, /name="note"\r\n\r\nhi\r\n/);
      assert.match(got.body, /name="doc"; filename="doc.txt"/);
      assert.ok(got.body.includes(FILE_TEXT), got.body);
      // A text field typed in the table goes out too.
      await section("Body").click();
      await page.getByRole("textbox", { name: "Field 3 key" }).fill("typed");
      await page.getByRole("textbox", { name: "Field 3 value" }).fill("{{token}}");
      const again = await send();
      assert.match(again.body, /name="typed"\r\n\r\ntok-123\r\n/);
    }));

  test("no body, then raw JSON, XML and Text", () =>
    step(async () => {
      await activate("Echo");
      let got = await send({ shortcut: true });
      assert.deepEqual([got.method, got.url, got.body, got.headers["content-type"]], ["GET", "/echo", "", undefined]);

      await page.getByRole("combobox", { name: "Method" }).selectOption("POST");
      await setRawBody("JSON", '{"id": {{token}}, "n": [1, 2]}');
      got = await send();
      assert.deepEqual([got.method, got.headers["content-type"], got.body], ["POST", "application/json", '{"id": tok-123, "n": [1, 2]}']);

      // The editor's own header table gives XML and Text their content type.
      await section("Headers").click();
      await page.getByRole("textbox", { name: "Header 1 key" }).fill("Content-Type");
      await page.getByRole("textbox", { name: "Header 1 value" }).fill("application/xml");
      await setRawBody("XML", "<a x=\"1\">{{token}}</a>");
      got = await send();
      assert.deepEqual([got.headers["content-type"], got.body], ["application/xml", '<a x="1">tok-123</a>']);

      await section("Headers").click();
      await page.getByRole("textbox", { name: "Header 1 value" }).fill("text/plain");
      await setRawBody("Text", "plain words\nline two");
      got = await send();
      assert.deepEqual([got.headers["content-type"], got.body], ["text/plain", "plain words\nline two"]);
    }));

  test("a JSON body with a token checks clean and Beautify keeps the token", () =>
    step(async () => {
      await setRawBody("JSON", '{"id": {{id}}, "name": "{{name}}"}');
      const editor = page.getByRole("textbox", { name: "Raw body" });
      // The check must NOT flag the token: a bounded 400 ms (past the check's 180 ms typing
      // pause) for a wrong finding to appear, since an absence has no condition to wait for.
      await page.waitForTimeout(400);
      assert.equal(await page.getByRole("status", { name: "JSON check" }).count(), 0);
      await page.getByRole("button", { name: "Beautify" }).click();
      await until(async () => (await editor.innerText()).includes("\n"), "the body to be re-printed");
      assert.equal(await editor.innerText(), '{\n  "id": {{id}},\n  "name": "{{name}}"\n}');

      await editor.fill('{"a": 1,\n "b": "x\ty"}');
      const status = page.getByRole("status", { name: "JSON check" });
      await status.waitFor();
      assert.equal(await status.innerText(), "Line 2, column 9: line break or tab inside a string");
      assert.equal(await page.locator(".cm-json-error-line").count(), 1);
      await page.getByRole("button", { name: "Beautify" }).click();
      await page.getByText("Can't beautify — invalid JSON").waitFor();
      await page.getByRole("radio", { name: "none" }).click();
      await page.getByText("This request has no body").waitFor();
    }));

  test("a long JSON body is checked away from the page with the same message and place", () =>
    step(async () => {
      // About 70 000 characters, past the length the check hands to its worker; item 3000
      // lacks its comma, so the parser stops at the brace of item 3001 (line 3003, column 3).
      const items = Array.from({ length: 5000 }, (_, i) => `  {"n": ${i}}${i === 3000 || i === 4999 ? "" : ","}`);
      const broken = ["[", ...items, "]"].join("\n");
      assert.ok(broken.length > 60000);
      await setRawBody("JSON", "");
      const editor = page.getByRole("textbox", { name: "Raw body" });
      await pasteInto(editor, broken);
      const status = page.getByRole("status", { name: "JSON check" });
      await status.waitFor();
      assert.equal(await status.innerText(), "Line 3003, column 3: missing comma or ]");
      // A fixed text clears the finding; no late answer for the old text brings it back.
      await pasteInto(editor, broken.replace('{"n": 3000}', '{"n": 3000},'));
      await status.waitFor({ state: "detached" });
      // A late answer must NOT bring it back: bounded 400 ms for one to arrive.
      await page.waitForTimeout(400);
      assert.equal(await status.count(), 0);
    }));

  test("auth types reach the server", () =>
    step(async () => {
      await section("Headers").click();
      await page.getByRole("button", { name: "Delete header 1" }).click();
      await section("Auth").click();
      const auth = page.getByRole("group", { name: "Auth type" });

      await auth.getByRole("button", { name: "Bearer" }).click();
      await page.getByRole("textbox", { name: "Token" }).fill("{{token}}");
      let got = await send();
      assert.equal(got.headers.authorization, "Bearer tok-123");

      await auth.getByRole("button", { name: "Basic" }).click();
      await page.getByRole("textbox", { name: "Username" }).fill("ada");
      await page.getByLabel("Password").fill("s3cret");
      got = await send();
      assert.equal(got.headers.authorization, `Basic ${Buffer.from("ada:s3cret").toString("base64")}`);

      await auth.getByRole("button", { name: "API Key" }).click();
      await page.getByRole("textbox", { name: "Key", exact: true }).fill("X-Key");
      await page.getByRole("textbox", { name: "Value", exact: true }).fill("{{token}}");
      got = await send();
      assert.equal(got.headers["x-key"], "tok-123");
      assert.equal(got.headers.authorization, undefined);

      await page.getByRole("combobox", { name: "Add to" }).selectOption("query");
      got = await send();
      assert.equal(got.url, "/echo?X-Key=tok-123");
      assert.equal(got.headers["x-key"], undefined);

      // Switching back keeps the bearer token typed before.
      await auth.getByRole("button", { name: "Bearer" }).click();
      assert.equal(await page.getByRole("textbox", { name: "Token" }).inputValue(), "{{token}}");
      await auth.getByRole("button", { name: "None" }).click();
    }));

  test("variables are highlighted, completed and added to the environment", () =>
    step(async () => {
      const url = urlField();
      await url.fill("{{baseUrl}}/echo?q={{missing}}");
      const overlay = page.locator(".url-field .var-input-overlay");
      assert.deepEqual(await overlay.locator(".var-resolved").allInnerTexts(), ["{{baseUrl}}"]);
      assert.deepEqual(await overlay.locator(".var-unresolved").allInnerTexts(), ["{{missing}}"]);

      // Hovering a token explains it.
      // The field lies above the overlay, so the pointer goes to the token's place on it.
      await overlay.locator(".var-resolved").hover({ force: true });
      const card = page.getByRole("tooltip");
      await card.waitFor();
      assert.match(await card.innerText(), /Current value[\s\S]*127\.0\.0\.1[\s\S]*Local/);

      // {{ba → {{baseUrl}}, caret after it.
      await url.fill("");
      await url.pressSequentially("{{ba");
      const list = page.getByRole("listbox", { name: "Variables" });
      await list.waitFor();
      assert.match(await list.getByRole("option").first().innerText(), /^\{\{baseUrl\}\}/);
      await url.press("Enter");
      assert.equal(await url.inputValue(), "{{baseUrl}}");
      assert.equal(await url.evaluate((el) => el.selectionStart), 11);
      await list.waitFor({ state: "detached" });

      // Completing inside an existing `}}` leaves no extra braces.
      await url.fill("{{b}}/echo");
      await url.evaluate((el) => el.setSelectionRange(3, 3));
      await url.press("a");
      await list.waitFor();
      await url.press("Enter");
      assert.equal(await url.inputValue(), "{{baseUrl}}/echo");
      assert.equal(await url.evaluate((el) => el.selectionStart), 11);

      // A new name is offered for the environment.
      await url.press("End");
      await url.pressSequentially("?v={{newVar");
      const add = list.getByRole("option", { name: /Add \{\{newVar\}\} to environment/ });
      await add.waitFor();
      await url.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Add to environment" });
      await dialog.waitFor();
      assert.match(await dialog.innerText(), /Create \{\{newVar\}\} in Local/);
      const value = dialog.getByRole("textbox", { name: "Value" });
      await until(() => value.evaluate((el) => el === document.activeElement), "the value field to take the focus");
      await value.fill("nv-1");
      await value.press("Enter");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await url.inputValue(), "{{baseUrl}}/echo?v={{newVar}}");
      await until(async () => (await overlay.locator(".var-unresolved").count()) === 0, "{{newVar}} to resolve");
      const snapshot = await must("load_snapshot", {});
      const env = snapshot.environments.find((e) => e.id === ids.environment);
      assert.deepEqual(
        env.variables.filter((v) => v.key === "newVar").map((v) => [v.value, v.enabled]),
        [["nv-1", true]],
      );
      const got = await send();
      assert.equal(got.url, "/echo?v=nv-1");
      // The params table followed the URL.
      await section("Params").click();
      assert.equal(await page.getByRole("textbox", { name: "Query param 1 key" }).inputValue(), "v");
      assert.equal(await page.getByRole("textbox", { name: "Query param 1 value" }).inputValue(), "{{newVar}}");
    }));

  test("pasting a cURL command replaces method and URL; other text is inserted", () =>
    step(async () => {
      const url = urlField();
      const paste = (text) =>
        url.evaluate((el, pasted) => {
          const data = new DataTransfer();
          data.setData("text/plain", pasted);
          el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
        }, text);
      await url.fill("{{baseUrl}}/");
      await url.evaluate((el) => el.setSelectionRange(12, 12));
      await paste("echo");
      await until(async () => (await url.inputValue()) === "{{baseUrl}}/echo", "the pasted text to be inserted");

      await page.getByRole("combobox", { name: "Method" }).selectOption("GET");
      await paste(`curl -X PUT http://127.0.0.1:${target.port}/pasted -H 'X-From: curl'`);
      await until(async () => (await url.inputValue()) === `http://127.0.0.1:${target.port}/pasted`, "the cURL URL");
      assert.equal(await page.getByRole("combobox", { name: "Method" }).inputValue(), "PUT");
      await page.getByText("Applied cURL · PUT · 1 header").waitFor();
      assert.equal(await section("Headers").getAttribute("aria-pressed"), "true");
      assert.equal(await page.getByRole("textbox", { name: "Header 1 key" }).inputValue(), "X-From");
      const got = await send();
      assert.deepEqual([got.method, got.url, got.headers["x-from"]], ["PUT", "/pasted", "curl"]);
    }));

  test("removing every header row leaves one empty row", () =>
    step(async () => {
      await section("Headers").click();
      await page.getByRole("textbox", { name: "Header 2 key" }).fill("A");
      await page.getByRole("textbox", { name: "Header 3 key" }).fill("B");
      const keys = page.getByRole("textbox", { name: /^Header \d+ key$/ });
      assert.equal(await keys.count(), 4);
      while ((await page.getByRole("button", { name: /^Delete header/ }).count()) > 0) {
        await page.getByRole("button", { name: /^Delete header/ }).first().click();
      }
      assert.equal(await keys.count(), 1);
      assert.equal(await keys.first().inputValue(), "");
      assert.equal(await page.getByRole("textbox", { name: "Header 1 value" }).inputValue(), "");
    }));

  test("a timeout of 1.5 is refused and the stored timeout stays", () =>
    step(async () => {
      await section("Settings").click();
      const field = page.getByRole("textbox", { name: "Timeout (ms)" });
      await field.fill("2500");
      await until(async () => (await savedDraft(ids.echoTab))?.settings.timeoutMs === 2500, "the valid timeout to be kept");
      for (const [text, message] of [
        ["1.5", "Use a whole number of milliseconds"],
        ["", "Enter a timeout in milliseconds"],
        ["0", "Timeout must be at least 1 ms"],
      ]) {
        await field.fill(text);
        assert.equal(await page.getByRole("alert").filter({ hasText: message }).count(), 1, message);
        assert.equal(await field.getAttribute("aria-invalid"), "true");
      }
      await field.fill("1.5");
      // Another change makes the session save again; the timeout in it is still the last valid one.
      await page.getByRole("checkbox", { name: "Verify TLS" }).uncheck();
      await until(async () => (await savedDraft(ids.echoTab))?.settings.verifyTls === false, "the session to be saved");
      assert.equal((await savedDraft(ids.echoTab)).settings.timeoutMs, 2500);
      assert.deepEqual(problems, []);
    }));
});
