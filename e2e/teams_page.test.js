// A member joins a shared workspace from the page by pasting the invitation's web link (read
// from the server's outbox), lands on it, and sends `{{API_KEY}}`: refused with the vault's
// message while the secret is not granted (nothing reaches the loopback server), sent with the
// value once the owner grants it — each send refreshes the vault first.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { listenOnLoopback } from "./support/loopback_target.js";
import { explainFailure, noticesText, openServedPage, startServedBrowser, stopServedBrowser, until } from "./support/page_session.js";
import { makeTempDir, mustInvoke, removeDir, startServe } from "./support/zephra_serve.js";

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const CLOUD_BIN = process.env.ZEPHRA_CLOUD_BIN || path.resolve(REPO_ROOT, "build", "src", "cloud_server", "zephra-cloud");

async function startCloud(dir) {
  const child = spawn(CLOUD_BIN, ["--data-dir", path.join(dir, "data"), "--port", "0", "--outbox", path.join(dir, "outbox")], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const line = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`zephra-cloud ended with ${code}`)));
  });
  const match = /^Zephra Cloud at (http:\/\/127\.0\.0\.1:\d+) anon key (\S+)$/.exec(line);
  assert.ok(match, `unexpected start line: ${line}`);
  return { url: match[1], anonKey: match[2], stop: () => new Promise((done) => (child.once("exit", done), child.kill("SIGTERM"))) };
}

let dir;
let cloud;
let owner;
let served;
let target;
const received = [];

before(async () => {
  dir = await makeTempDir("teams-page");
  cloud = await startCloud(dir);
  process.env.ZEPHRA_BACKEND_URL = cloud.url;
  process.env.ZEPHRA_BACKEND_ANON_KEY = cloud.anonKey;
  owner = await startServe({ dataDir: path.join(dir, "owner") });
  served = await startServedBrowser("teams-member");
  target = await listenOnLoopback((request, response) => {
    received.push(request.headers["x-api-key"] ?? new URL(request.url, "http://x").searchParams.get("key"));
    response.writeHead(200, { "Content-Type": "text/plain" }).end("ok");
  });
});

after(async () => {
  await stopServedBrowser(served ?? {}, target);
  await owner?.stop();
  await cloud?.stop();
  await removeDir(dir);
});

test("a pasted invitation link joins the workspace; the vault decides what a send may carry", async () => {
  const stamp = Date.now();
  const ownerEmail = `owner.${stamp}@example.com`;
  const memberEmail = `member.${stamp}@example.com`;
  assert.equal((await mustInvoke(owner, "auth_sign_up", { email: ownerEmail, password: "secret-pass", name: "Olga" })).ok, true);
  assert.equal((await mustInvoke(served.server, "auth_sign_up", { email: memberEmail, password: "secret-pass", name: "Mia" })).ok, true);
  const ws = (await mustInvoke(owner, "team_create_workspace", { name: "Acme" })).id;
  const value = `page-secret-${stamp}`;
  const secretId = (await mustInvoke(owner, "vault_save", { workspaceId: ws, name: "API_KEY", value, secretId: null })).id;
  const mailed = await mustInvoke(owner, "invite_by_email", { workspaceId: ws, workspaceName: "Acme", email: memberEmail, role: "member" });
  assert.equal(mailed.email.sent, true, JSON.stringify(mailed));
  const outbox = path.join(dir, "outbox");
  const message = (await Promise.all((await readdir(outbox)).map((f) => readFile(path.join(outbox, f), "utf8")))).find((m) => m.includes(memberEmail));
  const webLink = /(http:\/\/127\.0\.0\.1:\d+\/functions\/v1\/invite-open\?token=\S+)/.exec(message)[1];

  const { page, problems } = await openServedPage(served.browser, served.server);
  await explainFailure(page, problems, async () => {
    // pasted anywhere outside a text field
    await page.evaluate((text) => {
      const data = new DataTransfer();
      data.setData("text/plain", text);
      document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true }));
    }, webLink);
    await until(async () => (await noticesText(page)).includes("Welcome to “Acme”."), "the welcome notice");
    await page.getByRole("heading", { name: "No collections in this workspace" }).waitFor();

    // a collection and a request of the shared workspace
    await page.getByRole("button", { name: /New collection/ }).first().click();
    await page.keyboard.press("Control+n");
    await page.getByRole("tab", { selected: true }).waitFor();
    const url = page.getByRole("textbox", { name: "URL" });
    await url.fill(`http://127.0.0.1:${target.port}/echo?key={{API_KEY}}`);

    await page.getByRole("button", { name: "Send" }).click();
    await until(
      async () => ((await page.getByRole("alert").allInnerTexts()).join(" ").includes("No access to shared secret “API_KEY”. Ask a workspace admin.") ? true : false),
      "the denied message",
    );
    assert.equal(received.length, 0, "nothing was sent");

    assert.equal((await mustInvoke(owner, "team_members", { workspaceId: ws })).members.length, 2);
    const member = (await mustInvoke(owner, "team_members", { workspaceId: ws })).members.find((m) => m.email === memberEmail);
    assert.equal((await mustInvoke(owner, "vault_grant", { workspaceId: ws, secretId, userId: member.userId })).error, null);
    await page.getByRole("button", { name: "Send" }).click();
    await until(() => received.length === 1, "the granted send");
    assert.equal(received[0], value);
  });
});
