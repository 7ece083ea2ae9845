// Teams and the shared vault end to end through `zephra serve` and a real `zephra-cloud`: three
// served clients (separate data folders, `--secrets memory`) drive the bridge the way their
// pages do. The owner creates a workspace, invites one teammate by link and one by e-mail (the
// message read from the server's outbox and its web link pasted), changes a role, keeps a
// secret in the vault and grants it; the grantee's send carries the value to a loopback server,
// the other member's send stops before anything is sent, and a rotation reaches the next send.
// The value never lands in a file of the member without access.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readdir, readFile, stat } from "node:fs/promises";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { listenOnLoopback } from "./support/loopback_target.js";
import { makeTempDir, mustInvoke, removeDir, startServe } from "./support/zephra_serve.js";

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const CLOUD_BIN = process.env.ZEPHRA_CLOUD_BIN || path.resolve(REPO_ROOT, "build", "src", "cloud_server", "zephra-cloud");

async function startCloud(dir) {
  const child = spawn(CLOUD_BIN, ["--data-dir", path.join(dir, "data"), "--port", "0", "--outbox", path.join(dir, "outbox")], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  const lines = readline.createInterface({ input: child.stdout });
  const line = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`zephra-cloud ended with ${code}`)));
  });
  const match = /^Zephra Cloud at (http:\/\/127\.0\.0\.1:\d+) anon key (\S+)$/.exec(line);
  assert.ok(match, `unexpected start line: ${line}`);
  return {
    url: match[1],
    anonKey: match[2],
    log: () => log,
    stop: () =>
      new Promise((done) => {
        child.once("exit", done);
        child.kill("SIGTERM");
      }),
  };
}

async function filesUnder(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await filesUnder(full)));
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

function draft(url, headerValue) {
  const now = new Date().toISOString();
  return {
    id: crypto.randomUUID(),
    workspaceId: null,
    ownerId: null,
    collectionId: "",
    folderId: null,
    name: "Vault check",
    method: "GET",
    url,
    headers: [{ id: crypto.randomUUID(), key: "X-Api-Key", value: headerValue, enabled: true }],
    queryParams: [],
    body: { mode: "none", rawLanguage: "json", raw: "" },
    auth: { type: "none" },
    settings: { followRedirects: true, timeoutMs: 10000, verifyTls: true },
    scripts: { preRequest: "", postResponse: "" },
    sortOrder: 0,
    createdBy: null,
    updatedBy: null,
    createdAt: now,
    updatedAt: now,
    deletedAt: null,
  };
}

describe("teams and the shared vault through zephra serve", () => {
  let dir;
  let cloud;
  let target;
  const received = [];
  const clients = {};

  before(async () => {
    dir = await makeTempDir("teams");
    cloud = await startCloud(dir);
    process.env.ZEPHRA_BACKEND_URL = cloud.url;
    process.env.ZEPHRA_BACKEND_ANON_KEY = cloud.anonKey;
    target = await listenOnLoopback((request, response) => {
      received.push(request.headers["x-api-key"]);
      response.writeHead(200, { "Content-Type": "text/plain" });
      response.end("ok");
    });
    for (const name of ["ada", "ben", "cyd"]) {
      const dataDir = path.join(dir, name);
      clients[name] = { dataDir, server: await startServe({ dataDir }) };
    }
  });

  after(async () => {
    for (const c of Object.values(clients)) await c.server?.stop();
    await target?.close();
    await cloud?.stop();
    await removeDir(dir);
  });

  test("invite, accept, roles, vault grant, denied send, rotation, removal, deletion", async () => {
    const call = (who, command, args) => mustInvoke(clients[who].server, command, args);
    const stamp = Date.now();
    const emails = {};
    for (const who of ["ada", "ben", "cyd"]) {
      emails[who] = `${who}.${stamp}@example.com`;
      const up = await call(who, "auth_sign_up", { email: emails[who], password: "secret-pass", name: who });
      assert.equal(up.ok, true, JSON.stringify(up));
    }

    const created = await call("ada", "team_create_workspace", { name: "Acme" });
    const ws = created.id;
    assert.ok(ws, JSON.stringify(created));

    // Ben joins through the link
    const link = await call("ada", "invite_create_link", { workspaceId: ws, role: "member" });
    assert.match(link.link, /\/functions\/v1\/invite-open\?token=/);
    const benToken = (await call("ben", "invite_token_from_url", { url: link.link })).token;
    await call("ben", "invite_queue_token", { token: benToken });
    const benJoined = await call("ben", "invite_process_pending");
    assert.equal(benJoined.state, "joined", JSON.stringify(benJoined));

    // Cyd is invited by e-mail as a viewer and pastes the web link from the message
    const mailed = await call("ada", "invite_by_email", { workspaceId: ws, workspaceName: "Acme", email: emails.cyd, role: "viewer" });
    assert.equal(mailed.email.sent, true, JSON.stringify(mailed));
    assert.equal(mailed.notice.title, "Invitation sent");
    const outbox = path.join(dir, "outbox");
    const messages = await Promise.all((await readdir(outbox)).filter((f) => f.endsWith(".eml")).map((f) => readFile(path.join(outbox, f), "utf8")));
    const message = messages.find((m) => m.includes(emails.cyd));
    assert.ok(message, "the invitation e-mail is in the outbox");
    const pasted = /(http:\/\/127\.0\.0\.1:\d+\/functions\/v1\/invite-open\?token=\S+)/.exec(message)[1];
    const cydToken = (await call("cyd", "invite_token_from_url", { url: `Join us: ${pasted}` })).token;
    assert.ok(cydToken);
    await call("cyd", "invite_queue_token", { token: cydToken });
    const cydJoined = await call("cyd", "invite_process_pending");
    assert.equal(cydJoined.state, "joined", JSON.stringify(cydJoined));
    assert.equal((await call("cyd", "team_own_role", { workspaceId: ws })).role, "viewer");

    const members = await call("ada", "team_members", { workspaceId: ws });
    assert.deepEqual(members.members.map((m) => m.role), ["owner", "member", "viewer"]);
    const ben = members.members.find((m) => m.email === emails.ben);
    const cyd = members.members.find((m) => m.email === emails.cyd);
    assert.equal((await call("ada", "team_set_role", { workspaceId: ws, userId: cyd.userId, role: "member" })).error, null);
    assert.equal((await call("cyd", "team_own_role", { workspaceId: ws })).role, "member");

    // the vault: Ada adds API_KEY and grants Ben only
    const value = `vault-${stamp}-${Math.random().toString(36).slice(2)}`;
    const rotated = `rotated-${stamp}-${Math.random().toString(36).slice(2)}`;
    const saved = await call("ada", "vault_save", { workspaceId: ws, name: "API_KEY", value, secretId: null });
    assert.ok(saved.id, JSON.stringify(saved));
    assert.equal((await call("ada", "vault_grant", { workspaceId: ws, secretId: saved.id, userId: ben.userId })).error, null);

    const url = `http://127.0.0.1:${target.port}/echo`;
    const sendAs = async (who) => {
      const vault = await call(who, "vault_refresh", { workspaceId: ws, personal: false });
      return mustInvoke(clients[who].server, "send_request", {
        requestId: crypto.randomUUID(),
        draft: draft(url, "{{API_KEY}}"),
        environmentId: null,
        vault: { readable: vault.variables, denied: vault.deniedNames },
        workspaceId: ws,
      }).then(
        (result) => ({ ok: true, result }),
        (error) => ({ ok: false, error: String(error) }),
      );
    };

    const benSend = await sendAs("ben");
    assert.equal(benSend.ok, true, benSend.error);
    assert.equal(received.at(-1), value);

    const before = received.length;
    const cydSend = await sendAs("cyd");
    assert.equal(cydSend.ok, false);
    assert.match(cydSend.error, /No access to shared secret “API_KEY”\. Ask a workspace admin\./);
    assert.equal(received.length, before, "nothing was sent");

    // rotation reaches Ben's next send
    assert.equal((await call("ada", "vault_save", { workspaceId: ws, name: "API_KEY", value: rotated, secretId: saved.id })).error, null);
    const afterRotation = await sendAs("ben");
    assert.equal(afterRotation.ok, true, afterRotation.error);
    assert.equal(received.at(-1), rotated);

    // nothing of the secret in Cyd's files (database, preferences, spill files)
    for (const file of await filesUnder(clients.cyd.dataDir)) {
      if ((await stat(file)).size > 50 * 1024 * 1024) continue;
      const content = await readFile(file);
      assert.equal(content.includes(value), false, file);
      assert.equal(content.includes(rotated), false, file);
    }

    // nor in the server's log or its cluster's files (values are stored encrypted)
    assert.equal(cloud.log().includes(value) || cloud.log().includes(rotated), false);
    for (const file of await filesUnder(path.join(dir, "data"))) {
      const content = await readFile(file).catch(() => Buffer.alloc(0));
      assert.equal(content.includes(value) || content.includes(rotated), false, file);
    }

    // removal and deletion
    assert.equal((await call("ada", "team_remove_member", { workspaceId: ws, userId: ben.userId })).error, null);
    assert.equal((await call("ben", "team_own_role", { workspaceId: ws })).role, null);
    const benVault = await call("ben", "vault_refresh", { workspaceId: ws, personal: false });
    assert.equal(JSON.stringify(benVault).includes(rotated), false);
    assert.equal((await call("ada", "team_delete_workspace", { workspaceId: ws })).error, null);
    assert.equal((await call("cyd", "team_workspaces")).workspaces.length, 1);
  });
});
