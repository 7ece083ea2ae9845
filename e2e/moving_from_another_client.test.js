// Moving from another client: the first hour of someone who brings a Postman collection. The
// collection (written here, shaped like the public ones people export: collection bearer auth
// over a variable, folders, scripts, a URL-encoded login, a GraphQL query, a GET with a body) is
// imported through the dialog; a request that inherits the bearer reaches a loopback server
// that checks it; the collection goes out as a file and comes back with the same tree; the
// GET-with-body is copied as cURL and run by curl; and a string in the middle of a 50 MB
// response is found.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { listenOnLoopback } from "./support/loopback_target.js";
import { explainFailure as explained, openServedPage, startServedBrowser, stopServedBrowser } from "./support/page_session.js";
import { mustInvoke } from "./support/zephra_serve.js";

const WAIT_MS = 20000;
const TOKEN = "s3cret-bearer";
const NEEDLE = "needle-in-the-middle-7f3a";
const run = promisify(execFile);

// 50 MB of JSON lines with the needle at the halfway mark and a second one near the end.
const NEAR_END = "needle-near-the-end-7f3a";
const LINE = '{"id":1,"name":"row","tags":["a","b","c"]},\n';
const HALF_ROWS = Math.floor((25 * 1048576) / LINE.length);
function bigBody() {
  const rows = LINE.repeat(HALF_ROWS);
  return Buffer.from(`[\n${rows}{"marker":"${NEEDLE}"},\n${rows}{"marker":"${NEAR_END}"},\n{"end":true}]\n`);
}

async function startTarget(big) {
  const seen = [];
  const listening = await listenOnLoopback((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      seen.push({ method: request.method, url: request.url, headers: request.headers, body });
      const json = (status, value) => {
        const text = JSON.stringify(value);
        response.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
        response.end(text);
      };
      if (request.url === "/api/me") {
        // Only the collection's bearer token opens this door.
        return request.headers.authorization === `Bearer ${TOKEN}` ? json(200, { id: 7, name: "Ada" }) : json(401, { error: "no token" });
      }
      if (request.url === "/big") {
        response.writeHead(200, { "Content-Type": "application/json", "Content-Length": big.length });
        return response.end(big);
      }
      return json(200, { method: request.method, url: request.url, body });
    });
  });
  return { ...listening, seen };
}

// Shaped like collections exported from another client: v2.1 schema, collection auth over a
// variable, a collection-level script, folders with and without auth of their own, request
// scripts, and bodies of the urlencoded, graphql and raw kinds.
function fixture(port) {
  return {
    info: {
      _postman_id: "0d5b2b0e-1f0a-4c55-9f31-3c2f1b9d7a11",
      name: "Acme API",
      description: "Public API of Acme, for partners.",
      schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json",
    },
    auth: { type: "bearer", bearer: [{ key: "token", value: "{{token}}", type: "string" }] },
    event: [{ listen: "prerequest", script: { type: "text/javascript", exec: ["console.log('collection pre-request');"] } }],
    variable: [
      { key: "baseUrl", value: `http://127.0.0.1:${port}`, type: "string" },
      { key: "token", value: TOKEN, type: "string" },
    ],
    item: [
      {
        name: "Users",
        description: "Who is signed in, and signing in.\n\nNeeds the **bearer** token.",
        item: [
          {
            name: "Get me",
            event: [
              {
                listen: "test",
                script: { type: "text/javascript", exec: ['pm.test("is Ada", function () {', '  pm.expect(pm.response.json().name).to.eql("Ada");', "});"] },
              },
            ],
            request: { method: "GET", header: [{ key: "Accept", value: "application/json" }], url: { raw: "{{baseUrl}}/api/me", host: ["{{baseUrl}}"], path: ["api", "me"] } },
          },
          {
            name: "Log in",
            request: {
              method: "POST",
              header: [],
              body: {
                mode: "urlencoded",
                urlencoded: [
                  { key: "username", value: "ada", type: "text" },
                  { key: "password", value: "pa ss&word", type: "text" },
                ],
              },
              url: "{{baseUrl}}/auth/login",
            },
          },
        ],
      },
      {
        name: "Public",
        auth: { type: "noauth" },
        item: [{ name: "Health", request: { method: "GET", header: [], url: "{{baseUrl}}/health" } }],
      },
      {
        name: "GraphQL",
        item: [
          {
            name: "User by id",
            request: {
              method: "POST",
              header: [],
              body: { mode: "graphql", graphql: { query: "query User($id: ID!) {\n  user(id: $id) {\n    name\n  }\n}", variables: '{\n  "id": "7"\n}' } },
              url: "{{baseUrl}}/graphql",
            },
          },
        ],
      },
      {
        name: "Search with body",
        request: {
          method: "GET",
          header: [{ key: "Content-Type", value: "application/json" }],
          body: { mode: "raw", raw: '{"q": "tea"}', options: { raw: { language: "json" } } },
          url: "{{baseUrl}}/search",
        },
      },
      { name: "Big report", request: { method: "GET", header: [], url: "{{baseUrl}}/big" } },
    ],
  };
}

// The tree as names, methods, bodies, auth and scripts, children in stored order.
function treeOf(data, collectionId) {
  const bySort = (a, b) => a.sortOrder - b.sortOrder || a.name.localeCompare(b.name);
  const body = (b) =>
    b.mode === "urlencoded"
      ? { urlencoded: b.urlencoded.map((r) => [r.key, r.value]) }
      : b.mode === "graphql"
        ? { graphql: [b.graphqlQuery, b.graphqlVariables] }
        : b.mode === "raw"
          ? { raw: b.raw }
          : b.mode;
  const level = (folderId) => [
    ...data.folders
      .filter((f) => f.collectionId === collectionId && f.parentFolderId === folderId)
      .sort(bySort)
      .map((f) => ({ folder: f.name, description: f.description ?? "", items: level(f.id) })),
    ...data.requests
      .filter((r) => r.collectionId === collectionId && r.folderId === folderId)
      .sort(bySort)
      .map((r) => ({ request: r.name, method: r.method, url: r.url, auth: r.auth.type, body: body(r.body), scripts: r.scripts })),
  ];
  return level(null);
}

let dataDir;
let target;
let server;
let browser;

before(async () => {
  target = await startTarget(bigBody());
  ({ dataDir, server, browser } = await startServedBrowser("moving-in", { clipboard: true }));
});

after(() => stopServedBrowser({ browser, server, dataDir }, target));

const notices = (page) => page.getByRole("status", { name: "Notifications" });
const snapshot = () => mustInvoke(server, "load_snapshot", {});

async function importPostmanFile(page, file) {
  await page.getByRole("button", { name: "Import", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Import", exact: true });
  await dialog.waitFor();
  await dialog.getByRole("tab", { name: "Postman JSON" }).click();
  const chooser = page.waitForEvent("filechooser");
  await dialog.getByRole("button", { name: /Choose or drop JSON file/ }).click();
  await (await chooser).setFiles(file);
  await dialog.waitFor({ state: "detached" });
}

async function expand(page, name) {
  const row = page.getByRole("button", { name, exact: true }).first();
  if ((await row.getAttribute("aria-expanded")) !== "true") {
    await row.click();
  }
}

async function sendAndWait(page) {
  await page.getByRole("button", { name: "Send" }).click();
  await page.getByRole("status", { name: "Response status" }).waitFor({ timeout: WAIT_MS });
}

describe("moving from another client", () => {
  test("import, inherited bearer, body modes, export and re-import, cURL with a body", async () => {
    const { page, problems } = await openServedPage(browser, server, { waitMs: WAIT_MS, consoleErrors: true });
    await explained(page, problems, async () => {
      const file = path.join(dataDir, "acme.postman_collection.json");
      await writeFile(file, JSON.stringify(fixture(target.port)));
      await importPostmanFile(page, file);
      assert.match(await notices(page).innerText(), /Imported “Acme API” — 6 requests, 3 folders/);

      let data = await snapshot();
      const acme = data.collections.find((c) => c.name === "Acme API");
      assert.deepEqual([acme.auth.type, acme.auth.bearerToken], ["bearer", "{{token}}"]);
      const imported = treeOf(data, acme.id);
      const byName = (name) => data.requests.find((r) => r.collectionId === acme.id && r.name === name);
      // Inherited auth stays inherited; the folder's "noauth" reaches its request as none.
      assert.equal(byName("Get me").auth.type, "inherit");
      assert.equal(byName("Health").auth.type, "none");
      assert.deepEqual(byName("Log in").body.urlencoded.map((r) => [r.key, r.value]), [
        ["username", "ada"],
        ["password", "pa ss&word"],
      ]);
      assert.equal(byName("User by id").body.mode, "graphql");
      assert.match(byName("Get me").scripts.postResponse, /pm\.test\("is Ada"/);
      assert.deepEqual(
        data.folders.filter((f) => f.collectionId === acme.id).map((f) => [f.name, f.description ?? ""]).sort(),
        [["GraphQL", ""], ["Public", ""], ["Users", "Who is signed in, and signing in.\n\nNeeds the **bearer** token."]],
      );

      // The request that inherits the bearer reaches the server that checks it.
      await expand(page, "Users");
      await page.getByRole("button", { name: "GET Get me", exact: true }).click();
      await page.getByRole("tab", { name: /Get me/, selected: true }).waitFor();
      await page.getByRole("button", { name: "Auth", exact: true }).click();
      await page.getByText("Inherits bearer from “Acme API”").waitFor();
      await sendAndWait(page);
      assert.equal((await page.getByRole("status", { name: "Response status" }).innerText()).trim(), "200 OK");
      assert.equal(target.seen.at(-1).headers.authorization, `Bearer ${TOKEN}`);
      assert.match(await page.getByRole("status", { name: "Response time" }).innerText(), / to first byte · .* total$/);

      // The collection's settings edit its variables beside its auth; what is saved there is
      // what the core stores. (The import's environment also names `token` and wins when
      // sending, so the stored rows are checked rather than a send.)
      const storedVariables = async () =>
        (await snapshot()).collections.find((c) => c.id === acme.id).variables.map((v) => [v.key, v.value, v.enabled]);
      const editCollectionVariables = async (edit) => {
        await page.getByRole("button", { name: "Edit collection auth…" }).click();
        const settings = page.getByRole("dialog", { name: "“Acme API” settings" });
        await settings.waitFor();
        await edit(settings);
        await settings.getByRole("button", { name: "Save", exact: true }).click();
        await settings.waitFor({ state: "detached" });
      };
      const originalVariables = await storedVariables();
      await editCollectionVariables(async (settings) => {
        await settings.getByRole("group", { name: "Variable token" }).getByLabel("Variable value").fill("revoked-token");
        await settings.getByRole("group", { name: "New variable" }).getByLabel("Variable name").fill("region");
        await settings.getByRole("group", { name: "Variable region" }).getByLabel("Variable value").fill("eu-west");
      });
      assert.deepEqual(await storedVariables(), [
        ["baseUrl", `http://127.0.0.1:${target.port}`, true],
        ["token", "revoked-token", true],
        ["region", "eu-west", true],
      ]);
      await editCollectionVariables(async (settings) => {
        await settings.getByRole("group", { name: "Variable token" }).getByLabel("Variable value").fill(TOKEN);
        await settings.getByRole("group", { name: "Variable region" }).getByRole("button", { name: "Delete variable" }).click();
      });
      assert.deepEqual(await storedVariables(), originalVariables);

      // The URL-encoded login goes out URL-encoded, not as multipart.
      await page.getByRole("button", { name: "POST Log in", exact: true }).click();
      await page.getByRole("tab", { name: /Log in/, selected: true }).waitFor();
      await sendAndWait(page);
      const login = target.seen.at(-1);
      assert.equal(login.headers["content-type"], "application/x-www-form-urlencoded");
      assert.equal(login.body, "username=ada&password=pa+ss%26word");

      // The GraphQL query goes out as JSON.
      await expand(page, "GraphQL");
      await page.getByRole("button", { name: "POST User by id", exact: true }).click();
      await page.getByRole("tab", { name: /User by id/, selected: true }).waitFor();
      await sendAndWait(page);
      const graphql = target.seen.at(-1);
      assert.equal(graphql.headers["content-type"], "application/json");
      assert.deepEqual(JSON.parse(graphql.body), { query: "query User($id: ID!) {\n  user(id: $id) {\n    name\n  }\n}", variables: { id: "7" } });

      // Out as a file and back in: the same tree, auth, bodies and scripts.
      await page.getByRole("button", { name: "Acme API", exact: true }).first().click({ button: "right" });
      const download = page.waitForEvent("download");
      await page.getByRole("menuitem", { name: "Export collection" }).click();
      const exported = path.join(dataDir, "acme-exported.postman_collection.json");
      await (await download).saveAs(exported);
      const document = JSON.parse(await readFile(exported, "utf8"));
      assert.equal(document.item[0].item[0].event[0].listen, "test");
      assert.equal(document.item[0].description, "Who is signed in, and signing in.\n\nNeeds the **bearer** token.");
      assert.equal("description" in document.item[1], false);
      await importPostmanFile(page, exported);
      data = await snapshot();
      const copies = data.collections.filter((c) => c.name === "Acme API");
      assert.equal(copies.length, 2);
      const copy = copies.find((c) => c.id !== acme.id);
      assert.deepEqual(treeOf(data, copy.id), imported);
      assert.deepEqual(copy.auth, acme.auth);

      // A GET with a body, copied as cURL and run by curl, still arrives as a GET with its body.
      const search = page.getByRole("button", { name: "GET Search with body", exact: true }).first();
      await search.click({ button: "right" });
      await page.getByRole("menuitem", { name: "Copy", exact: true }).click();
      await notices(page).getByText("Copied as cURL").waitFor();
      const command = await page.evaluate(() => navigator.clipboard.readText());
      assert.match(command, /-X \\\n {2}GET/);
      const resolved = command.replaceAll("{{baseUrl}}", `http://127.0.0.1:${target.port}`);
      const before = target.seen.length;
      await run("/bin/sh", ["-c", `${resolved} --silent --show-error --max-time 10`]);
      const received = target.seen.slice(before);
      assert.equal(received.length, 1);
      assert.equal(received[0].method, "GET");
      assert.equal(received[0].url, "/search");
      assert.equal(received[0].body, '{"q": "tea"}');

      assert.deepEqual(problems, []);
    });
    await page.close();
  });

  test("find a string in the middle of a 50 MB response", async () => {
    const { page, problems } = await openServedPage(browser, server, { waitMs: WAIT_MS, consoleErrors: true });
    await explained(page, problems, async () => {
      const data = await snapshot();
      const acme = data.collections.find((c) => c.name === "Acme API");
      if (!acme) {
        throw new Error("the scenario above imports the collection first");
      }
      // A string in the middle of a 50 MB response: found by the core, shown on its page.
      await page.getByRole("button", { name: "GET Big report", exact: true }).first().click();
      await page.getByRole("tab", { name: /Big report/, selected: true }).waitFor();
      await sendAndWait(page);
      await page.getByRole("button", { name: /^Find in response/ }).click();
      const find = page.getByRole("searchbox", { name: "Find in response" });
      const counter = page.getByRole("status", { name: "Find matches" });
      const countReads = (text) =>
        page
          .waitForFunction((want) => document.querySelector('[aria-label="Find matches"]')?.textContent === want, text, { timeout: WAIT_MS })
          .catch(async (error) => {
            throw new Error(`${error.message}; the count reads "${await counter.innerText()}", not "${text}"`);
          });
      // The current match: its text, and whether it and the status line can be seen (inside the
      // response pane, the match not under the pane's head of status line and find bar).
      const currentMatch = (length) => {
        const range = CSS.highlights.get("response-find-current")?.values().next().value;
        if (!range) return null;
        const view = document.querySelector(".response-view").getBoundingClientRect();
        const head = document.querySelector(".response-head")?.getBoundingClientRect();
        const status = document.querySelector('[aria-label="Response status"]').getBoundingClientRect();
        const box = range.getBoundingClientRect();
        const top = Math.max(view.top, head ? head.bottom : view.top);
        return {
          text: range.startContainer.textContent.slice(range.startOffset, range.startOffset + length),
          matchSeen: box.top >= top && box.bottom <= view.bottom,
          statusSeen: status.top >= view.top && status.bottom <= view.bottom && status.height > 0,
        };
      };
      // Waits until the current match is `text`, scrolled into view with the status line still seen.
      const showsMatch = (text) =>
        page
          .waitForFunction(
            ([source, text]) => {
              const seen = new Function(`return (${source})`)()(text.length);
              return seen && seen.text === text && seen.matchSeen && seen.statusSeen;
            },
            [currentMatch.toString(), text],
            { timeout: WAIT_MS },
          )
          .catch(async (error) => {
            const seen = await page.evaluate(([source, length]) => new Function(`return (${source})`)()(length), [currentMatch.toString(), text.length]);
            throw new Error(`${error.message}; the current match is ${JSON.stringify(seen)}, not ${text} in view`);
          });

      // The needle in the middle is found by the core in the spilled file and shown on its page,
      // with the status line still in view.
      await find.fill(NEEDLE);
      await countReads("1 of 1");
      await showsMatch(NEEDLE);
      await page.getByLabel("Response body").getByText(NEEDLE).first().waitFor({ timeout: WAIT_MS });

      // Two matches far apart: Enter pages to the second, Shift+Enter back to the first.
      await find.fill("needle-");
      await countReads("1 of 2");
      await showsMatch(NEEDLE);
      await find.press("Enter");
      await countReads("2 of 2");
      await showsMatch(NEAR_END);
      await find.press("Shift+Enter");
      await countReads("1 of 2");
      await showsMatch(NEEDLE);

      // The count is of the whole body, not of the page on screen.
      await find.fill('"row"');
      await countReads(`1 of ${2 * HALF_ROWS}`);
      await showsMatch('"row"');
      assert.deepEqual(problems, []);
    });
    await page.close();
  });
});
