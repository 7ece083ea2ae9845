// Requests and collections coming into the page and going out again, through the import dialog
// and the sidebar's menus, against `zephra serve` with its real core: a pasted cURL command, a
// Postman file written here and one published elsewhere, OpenAPI documents served by a loopback
// server, a collection exported as a download and imported back, and "Copy" putting a command
// on the clipboard that curl then runs against the loopback server.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { listenOnLoopback } from "./support/loopback_target.js";
import { explainFailure as explained, openServedPage, startServedBrowser, stopServedBrowser } from "./support/page_session.js";
import { mustInvoke } from "./support/zephra_serve.js";

const WAIT_MS = 15000;
const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const PUBLISHED_COLLECTION = path.join(REPO_ROOT, "tests", "fixtures", "postman", "kmk-blog.postman_collection.json");
const run = promisify(execFile);

// The loopback server: echoes what it received under /echo, serves the API documents, and
// counts the document fetches.
async function startTarget() {
  const seen = [];
  const documents = new Map();
  const listening = await listenOnLoopback((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      seen.push({ method: request.method, url: request.url, headers: request.headers, body });
      const document = documents.get(request.url);
      if (document) {
        const text = JSON.stringify(document);
        response.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
        response.end(text);
        return;
      }
      if (request.url.startsWith("/echo") || request.url.startsWith("/users")) {
        const text = JSON.stringify({ method: request.method, url: request.url, body });
        response.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
        response.end(text);
        return;
      }
      response.writeHead(404).end();
    });
  });
  return { ...listening, seen, documents };
}

let dataDir;
let target;
let server;
let browser;

before(async () => {
  target = await startTarget();
  ({ dataDir, server, browser } = await startServedBrowser("import-export", { clipboard: true }));
});

after(() => stopServedBrowser({ browser, server, dataDir }, target));

const openPage = () => openServedPage(browser, server, { waitMs: WAIT_MS, consoleErrors: true });

const notices = (page) => page.getByRole("status", { name: "Notifications" });

const snapshot = () => mustInvoke(server, "load_snapshot", {});

// A collection's tree as names only (ids and time stamps aside), children in stored order.
function treeOf(data, collectionId) {
  const bySort = (a, b) => a.sortOrder - b.sortOrder || a.name.localeCompare(b.name);
  const level = (folderId) => [
    ...data.folders
      .filter((f) => f.collectionId === collectionId && f.parentFolderId === folderId)
      .sort(bySort)
      .map((f) => ({ folder: f.name, items: level(f.id) })),
    ...data.requests
      .filter((r) => r.collectionId === collectionId && r.folderId === folderId)
      .sort(bySort)
      .map((r) => ({
        request: r.name,
        method: r.method,
        url: r.url,
        query: r.queryParams.filter((q) => q.key).map((q) => [q.key, q.value]),
        headers: r.headers.filter((h) => h.key).map((h) => [h.key, h.value]),
        body: r.body.mode === "raw" ? r.body.raw : r.body.mode,
      })),
  ];
  return level(null);
}

function collectionNamed(data, name) {
  const found = data.collections.filter((c) => c.name === name);
  assert.equal(found.length, 1, `one collection named ${name}: ${JSON.stringify(data.collections.map((c) => c.name))}`);
  return found[0];
}

// Opens a folder or collection row unless it is open already.
async function expand(page, name) {
  const row = page.getByRole("button", { name, exact: true }).first();
  if ((await row.getAttribute("aria-expanded")) !== "true") {
    await row.click();
  }
}

async function openImport(page, tabName) {
  await page.getByRole("button", { name: "Import", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Import", exact: true });
  await dialog.waitFor();
  await dialog.getByRole("tab", { name: tabName }).click();
  return dialog;
}

async function importPostmanFile(page, file) {
  const dialog = await openImport(page, "Postman JSON");
  const chooser = page.waitForEvent("filechooser");
  await dialog.getByRole("button", { name: /Choose or drop JSON file/ }).click();
  await (await chooser).setFiles(file);
  await dialog.waitFor({ state: "detached" });
}

// A collection written for this test: nested folders, a literal loopback URL, a header value
// with a quote and a JSON body, so that the copied command has something to quote.
function fixtureCollection(port) {
  return {
    info: { name: "Fixture Shop", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
    item: [
      {
        name: "Orders",
        item: [
          { name: "Archive", item: [{ name: "Old orders", request: { method: "GET", url: `http://127.0.0.1:${port}/echo/archive?year=2023` } }] },
          { name: "List orders", request: { method: "GET", url: `http://127.0.0.1:${port}/echo/orders` } },
        ],
      },
      {
        name: "Create order",
        request: {
          method: "POST",
          url: `http://127.0.0.1:${port}/echo/orders`,
          header: [
            { key: "Content-Type", value: "application/json" },
            { key: "X-Note", value: "it's fine" },
          ],
          body: { mode: "raw", raw: '{"item": "tea", "qty": 2}', options: { raw: { language: "json" } } },
        },
      },
    ],
  };
}

describe("import and export through the page", () => {
  test("a pasted cURL command: preview, saved import, sidebar, tab, send", async () => {
    const { page, problems } = await openPage();
    await explained(page, problems, async () => {
      const host = `127.0.0.1:${target.port}`;
      const dialog = await openImport(page, "cURL");
      const area = dialog.getByRole("textbox", { name: "cURL command" });
      await area.fill(`curl -X POST http://${host}/users -H 'Content-Type: application/json' -d '{"name":"Ada"}' -sSL`);

      const preview = dialog.getByRole("region", { name: "Parsed request" });
      await preview.waitFor();
      assert.equal(await preview.locator(".import-preview-url").innerText(), "{{baseUrl}}/users");
      assert.deepEqual(await preview.getByRole("listitem").allInnerTexts(), ["users", "1 header", "0 query params", "body · raw", "auth · none"]);
      assert.deepEqual(await preview.getByRole("note").allInnerTexts(), ["Ignored unknown flag -sSL."]);

      await dialog.getByRole("button", { name: "Import cURL" }).click();
      const choice = page.getByRole("dialog", { name: "Import cURL" });
      assert.match(await choice.innerText(), /Create a collection, save the request, and add environment variables\./);
      await choice.getByRole("button", { name: /^Import into Collection/ }).click();
      await dialog.waitFor({ state: "detached" });

      // The new collection and request are in the sidebar, the request open in a clean tab.
      await page.getByRole("button", { name: host, exact: true }).waitFor();
      await page.getByRole("button", { name: "POST users", exact: true }).waitFor();
      await page.getByRole("tab", { name: /users/, selected: true }).waitFor();
      assert.equal(await page.getByRole("textbox", { name: "URL" }).inputValue(), "{{baseUrl}}/users");
      assert.match(await notices(page).innerText(), /Imported POST “users” · 1 env variable/);

      const data = await snapshot();
      const collection = collectionNamed(data, host);
      const stored = data.requests.filter((r) => r.collectionId === collection.id);
      assert.deepEqual(stored.map((r) => [r.method, r.url, r.body.raw]), [["POST", "{{baseUrl}}/users", '{\n  "name": "Ada"\n}']]);
      const environment = data.environments.find((e) => e.collectionId === collection.id);
      assert.equal(environment.isActive, true);
      assert.deepEqual(environment.variables.map((v) => [v.key, v.value]), [["baseUrl", `http://${host}`]]);

      // The active environment resolves the imported request: it reaches the loopback server.
      await page.getByRole("button", { name: "Send" }).click();
      await page.getByRole("status", { name: "Response status" }).getByText("200 OK").waitFor();
      assert.deepEqual(target.seen.at(-1) && [target.seen.at(-1).method, target.seen.at(-1).url, target.seen.at(-1).body], ["POST", "/users", '{\n  "name": "Ada"\n}']);

      // Without saving: a dirty tab with literal values, nothing stored.
      const again = await openImport(page, "cURL");
      await again.getByRole("textbox", { name: "cURL command" }).fill(`curl http://${host}/echo/scratch`);
      await again.getByRole("region", { name: "Parsed request" }).waitFor();
      await again.getByRole("textbox", { name: "cURL command" }).press("Control+Enter");
      await page.getByRole("dialog", { name: "Import cURL" }).getByRole("button", { name: /^Import without saving/ }).click();
      await again.waitFor({ state: "detached" });
      await page.getByRole("tab", { name: /scratch/, selected: true }).locator('[aria-label="unsaved changes"]').waitFor();
      assert.equal(await page.getByRole("textbox", { name: "URL" }).inputValue(), `http://${host}/echo/scratch`);
      assert.equal((await snapshot()).requests.some((r) => r.url.includes("scratch")), false);
      assert.deepEqual(problems, []);
    });
    await page.close();
  });

  test("a parse error is explained and blocks the import", async () => {
    const { page, problems } = await openPage();
    await explained(page, problems, async () => {
      const dialog = await openImport(page, "cURL");
      await dialog.getByRole("textbox", { name: "cURL command" }).fill("curl -H 'Accept: x https://h.example.com/");
      const alert = dialog.getByRole("alert");
      await alert.waitFor();
      assert.equal(await alert.innerText(), "Unclosed single quote in the cURL command. Add the missing ' or paste the command again from your browser.");
      assert.equal(await dialog.getByRole("textbox", { name: "cURL command" }).getAttribute("aria-invalid"), "true");
      assert.equal(await dialog.getByRole("button", { name: "Import cURL" }).isDisabled(), true);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    });
    await page.close();
  });

  test("Postman files: one written here and one published elsewhere", async () => {
    const { page, problems } = await openPage();
    await explained(page, problems, async () => {
      const fixture = path.join(dataDir, "fixture-shop.postman_collection.json");
      await writeFile(fixture, JSON.stringify(fixtureCollection(target.port)));
      await importPostmanFile(page, fixture);
      assert.match(await notices(page).innerText(), /Imported “Fixture Shop” — 3 requests, 2 folders/);
      // The collection is expanded with its folders; the nested ones open on demand.
      await page.getByRole("button", { name: "Orders", exact: true }).waitFor();
      await page.getByRole("button", { name: "POST Create order", exact: true }).waitFor();
      await expand(page, "Orders");
      await expand(page, "Archive");
      await page.getByRole("button", { name: "GET Old orders", exact: true }).click();
      await page.getByRole("tab", { name: /Old orders/, selected: true }).waitFor();

      let data = await snapshot();
      const shop = collectionNamed(data, "Fixture Shop");
      assert.deepEqual(treeOf(data, shop.id), [
        {
          folder: "Orders",
          items: [
            { folder: "Archive", items: [{ request: "Old orders", method: "GET", url: `http://127.0.0.1:${target.port}/echo/archive?year=2023`, query: [], headers: [], body: "none" }] },
            { request: "List orders", method: "GET", url: `http://127.0.0.1:${target.port}/echo/orders`, query: [], headers: [], body: "none" },
          ],
        },
        {
          request: "Create order",
          method: "POST",
          url: `http://127.0.0.1:${target.port}/echo/orders`,
          query: [],
          headers: [
            ["Content-Type", "application/json"],
            ["X-Note", "it's fine"],
          ],
          body: '{"item": "tea", "qty": 2}',
        },
      ]);

      await importPostmanFile(page, PUBLISHED_COLLECTION);
      assert.match(await notices(page).innerText(), /Imported “kmk-blog” — 19 requests, 5 folders/);
      await page.getByRole("button", { name: "Admin", exact: true }).waitFor();
      await page.getByRole("button", { name: "Search", exact: true }).waitFor();
      data = await snapshot();
      const blog = collectionNamed(data, "kmk-blog");
      assert.equal(data.requests.filter((r) => r.collectionId === blog.id).length, 19);
      assert.equal(data.folders.filter((f) => f.collectionId === blog.id).length, 5);
      assert.deepEqual(
        treeOf(data, blog.id).map((item) => item.folder),
        ["Admin", "Search", "WebService"],
      );
      const activeEnvironments = data.environments.filter((e) => e.isActive);
      assert.deepEqual(activeEnvironments.map((e) => e.name), ["kmk-blog Environment"]);

      // A file that is not JSON: a notice, the dialog stays, nothing is added.
      const broken = path.join(dataDir, "broken.json");
      await writeFile(broken, "{ not json");
      const dialog = await openImport(page, "Postman JSON");
      const chooser = page.waitForEvent("filechooser");
      await dialog.getByRole("button", { name: /Choose or drop JSON file/ }).click();
      await (await chooser).setFiles(broken);
      await notices(page).getByText(/parse error/).waitFor();
      assert.equal(await dialog.isVisible(), true);
      assert.equal((await snapshot()).collections.length, data.collections.length);
      await page.keyboard.press("Escape");
      assert.deepEqual(problems, []);
    });
    await page.close();
  });

  test("OpenAPI 3 and Swagger 2 documents from a loopback server, and a failure", async () => {
    target.documents.set("/openapi.json", {
      openapi: "3.0.3",
      info: { title: "Pets API" },
      servers: [{ url: "/v3" }],
      components: { securitySchemes: { bearer: { type: "http", scheme: "bearer" } } },
      paths: {
        "/pets": {
          get: { tags: ["pets"], summary: "List pets", parameters: [{ name: "limit", in: "query", schema: { type: "integer" } }] },
          post: {
            tags: ["pets"],
            operationId: "createPet",
            requestBody: { content: { "application/json": { schema: { type: "object", properties: { name: { type: "string" }, age: { type: "integer" } } } } } },
          },
        },
        "/pets/{petId}": { get: { tags: ["pets"], parameters: [{ name: "petId", in: "path", required: true }] } },
        "/store/inventory": { get: { tags: ["store"], summary: "Inventory" } },
        "/health": { get: { summary: "Health" } },
      },
    });
    target.documents.set("/v2/swagger.json", {
      swagger: "2.0",
      info: { title: "Legacy Shop" },
      host: `127.0.0.1:${target.port}`,
      basePath: "/v2/",
      schemes: ["http"],
      securityDefinitions: { key: { type: "apiKey", name: "X-Api-Key", in: "header" } },
      paths: { "/orders": { get: { tags: ["orders"], summary: "List orders" } } },
    });

    const { page, problems } = await openPage();
    await explained(page, problems, async () => {
      // The site's docs page is no document: the importer finds /openapi.json among its guesses.
      let dialog = await openImport(page, "Swagger");
      await dialog.getByRole("textbox", { name: "Swagger / OpenAPI URL" }).fill(`http://127.0.0.1:${target.port}/docs/`);
      await dialog.getByRole("button", { name: "Import collection" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.match(await notices(page).innerText(), new RegExp(`Imported “Pets API” from Swagger — 5 requests, 3 folders · http://127\\.0\\.0\\.1:${target.port}/openapi\\.json`));
      await page.getByRole("button", { name: "pets", exact: true }).waitFor();
      await page.getByRole("button", { name: "store", exact: true }).waitFor();
      await page.getByRole("button", { name: "Default", exact: true }).waitFor();

      let data = await snapshot();
      const pets = collectionNamed(data, "Pets API");
      assert.deepEqual(pets.auth, { type: "bearer", bearerToken: "{{token}}" });
      const tree = treeOf(data, pets.id);
      assert.deepEqual(tree.map((f) => [f.folder, f.items.map((r) => `${r.method} ${r.request} ${r.url}`)]), [
        ["pets", ["GET List pets {{baseUrl}}/pets", "POST createPet {{baseUrl}}/pets", "GET GET /pets/{petId} {{baseUrl}}/pets/{{petId}}"]],
        ["store", ["GET Inventory {{baseUrl}}/store/inventory"]],
        ["Default", ["GET Health {{baseUrl}}/health"]],
      ]);
      assert.deepEqual(tree[0].items[0].query, [["limit", "0"]]);
      assert.equal(tree[0].items[1].body, '{\n  "name": "",\n  "age": 0\n}');
      const environment = data.environments.find((e) => e.collectionId === pets.id);
      assert.equal(environment.isActive, true);
      assert.deepEqual(environment.variables.map((v) => [v.key, v.value, v.secret]), [
        ["baseUrl", `http://127.0.0.1:${target.port}/v3`, false],
        ["token", "", true],
      ]);

      dialog = await openImport(page, "Swagger");
      await dialog.getByRole("textbox", { name: "Swagger / OpenAPI URL" }).fill(`http://127.0.0.1:${target.port}/v2/swagger.json`);
      await dialog.getByRole("textbox", { name: "Swagger / OpenAPI URL" }).press("Enter");
      await dialog.waitFor({ state: "detached" });
      data = await snapshot();
      const legacy = collectionNamed(data, "Legacy Shop");
      assert.deepEqual(legacy.auth, { type: "apikey", apiKeyName: "X-Api-Key", apiKeyValue: "{{apiKey}}", apiKeyIn: "header" });
      assert.deepEqual(
        data.environments.find((e) => e.collectionId === legacy.id).variables.map((v) => [v.key, v.value]),
        [
          ["baseUrl", `http://127.0.0.1:${target.port}/v2`],
          ["apiKey", ""],
        ],
      );

      // A site with nothing at any guessed place: the whole failure with its notes, and the
      // dialog stays.
      const empty = http.createServer((_request, response) => response.writeHead(404).end());
      await new Promise((resolve) => empty.listen(0, "127.0.0.1", resolve));
      const emptyPort = empty.address().port;
      after(() => new Promise((done) => empty.close(done)));
      dialog = await openImport(page, "Swagger");
      await dialog.getByRole("textbox", { name: "Swagger / OpenAPI URL" }).fill(`http://127.0.0.1:${emptyPort}/nothing/here`);
      await dialog.getByRole("button", { name: "Import collection" }).click();
      const alert = dialog.getByRole("alert");
      await alert.waitFor();
      const lines = (await alert.locator("pre").innerText()).split("\n");
      assert.equal(await alert.locator("strong").innerText(), "Couldn’t import");
      assert.deepEqual(lines.slice(0, 2), ["Could not load an OpenAPI document from that URL.", "Tried:"]);
      assert.equal(lines[2], `http://127.0.0.1:${emptyPort}/nothing/here → HTTP 404`);
      assert.equal(lines.length, 10);
      assert.equal(await dialog.isVisible(), true);
      await page.keyboard.press("Escape");
      assert.deepEqual(problems, []);
    });
    await page.close();
  });

  test("export a collection as a download and import it back to the same tree", async () => {
    const { page, problems } = await openPage();
    await explained(page, problems, async () => {
      const before = await snapshot();
      const shop = collectionNamed(before, "Fixture Shop");

      await page.getByRole("button", { name: "Fixture Shop", exact: true }).click({ button: "right" });
      const download = page.waitForEvent("download");
      await page.getByRole("menuitem", { name: "Export collection" }).click();
      const file = await download;
      assert.equal(file.suggestedFilename(), "Fixture-Shop.postman_collection.json");
      const saved = path.join(dataDir, "exported.postman_collection.json");
      await file.saveAs(saved);
      await notices(page).getByText("Downloaded Fixture-Shop.postman_collection.json").waitFor();

      const document = JSON.parse(await readFile(saved, "utf8"));
      assert.equal(document.info.name, "Fixture Shop");
      assert.equal(document.info.schema, "https://schema.getpostman.com/json/collection/v2.1.0/collection.json");
      assert.deepEqual(document.item.map((i) => i.name), ["Orders", "Create order"]);

      await importPostmanFile(page, saved);
      const after = await snapshot();
      const copies = after.collections.filter((c) => c.name === "Fixture Shop");
      assert.equal(copies.length, 2);
      const copy = copies.find((c) => c.id !== shop.id);
      assert.deepEqual(treeOf(after, copy.id), treeOf(before, shop.id));
      assert.deepEqual(problems, []);
    });
    await page.close();
  });

  test("Copy puts a runnable cURL command on the clipboard", async () => {
    const { page, problems } = await openPage();
    await explained(page, problems, async () => {
      // The first "Fixture Shop" in the sidebar is expanded after the reload or not; open it.
      const create = page.getByRole("button", { name: "POST Create order", exact: true }).first();
      if (!(await create.isVisible())) {
        await expand(page, "Fixture Shop");
      }
      await create.click({ button: "right" });
      await page.getByRole("menuitem", { name: "Copy", exact: true }).click();
      await notices(page).getByText("Copied as cURL").waitFor();
      const command = await page.evaluate(() => navigator.clipboard.readText());
      assert.match(command, /^curl \\\n {2}-X \\\n {2}POST \\\n/);
      assert.match(command, /'X-Note: it'\\''s fine'/);

      const before = target.seen.length;
      await run("/bin/sh", ["-c", `${command} --silent --show-error --max-time 10`]);
      const received = target.seen.slice(before);
      assert.equal(received.length, 1);
      assert.equal(received[0].method, "POST");
      assert.equal(received[0].url, "/echo/orders");
      assert.equal(received[0].headers["x-note"], "it's fine");
      assert.equal(received[0].headers["content-type"], "application/json");
      assert.equal(received[0].body, '{"item": "tea", "qty": 2}');
      assert.deepEqual(problems, []);
    });
    await page.close();
  });
});
