// The response viewer against real responses: a loopback server started here answers JSON, XML,
// HTML, a PNG image, and 5 MB and 50 MB bodies that the core spills to disk; `zephra serve`
// sends the requests and Chromium shows them. Covers every pane, the sandboxed HTML preview, the
// truncated and spill views with paging, find, copy and save, the error cards of an unresolved
// variable and a refused connection, and the switch to "Test results" on a failing test.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./support/browser.js";
import { listenOnLoopback } from "./support/loopback_target.js";
import { explainFailure, openServedPage, stopServedBrowser } from "./support/page_session.js";
import { seedRequestTabs } from "./support/seeded_tabs.js";
import { makeTempDir, startServe } from "./support/zephra_serve.js";

const WAIT_MS = 30000;

// ---- the bodies ----

const JSON_BODY = '{"id":1,"items":[{"id":2,"name":"Ada"},{"ID":3,"big":12345678901234567890}]}';
const JSON_PRETTY = '{\n  "id": 1,\n  "items": [\n    {\n      "id": 2,\n      "name": "Ada"\n    },\n    {\n      "ID": 3,\n      "big": 12345678901234567890\n    }\n  ]\n}';
const XML_BODY = '<?xml version="1.0"?><root><item id="1">a</item> <item id="2">b</item></root>';
const XML_PRETTY = '<?xml version="1.0"?>\n<root>\n<item id="1">a</item>\n<item id="2">b</item>\n</root>';
// A 1 × 1 PNG.
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");

// Lines of one-, two-, three- and four-byte characters, so that range edges cut characters.
function bigJson(size) {
  const head = '{"head":"HEAD-MARK","rows":[\n';
  const tail = '{"n":-1}],"tail":"TAIL-MARK"}';
  const parts = [head];
  let bytes = Buffer.byteLength(head) + Buffer.byteLength(tail);
  for (let n = 0; ; n++) {
    const line = `{"n":${n},"t":"ü€😀 row ${n}"},\n`;
    const length = Buffer.byteLength(line);
    if (bytes + length > size) break;
    parts.push(line);
    bytes += length;
  }
  parts.push(tail);
  return Buffer.from(parts.join(""));
}

const isContinuation = (byte) => (byte & 0xc0) === 0x80;
// The text of bytes [offset, offset + length): a character belongs to the range its first byte
// lies in.
function textOfRange(buffer, offset, length) {
  let start = offset;
  while (offset > 0 && start < buffer.length && isContinuation(buffer[start])) start++;
  let end = Math.min(buffer.length, offset + length);
  while (end < buffer.length && isContinuation(buffer[end])) end++;
  return buffer.toString("utf8", start, end);
}
const omitted = (size) => `… ${size} not shown in the viewer (Copy and Save include the entire file) …`;

// ---- the loopback server ----

async function startTarget(bodies) {
  const hits = [];
  const listening = await listenOnLoopback((request, response) => {
    hits.push(request.url);
    const send = (type, body, headers = {}) => {
      response.writeHead(200, { "Content-Type": type, "Content-Length": body.length, ...headers });
      response.end(body);
    };
    switch (request.url) {
      case "/json":
        return send("application/json", Buffer.from(JSON_BODY), {
          "Cache-Control": "no-store",
          "Access-Control-Allow-Origin": "*",
          "Set-Cookie": ["a=1; Path=/", "b=2; Path=/"],
          "X-Trace": "trace-42",
        });
      case "/xml":
        return send("application/xml", Buffer.from(XML_BODY));
      case "/html":
        return send("text/html; charset=utf-8", Buffer.from(bodies.html));
      case "/png":
        return send("image/png", PNG);
      case "/big5":
        return send("application/json", bodies.big5);
      case "/big50":
        return send("application/json", bodies.big50);
      case "/checked":
        return send("application/json", Buffer.from('{"ok":false}'));
      default:
        response.writeHead(404).end();
    }
  });
  return { ...listening, hits };
}

// A port on which nothing listens: taken from the system, then let go.
function freePort() {
  return new Promise((resolve) => {
    const probe = http.createServer();
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// ---- set-up ----

let tmpRoot;
let previousTmpdir;
let target;
let server;
let browser;
let page;
const problems = [];
const blockedScripts = [];
const bodies = {};

const FAILING_SCRIPT = [
  'pm.test("Status is 201", function () { if (pm.response.code !== 201) throw new Error("Expected 201"); });',
  'pm.test("Has a body", function () { pm.response.json(); });',
].join("\n");

before(async () => {
  // Spill files land in the temporary folder of `zephra serve`: this run's own.
  tmpRoot = await makeTempDir("viewer");
  previousTmpdir = process.env.TMPDIR;
  process.env.TMPDIR = tmpRoot;
  bodies.big5 = bigJson(5_000_000);
  bodies.big50 = bigJson(50 * 1048576);
  target = await startTarget(bodies);
  bodies.html = [
    "<!doctype html><html><head><title>t</title></head><body>",
    '<p id="out">static</p>',
    `<script>document.getElementById("out").textContent = "SCRIPT RAN"; new Image().src = "http://127.0.0.1:${target.port}/script-ran";</script>`,
    "</body></html>",
  ].join("");
  const dataDir = path.join(tmpRoot, "data");
  server = await startServe({ dataDir });
  const base = `http://127.0.0.1:${target.port}`;
  await seedRequestTabs(server, [
    { name: "Viewer JSON", url: `${base}/json` },
    { name: "Viewer XML", url: `${base}/xml` },
    { name: "Viewer HTML", url: `${base}/html` },
    { name: "Viewer PNG", url: `${base}/png` },
    { name: "Viewer 5 MB", url: `${base}/big5` },
    { name: "Viewer 50 MB", url: `${base}/big50` },
    { name: "Viewer unresolved", url: `${base}/{{missingHost}}` },
    { name: "Viewer refused", url: `http://127.0.0.1:${await freePort()}/nothing` },
    { name: "Viewer checked", url: `${base}/checked`, postResponse: FAILING_SCRIPT },
  ]);
  browser = await launchBrowser();
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
  // Chromium's own report that the preview frame's script was stopped: what the HTML test
  // expects, kept apart from the page's problems.
  const consoleErrors = (text) => {
    if (!text.includes("frame is sandboxed and the 'allow-scripts' permission is not set")) return true;
    blockedScripts.push(text);
    return false;
  };
  ({ page } = await openServedPage(browser, server, { waitMs: WAIT_MS, consoleErrors, problems }));
});

after(async () => {
  try {
    await stopServedBrowser({ browser, server, dataDir: tmpRoot }, target);
  } finally {
    if (previousTmpdir === undefined) delete process.env.TMPDIR;
    else process.env.TMPDIR = previousTmpdir;
  }
});

// ---- page helpers ----

const viewer = () => page.getByRole("region", { name: "Response", exact: true });
const paneButton = (name) => viewer().getByRole("group", { name: "Response views" }).getByRole("button", { name, exact: true });
const body = () => viewer().getByLabel("Response body");
const bodyText = async () => (await body().textContent()) ?? "";
const status = () => viewer().getByRole("status", { name: "Response status" });

async function openTab(name) {
  await page.getByRole("tab", { name: new RegExp(`${name}$`) }).click();
  await page.getByRole("tab", { name: new RegExp(`${name}$`), selected: true }).waitFor();
}

// Sends the active tab and waits until the viewer shows the outcome (a status or an error card).
async function send(name) {
  await openTab(name);
  await paneButton("Pretty").click();
  await page.getByRole("button", { name: /^Send\b/ }).click();
  await viewer().getByRole("status", { name: "Sending" }).waitFor({ state: "detached" });
  await page.waitForFunction(() => {
    const area = document.querySelector(".response-body-area");
    return area && !area.querySelector(".response-sending") && (area.querySelector(".response-error-card") || document.querySelector('[aria-label="Response status"]'));
  });
}

async function showPane(name) {
  await paneButton(name).click();
  assert.equal(await paneButton(name).getAttribute("aria-pressed"), "true");
}

async function clipboardText() {
  return page.evaluate(() => navigator.clipboard.readText());
}

const explained = (work) => explainFailure(page, problems, work);

// ---- the scenarios ----

describe("the response viewer", () => {
  test("a JSON response in every pane, with headers, copy and find", () =>
    explained(async () => {
      await send("Viewer JSON");
      assert.equal((await status().innerText()).trim(), "200 OK");
      assert.match(await status().getAttribute("class"), /status-2xx/);
      assert.match(await viewer().getByRole("status", { name: "Response time" }).innerText(), /^\d+ ms to first byte · (\d+ ms|\d+\.\d\d s) total$/);
      assert.equal(await viewer().getByRole("status", { name: "Response size" }).innerText(), `${Buffer.byteLength(JSON_BODY)} B`);

      // Pretty: re-printed, big numbers as sent, highlighted.
      assert.equal(await bodyText(), JSON_PRETTY);
      assert.equal(await body().locator(".hl-key").first().innerText(), '"id"');
      await showPane("Raw");
      assert.equal(await bodyText(), JSON_PRETTY);

      // Preview: the tree, open two levels deep; a third level opens on demand.
      await showPane("Preview");
      const tree = viewer().getByRole("tree", { name: "JSON tree" });
      await tree.waitFor();
      // The chevrons are drawn; each toggle's name says whether it opens or closes its node.
      const toggles = () => tree.getByRole("button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label")));
      assert.equal(await tree.innerText(), "{2}\nid: 1\nitems: [2]\n0: {2}\n1: {2}");
      assert.deepEqual(await toggles(), ["Collapse root", "Collapse items", "Expand 0", "Expand 1"]);
      await tree.getByRole("button", { name: "Expand 0" }).click();
      assert.equal(await tree.innerText(), '{2}\nid: 1\nitems: [2]\n0: {2}\nid: 2\nname: "Ada"\n1: {2}');
      assert.deepEqual(await toggles(), ["Collapse root", "Collapse items", "Collapse 0", "Expand 1"]);

      // Headers, grouped, repeated ones on their own rows, a value copied.
      await showPane("Headers");
      const group = (name) => viewer().getByLabel(`${name} headers`, { exact: true });
      assert.match(await group("Content").innerText(), /content-type\s+application\/json/i);
      assert.match(await group("Caching").innerText(), /cache-control\s+no-store/i);
      assert.match(await group("CORS").innerText(), /access-control-allow-origin\s+\*/i);
      assert.equal(await group("Cookies").getByRole("row").count(), 2);
      assert.match(await group("Other").innerText(), /x-trace\s+trace-42/i);
      await viewer().getByRole("button", { name: /^Copy value of x-trace$/i }).click();
      assert.equal(await clipboardText(), "trace-42");
      await viewer().getByRole("button", { name: /^Copied of x-trace$/i }).waitFor();

      await showPane("Test results");
      await viewer().getByText("No tests ran").waitFor();

      // Copy takes the body as received.
      await showPane("Pretty");
      await viewer().getByRole("button", { name: "Copy response" }).click();
      assert.equal(await clipboardText(), JSON_BODY);
      await viewer().getByRole("button", { name: "Copied" }).waitFor();

      // Find: matches in keys of any case, Enter and Shift+Enter wrapping, named highlights.
      await viewer().getByRole("button", { name: /^Find in response/ }).click();
      const input = viewer().getByRole("searchbox", { name: "Find in response" });
      const counter = viewer().getByRole("status", { name: "Find matches" });
      await input.fill("id");
      assert.equal(await counter.innerText(), "1 of 3");
      const highlights = () =>
        page.evaluate(() => [CSS.highlights.get("response-find")?.size ?? 0, String(CSS.highlights.get("response-find-current")?.values().next().value ?? "")]);
      assert.deepEqual(await highlights(), [3, "id"]);
      await input.press("Enter");
      assert.equal(await counter.innerText(), "2 of 3");
      await input.press("Shift+Enter");
      await input.press("Shift+Enter");
      assert.equal(await counter.innerText(), "3 of 3");
      assert.deepEqual(await highlights(), [3, "ID"]);
      await input.press("Enter");
      assert.equal(await counter.innerText(), "1 of 3");
      await input.fill("no such text");
      assert.equal(await counter.innerText(), "No matches");
      // Line numbers (1 to 14 here) are not text of the body: "1" is found in the values only,
      // once in `"id": 1` and twice in the big number.
      await input.fill("1");
      assert.equal(await counter.innerText(), "1 of 3");
      await input.press("Escape");
      await input.waitFor({ state: "detached" });
      assert.deepEqual(await highlights(), [0, ""]);
      assert.deepEqual(problems, []);
    }));

  test("an XML response is broken between tags and highlighted", () =>
    explained(async () => {
      await send("Viewer XML");
      assert.equal(await bodyText(), XML_PRETTY);
      assert.ok((await body().locator(".hl-tag").count()) >= 8);
      assert.equal(await body().locator(".hl-declaration").innerText(), '<?xml version="1.0"?>');
      await showPane("Raw");
      assert.equal(await bodyText(), XML_PRETTY);
    }));

  test("an HTML preview runs in a sandbox where no script runs", () =>
    explained(async () => {
      await send("Viewer HTML");
      await showPane("Preview");
      const frame = viewer().locator('iframe[title="Response preview"]');
      assert.equal(await frame.getAttribute("sandbox"), "");
      const inside = viewer().frameLocator('iframe[title="Response preview"]');
      assert.equal(await inside.locator("#out").innerText(), "static");
      const theme = await page.evaluate(() => document.documentElement.dataset.theme);
      const scheme = await inside.locator('head meta[name="color-scheme"]').getAttribute("content");
      assert.ok(["light", "dark"].includes(theme), `page theme ${theme}`);
      assert.equal(scheme, theme);
      assert.equal(await frame.evaluate((f) => getComputedStyle(f).colorScheme), scheme);
      // Time for a script to have fetched its image, had it run: a check that something does
      // NOT happen has no condition to wait for, so it is a bounded 500 ms.
      await page.waitForTimeout(500);
      assert.equal(target.hits.includes("/script-ran"), false);
      assert.equal(await inside.locator("#out").innerText(), "static");
      assert.equal(blockedScripts.length, 1);
      assert.deepEqual(problems, []);
    }));

  test("a PNG response previews as an image", () =>
    explained(async () => {
      await send("Viewer PNG");
      await showPane("Preview");
      const image = viewer().getByRole("img", { name: "Response image" });
      assert.match(await image.getAttribute("src"), /^data:image\/png;base64,iVBORw0KGgo/);
      await page.waitForFunction(() => document.querySelector(".response-image")?.complete);
      assert.equal(await image.evaluate((img) => img.naturalWidth), 1);
    }));

  test("a 5 MB response: truncated view, the full view of both ends, paging, copy and save", () =>
    explained(async () => {
      const full = bodies.big5;
      const fullText = full.toString("utf8");
      await send("Viewer 5 MB");
      assert.equal(await viewer().getByRole("status", { name: "Response size" }).innerText(), "4.8 MB");
      const preview = await bodyText();
      assert.ok(preview.length >= 100_000 && preview.length < fullText.length, `preview of ${preview.length} characters`);
      assert.ok(fullText.startsWith(preview));

      await viewer().getByRole("button", { name: "Response is 4.8 MB. Showing a truncated view — show full response" }).click();
      await viewer().getByText("Full response (4.8 MB) — viewer shows the start and end only. Copy and Save include the entire file.").waitFor();
      const ends = [textOfRange(full, 0, 120_000), omitted("4.5 MB"), textOfRange(full, full.length - 120_000, 120_000)].join("\n");
      assert.equal(await bodyText(), ends);
      assert.ok(!(await bodyText()).includes("\ufffd"));

      const pager = viewer().getByRole("group", { name: "Browse the saved response" });
      const part = pager.getByRole("status", { name: "Shown part" });
      await pager.getByRole("button", { name: "Next part" }).click();
      await part.getByText("Part 2 of 42").waitFor();
      await viewer().getByText("Full response (4.8 MB) — viewer shows part 2 of 42. Copy and Save include the entire file.").waitFor();
      assert.equal(await bodyText(), [omitted("117.2 KB"), textOfRange(full, 120_000, 120_000), omitted("4.5 MB")].join("\n"));
      await showPane("Raw");
      assert.equal(await bodyText(), [omitted("117.2 KB"), textOfRange(full, 120_000, 120_000), omitted("4.5 MB")].join("\n"));
      await pager.getByRole("button", { name: "Start and end" }).click();
      await part.getByText("Start and end").waitFor();
      await pager.getByRole("button", { name: "Previous part" }).click();
      await part.getByText("Part 41 of 42").waitFor();
      assert.equal(await bodyText(), [omitted("4.6 MB"), textOfRange(full, 4_800_000, 120_000), omitted("78.1 KB")].join("\n"));
      await pager.getByRole("button", { name: "Next part" }).click();
      await part.getByText("Part 42 of 42").waitFor();
      assert.equal(await bodyText(), [omitted("4.7 MB"), textOfRange(full, 4_920_000, 80_000)].join("\n"));
      assert.equal(await pager.getByRole("button", { name: "Next part" }).isDisabled(), true);

      // Find works on the page shown.
      await viewer().getByRole("button", { name: /^Find in response/ }).click();
      await viewer().getByRole("searchbox", { name: "Find in response" }).fill("TAIL-MARK");
      assert.equal(await viewer().getByRole("status", { name: "Find matches" }).innerText(), "1 of 1");
      await viewer().getByRole("searchbox", { name: "Find in response" }).press("Escape");

      await showPane("Preview");
      await viewer().getByText("Preview is not available for very large responses. Use Pretty or Raw, or Copy / Save for the full file.").waitFor();
      assert.equal(await pager.count(), 0);

      // Copy and Save hold the entire file.
      await viewer().getByRole("button", { name: "Copy response" }).click();
      await viewer().getByRole("button", { name: "Copied" }).waitFor();
      assert.equal(await clipboardText(), fullText);
      const [download] = await Promise.all([page.waitForEvent("download"), viewer().getByRole("button", { name: "Save to file" }).click()]);
      assert.equal(download.suggestedFilename(), "response.txt");
      const saved = await readFile(await download.path());
      assert.equal(saved.length, full.length);
      assert.ok(saved.equals(full));
      assert.deepEqual(problems, []);
    }));

  test("a 50 MB response shows both ends, pages from the tail backwards and saves whole", () =>
    explained(async () => {
      const full = bodies.big50;
      await send("Viewer 50 MB");
      assert.equal(await viewer().getByRole("status", { name: "Response size" }).innerText(), "50.0 MB");
      await viewer().getByRole("button", { name: /^Response is 50\.0 MB\. Showing a truncated view — show full response$/ }).click();
      await viewer().getByText("Full response (50.0 MB) — viewer shows the start and end only. Copy and Save include the entire file.").waitFor();
      assert.equal(
        await bodyText(),
        [textOfRange(full, 0, 120_000), omitted("49.8 MB"), textOfRange(full, full.length - 120_000, 120_000)].join("\n"),
      );
      const pager = viewer().getByRole("group", { name: "Browse the saved response" });
      const part = pager.getByRole("status", { name: "Shown part" });
      const pages = Math.ceil(full.length / 120_000);
      await pager.getByRole("button", { name: "Previous part" }).click();
      const index = Math.floor((full.length - 120_001) / 120_000);
      await part.getByText(`Part ${index + 1} of ${pages}`).waitFor();
      const shown = await bodyText();
      assert.ok(shown.includes(textOfRange(full, index * 120_000, 120_000)));
      assert.ok(shown.endsWith(" not shown in the viewer (Copy and Save include the entire file) …"));
      await pager.getByRole("button", { name: "Previous part" }).click();
      await part.getByText(`Part ${index} of ${pages}`).waitFor();
      assert.ok((await bodyText()).includes(textOfRange(full, (index - 1) * 120_000, 120_000)));
      await showPane("Raw");
      assert.ok((await bodyText()).includes(textOfRange(full, (index - 1) * 120_000, 120_000)));

      const [download] = await Promise.all([page.waitForEvent("download"), viewer().getByRole("button", { name: "Save to file" }).click()]);
      const saved = await readFile(await download.path());
      assert.ok(saved.equals(full), `saved ${saved.length} of ${full.length} bytes`);
      assert.deepEqual(problems, []);
    }));

  test("error cards for an unresolved variable and a refused connection", () =>
    explained(async () => {
      await send("Viewer unresolved");
      const card = viewer().locator(".response-error-card");
      assert.equal(await card.getAttribute("role"), "alert");
      assert.equal(await card.locator(".title").innerText(), "Some variables have no value");
      assert.equal(await card.locator(".detail").innerText(), "{{missingHost}}");
      assert.equal(await card.locator(".hint").innerText(), "Add them to the active environment or the collection, then send again.");
      assert.equal(await status().count(), 0);

      await send("Viewer refused");
      assert.equal(await card.locator(".title").innerText(), "The server refused the connection");
      assert.match(await card.locator(".detail").innerText(), / — connection refused/);
      assert.equal(await card.locator(".hint").innerText(), "Check that the server is running and that the URL's host and port are right.");
    }));

  test("a failing post-response test brings Test results forward once per send", () =>
    explained(async () => {
      await send("Viewer checked");
      const tests = paneButton(/^Test results/);
      await page.waitForFunction(() => document.querySelector(".response-tests-summary"));
      assert.equal(await tests.getAttribute("aria-pressed"), "true");
      assert.equal(await tests.innerText(), "Test results1 failed");
      const results = viewer().getByRole("region", { name: "Test results" });
      assert.equal(await results.locator(".response-tests-summary").innerText(), "1/2 passed · 1 failed");
      // Each result: its mark (read out as Passed or Failed), its name, a failure's message.
      const rows = results.getByRole("listitem");
      assert.deepEqual(await rows.allInnerTexts(), [" Status is 201 — Expected 201", " Has a body"]);
      assert.equal(await rows.nth(0).getByRole("img", { name: "Failed", exact: true }).count(), 1);
      assert.equal(await rows.nth(1).getByRole("img", { name: "Passed", exact: true }).count(), 1);

      // Moving away sticks while the results stay the same. Nothing to wait for: this checks
      // that no switch back happens, so it gives one a bounded 300 ms to show up.
      await showPane("Raw");
      await page.waitForTimeout(300);
      assert.equal(await paneButton("Raw").getAttribute("aria-pressed"), "true");
      assert.equal(await bodyText(), '{\n  "ok": false\n}');

      // The next failing send switches again.
      await page.getByRole("button", { name: /^Send\b/ }).click();
      await page.waitForFunction(() => document.querySelector('.response-panes [aria-pressed="true"]')?.textContent?.startsWith("Test results"));
      assert.equal(await tests.getAttribute("aria-pressed"), "true");
    }));
});
