// OAuth 2.0 in the auth tab, end to end: a request whose auth is the authorization-code grant
// gets its token through "Get new access token" — the core listens on 127.0.0.1, the
// "browser" (a headless client named by BROWSER, the way a desktop names its browser) loads
// the authorization page of our own server and follows its redirect back — and the send then
// carries the token to a resource on the same server. A wrong client secret shows the token
// endpoint's words. The secrets never reach the saved UI session.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmod, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { listenOnLoopback } from "./support/loopback_target.js";
import { explainFailure, openServedPage, startServedBrowser, stopServedBrowser, until } from "./support/page_session.js";
import { collectionRecord, requestRecord, saveTabsSession } from "./support/seeded_tabs.js";
import { makeTempDir, mustInvoke, removeDir } from "./support/zephra_serve.js";

const CLIENT_ID = "e2e-client";
const CLIENT_SECRET = "e2e-client-secret-9d41";

// The authorization server and the resource it protects.
async function startAuthorizationServer() {
  const codes = new Map();
  const issued = new Set();
  const seen = [];
  const listening = await listenOnLoopback((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const url = new URL(request.url, "http://127.0.0.1");
      const json = (status, value) => {
        response.writeHead(status, { "Content-Type": "application/json" });
        response.end(JSON.stringify(value));
      };
      seen.push({ path: url.pathname, headers: request.headers });
      if (url.pathname === "/authorize") {
        const redirect = url.searchParams.get("redirect_uri") ?? "";
        if (!redirect.startsWith("http://127.0.0.1:") || url.searchParams.get("code_challenge_method") !== "S256") {
          return json(400, { error: "invalid_request" });
        }
        const code = `code-${codes.size + 1}`;
        codes.set(code, { challenge: url.searchParams.get("code_challenge"), redirect });
        const back = new URL(redirect);
        back.searchParams.set("code", code);
        back.searchParams.set("state", url.searchParams.get("state") ?? "");
        response.writeHead(302, { Location: back.toString() });
        return response.end();
      }
      if (url.pathname === "/token") {
        const form = new URLSearchParams(Buffer.concat(chunks).toString("utf8"));
        const basic = (request.headers.authorization ?? "").replace(/^Basic /, "");
        const [id, secret] = Buffer.from(basic, "base64").toString("utf8").split(":").map(decodeURIComponent);
        if (id !== CLIENT_ID || secret !== CLIENT_SECRET) {
          return json(401, { error: "invalid_client", error_description: "Client authentication failed" });
        }
        const pending = codes.get(form.get("code"));
        const challenge = createHash("sha256").update(form.get("code_verifier") ?? "").digest("base64url");
        if (!pending || pending.challenge !== challenge || pending.redirect !== form.get("redirect_uri")) {
          return json(400, { error: "invalid_grant" });
        }
        codes.delete(form.get("code"));
        const token = `e2e-access-${issued.size + 1}`;
        issued.add(token);
        return json(200, { access_token: token, token_type: "bearer", expires_in: 3600, refresh_token: "e2e-refresh" });
      }
      if (url.pathname === "/api/me") {
        const token = (request.headers.authorization ?? "").replace(/^Bearer /, "");
        return issued.has(token) ? json(200, { user: "ada" }) : json(401, { error: "no token" });
      }
      return json(404, {});
    });
  });
  return { ...listening, seen, url: `http://127.0.0.1:${listening.port}` };
}

describe("OAuth 2.0 through the auth tab", () => {
  let session;
  let auth;
  let page;
  let problems;
  let browserDir;
  let request;

  before(async () => {
    auth = await startAuthorizationServer();
    // The headless "browser": loads the page and follows redirects, as a browser does after consent.
    browserDir = await makeTempDir("oauth-browser");
    const script = path.join(browserDir, "open-url.mjs");
    await writeFile(
      script,
      `#!/usr/bin/env node
let url = process.argv[2];
for (let hop = 0; hop < 5; hop++) {
  const response = await fetch(url, { redirect: "manual" });
  if (response.status < 300 || response.status >= 400) process.exit(response.ok ? 0 : 1);
  url = new URL(response.headers.get("location"), url).toString();
}
process.exit(1);
`,
    );
    await chmod(script, 0o755);
    process.env.BROWSER = script;
    session = await startServedBrowser("oauth");
    const collection = collectionRecord({ name: "OAuth" });
    await mustInvoke(session.server, "save_collection", { collection, enqueue: false });
    request = requestRecord({
      collectionId: collection.id,
      name: "Me",
      url: `${auth.url}/api/me`,
      auth: {
        type: "oauth2",
        oauth2GrantType: "authorization_code",
        oauth2AuthUrl: `${auth.url}/authorize`,
        oauth2TokenUrl: `${auth.url}/token`,
        oauth2ClientId: CLIENT_ID,
        oauth2ClientSecret: CLIENT_SECRET,
        oauth2Scope: "profile",
      },
    });
    await mustInvoke(session.server, "save_request", { request, enqueue: false });
    await saveTabsSession(session.server, [request], { collectionId: collection.id });
    ({ page, problems } = await openServedPage(session.browser, session.server, { waitMs: 20000 }));
  });

  after(async () => {
    delete process.env.BROWSER;
    await stopServedBrowser(session ?? {}, auth);
    await removeDir(browserDir);
  });

  const step = (work) => explainFailure(page, problems, work);
  const section = (name) => page.getByRole("group", { name: "Request editor sections" }).getByRole("button", { name, exact: true });

  test("the auth tab shows the grant's fields with the secret masked", () =>
    step(async () => {
      await section("Auth").click();
      assert.equal(await page.getByRole("combobox", { name: "Grant type" }).inputValue(), "authorization_code");
      assert.equal(await page.getByLabel("Client secret").getAttribute("type"), "password");
      assert.equal(await page.getByLabel("Client secret").inputValue(), CLIENT_SECRET);
      await page.getByRole("status").filter({ hasText: "No token" }).waitFor();
    }));

  test("a send without a token says how to get one", () =>
    step(async () => {
      await page.getByRole("button", { name: /^Send/ }).click();
      await page.getByText("No access token yet: use \u201cGet new access token\u201d").first().waitFor();
    }));

  test("Get new access token runs the browser round trip and the send carries the token", () =>
    step(async () => {
      await page.getByRole("button", { name: "Get new access token" }).click();
      await page.getByRole("status").filter({ hasText: "Token valid until" }).waitFor();
      assert.ok(auth.seen.some((s) => s.path === "/authorize"));
      const before = auth.seen.length;
      await page.getByRole("button", { name: /^Send/ }).click();
      await until(() => auth.seen.slice(before).some((s) => s.path === "/api/me"), "the send to reach the resource");
      const sent = auth.seen.slice(before).find((s) => s.path === "/api/me");
      assert.equal(sent.headers.authorization, "Bearer e2e-access-1");
      await page.getByText('"user"').first().waitFor();
    }));

  test("Clear token forgets it; a wrong client secret shows the server's words", () =>
    step(async () => {
      await page.getByRole("button", { name: "Clear token" }).click();
      await page.getByRole("status").filter({ hasText: "No token" }).waitFor();
      await page.getByLabel("Client secret").fill("not-the-secret");
      await page.getByRole("button", { name: "Get new access token" }).click();
      await page
        .getByRole("alert")
        .filter({ hasText: "Token request failed: invalid_client (Client authentication failed)" })
        .waitFor();
    }));

  test("the saved UI session and the database hold no client secret", () =>
    step(async () => {
      // The test seeded the session with the secret in it; the page's own saves leave it out,
      // the one typed into the tab included.
      const saved = async () => (await mustInvoke(session.server, "preferences_load", {}))["orvane.uiSession"] ?? "";
      await until(async () => {
        const text = await saved();
        return text.includes(CLIENT_ID) && !text.includes(CLIENT_SECRET);
      }, "the page to save its session");
      assert.equal((await saved()).includes("not-the-secret"), false);
      // The database and its write-ahead log, where a fresh write sits until a checkpoint.
      for (const file of ["orvane.db", "orvane.db-wal"]) {
        const bytes = await readFile(path.join(session.dataDir, file)).catch(() => Buffer.alloc(0));
        assert.equal(bytes.includes(CLIENT_SECRET), false, file);
      }
      assert.deepEqual(problems, []);
    }));
});
