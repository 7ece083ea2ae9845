// The auth tab's types and the "Certificates & proxy" dialog in Chromium against `zephra serve`.
// Each auth type's fields are typed, saved and read back after a reload, secret fields masked
// and absent from the database file. The dialog stores a manual proxy with credentials, a client
// certificate and a CA file, shows kept secrets only as "Saved", refuses a missing file with the
// core's words, and the next send goes through a loopback forward proxy that records the
// credentials it was given; the request's own "No proxy" then goes direct.
import assert from "node:assert/strict";
import { readdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { listenOnLoopback } from "./support/loopback_target.js";
import { explainFailure, openServedPage, startServedBrowser, stopServedBrowser, until, waitForHydration } from "./support/page_session.js";
import { seedRequestTabs } from "./support/seeded_tabs.js";
import { makeTempDir, mustInvoke, removeDir } from "./support/zephra_serve.js";

const WAIT_MS = 20000;
const PROXY_PASSWORD = "proxy-pass-e2e-41c7";
const PASSPHRASE = "p12-pass-e2e-0b9e";
const AUTH_SECRETS = ["digest-pass-e2e", "aws-secret-e2e", "aws-session-e2e", "client-secret-e2e"];

// The origin answers "direct from origin"; the forward proxy answers plain absolute-form requests itself
// with "via proxy" and records each request line and the credentials it carried.
async function startTargets() {
  const origin = await listenOnLoopback((request, response) => {
    request.resume();
    request.on("end", () => {
      response.writeHead(200, { "Content-Type": "text/plain" });
      response.end("direct from origin");
    });
  });
  const seen = [];
  const proxy = await listenOnLoopback((request, response) => {
    request.resume();
    request.on("end", () => {
      const basic = (request.headers["proxy-authorization"] ?? "").replace(/^Basic /, "");
      const credentials = Buffer.from(basic, "base64").toString("utf8");
      seen.push({ line: `${request.method} ${request.url}`, credentials });
      if (credentials !== `alice:${PROXY_PASSWORD}`) {
        response.writeHead(407, { "Proxy-Authenticate": 'Basic realm="e2e"', "Content-Length": "0" });
        return response.end();
      }
      response.writeHead(200, { "Content-Type": "text/plain" });
      response.end("via proxy");
    });
  });
  return { origin, proxy, seen };
}

// Every byte of every file under `dir` (the database, its log, the preferences).
async function allFileText(dir) {
  let text = "";
  for (const entry of await readdir(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) {
      text += (await readFile(path.join(entry.parentPath ?? entry.path, entry.name))).toString("latin1");
    }
  }
  return text;
}

let targets;
let session;
let page;
let problems = [];
let files;

before(async () => {
  targets = await startTargets();
  files = await makeTempDir("network-files");
  session = await startServedBrowser("auth-network");
  await seedRequestTabs(session.server, [{ name: "Target", url: `http://127.0.0.1:${targets.origin.port}/x` }]);
  ({ page } = await openServedPage(session.browser, session.server, { waitMs: WAIT_MS, problems }));
});

after(async () => {
  await stopServedBrowser(session ?? {}, targets?.origin, targets?.proxy);
  await removeDir(files);
});

const step = (work) => explainFailure(page, problems, work);
const section = (name) => page.getByRole("group", { name: "Request editor sections" }).getByRole("button", { name, exact: true });
const authType = (label) => page.getByRole("group", { name: "Auth type" }).getByRole("button", { name: label, exact: true });
const networkDialog = () => page.getByRole("dialog", { name: "Certificates & proxy" });

// Saves the request, waits until the saved UI session (written shortly after each change) has
// the saved tab and `visible` values, then reloads: a reload before that would restore an older draft.
async function saveAndReload(visible) {
  await page.keyboard.press("Control+KeyS");
  await page.getByRole("tab", { name: "GET Target", exact: true }).waitFor();
  await until(async () => {
    const text = (await mustInvoke(session.server, "preferences_load", {}))["orvane.uiSession"] ?? "{}";
    const saved = JSON.parse(text);
    return (saved.tabs ?? []).length > 0 && saved.tabs.every((t) => !t.dirty) && visible.every((v) => text.includes(v));
  }, "the saved UI session to hold the saved tab");
  await page.reload();
  await waitForHydration(page);
  await section("Auth").click();
}

// Each type: the fields to type (label, value, masked?) and the extra controls to set first.
const AUTH_CASES = [
  { type: "Basic", fields: [["Username", "ada", false], ["Password", "basic-pass-e2e", true]] },
  { type: "Bearer", fields: [["Token", "bearer-{{token}}", false]] },
  { type: "API Key", fields: [["Key", "X-Key", false], ["Value", "api-key-e2e", false]], select: [["Add to", "query"]] },
  { type: "Digest", fields: [["Username", "dee", false], ["Password", "digest-pass-e2e", true]] },
  {
    type: "AWS Signature",
    fields: [["Access key", "AKIDE2E", false], ["Secret key", "aws-secret-e2e", true], ["Session token", "aws-session-e2e", true], ["Region", "eu-west-1", false], ["Service", "s3", false]],
  },
  {
    type: "OAuth 2.0",
    select: [["Grant type", "client_credentials"], ["Client authentication", "body"]],
    fields: [["Access token URL", "http://127.0.0.1:1/token", false], ["Client ID", "e2e-client", false], ["Client secret", "client-secret-e2e", true], ["Scope", "read write", false], ["Header prefix", "Token", false]],
  },
];

function field(label) {
  return page.getByLabel(label, { exact: true });
}

describe("the auth tab", () => {
  for (const c of AUTH_CASES) {
    test(`${c.type}: fields are saved and read back, secrets masked`, () =>
      step(async () => {
        await section("Auth").click();
        await authType(c.type).click();
        for (const [label, value] of c.select ?? []) {
          await page.getByRole("combobox", { name: label }).selectOption(value);
        }
        for (const [label, value] of c.fields) {
          await field(label).fill(value);
        }
        await saveAndReload(c.fields.filter(([, , masked]) => !masked).map(([, value]) => value));
        assert.equal(await authType(c.type).getAttribute("aria-pressed"), "true");
        for (const [label, value] of c.select ?? []) {
          assert.equal(await page.getByRole("combobox", { name: label }).inputValue(), value, label);
        }
        for (const [label, value, masked] of c.fields) {
          assert.equal(await field(label).inputValue(), value, label);
          if (masked) {
            assert.equal(await field(label).getAttribute("type"), "password", `${label} is masked`);
          }
        }
      }));
  }

  test("no auth secret is in the data folder's files", () =>
    step(async () => {
      const text = await allFileText(session.dataDir);
      for (const secret of AUTH_SECRETS) {
        assert.equal(text.includes(secret), false, secret);
      }
      await authType("None").click();
      await page.keyboard.press("Control+KeyS");
    }));
});

describe("certificates and proxy", () => {
  test("a missing file is refused with the core's words and nothing is stored", () =>
    step(async () => {
      await page.getByRole("button", { name: "Certificates & proxy" }).click();
      const dialog = networkDialog();
      await dialog.getByLabel("CA file (PEM)").fill(path.join(files, "missing.pem"));
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.getByRole("alert").filter({ hasText: `File not found or not readable: ${path.join(files, "missing.pem")}` }).waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
      const stored = await mustInvoke(session.server, "get_network_settings", {});
      assert.equal(stored.caFile, "");
    }));

  test("a manual proxy, a certificate and a CA file are saved; secrets are shown only as kept", () =>
    step(async () => {
      await writeFile(path.join(files, "ca.pem"), "-----BEGIN CERTIFICATE-----\n");
      await writeFile(path.join(files, "client.p12"), "p12");
      await page.getByRole("button", { name: "Certificates & proxy" }).click();
      const dialog = networkDialog();
      await dialog.getByRole("combobox", { name: "Proxy", exact: true }).selectOption("manual");
      await dialog.getByRole("combobox", { name: "Type" }).selectOption("http");
      await dialog.getByLabel("Host", { exact: true }).fill("127.0.0.1");
      await dialog.getByLabel("Port").fill(String(targets.proxy.port));
      await dialog.getByLabel("Username").fill("alice");
      await dialog.getByLabel("Password").fill(PROXY_PASSWORD);
      await dialog.getByLabel("CA file (PEM)").fill(path.join(files, "ca.pem"));
      await dialog.getByRole("button", { name: "Add certificate" }).click();
      const cert = dialog.getByRole("group", { name: /Certificate for/ });
      await cert.getByLabel("Host").fill("api.example.com");
      await cert.getByRole("combobox", { name: "Format" }).selectOption("p12");
      await cert.getByLabel("PKCS#12 file").fill(path.join(files, "client.p12"));
      await cert.getByLabel("Passphrase").fill(PASSPHRASE);
      assert.equal(await cert.getByLabel("Passphrase").getAttribute("type"), "password");
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });

      await page.reload();
      await waitForHydration(page);
      await page.getByRole("button", { name: "Certificates & proxy" }).click();
      assert.equal(await dialog.getByRole("combobox", { name: "Proxy", exact: true }).inputValue(), "manual");
      assert.equal(await dialog.getByLabel("Port").inputValue(), String(targets.proxy.port));
      assert.equal(await dialog.getByLabel("Username").inputValue(), "alice");
      assert.equal(await dialog.getByLabel("Password").inputValue(), "");
      assert.equal(await dialog.getByLabel("Password").getAttribute("placeholder"), "Saved (type to replace)");
      assert.equal(await dialog.getByLabel("CA file (PEM)").inputValue(), path.join(files, "ca.pem"));
      assert.equal(await cert.getByLabel("Host").inputValue(), "api.example.com");
      assert.equal(await cert.getByLabel("PKCS#12 file").inputValue(), path.join(files, "client.p12"));
      assert.equal(await cert.getByLabel("Passphrase").inputValue(), "");
      assert.equal(await cert.getByLabel("Passphrase").getAttribute("placeholder"), "Saved (type to replace)");
      await dialog.getByRole("button", { name: "Cancel" }).click();

      const text = await allFileText(session.dataDir);
      assert.equal(text.includes(PROXY_PASSWORD), false, "the proxy password is not in the data folder");
      assert.equal(text.includes(PASSPHRASE), false, "the passphrase is not in the data folder");
    }));

  test("the next send goes through the proxy with its credentials; the request's No proxy goes direct", () =>
    step(async () => {
      const before = targets.seen.length;
      await page.getByRole("button", { name: /^Send/ }).click();
      await page.getByText("via proxy").first().waitFor();
      // The proxy's 407 that asked for the credentials is not shown as the response.
      await page.getByText("200 OK").first().waitFor();
      assert.equal(await page.getByText("407 Proxy Authentication Required").count(), 0);
      const passed = targets.seen.slice(before).filter((s) => s.credentials !== "");
      assert.deepEqual(passed.at(-1), { line: `GET http://127.0.0.1:${targets.origin.port}/x`, credentials: `alice:${PROXY_PASSWORD}` });

      await section("Settings").click();
      await page.getByLabel("No proxy").check();
      const seenBefore = targets.seen.length;
      await page.getByRole("button", { name: /^Send/ }).click();
      await page.getByText("direct from origin").first().waitFor();
      assert.equal(targets.seen.length, seenBefore);
      // Both sends are in the history now: still no secret anywhere in the data folder.
      const text = await allFileText(session.dataDir);
      assert.equal(text.includes(PROXY_PASSWORD), false);
      assert.equal(text.includes(PASSPHRASE), false);
      assert.deepEqual(problems, []);
    }));
});
