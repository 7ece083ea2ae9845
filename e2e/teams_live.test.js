// Three members of one shared workspace, each in a page of their own `zephra serve` (separate
// data folders, secrets in memory) against one `zephra-cloud`: what the owner and the member do
// reaches the others live. The member's edit arrives in the owner's page; the viewer is refused
// saving; promoted, his saves are pushed; edits he queued while offline are dropped once he is a
// viewer again instead of being pushed; role changes, removal and the deletion of the workspace reach the pages as the
// notices the members read.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./support/browser.js";
import { startCloud } from "./support/cloud_server.js";
import { explainFailure, noticesText, until, waitForHydration, watchProblems } from "./support/page_session.js";
import { collectionRecord, requestRecord } from "./support/seeded_tabs.js";
import { makeTempDir, mustInvoke, removeDir, startServe } from "./support/zephra_serve.js";

// A realtime event, or at worst one poll (5 s) plus a reload, with room for a loaded machine.
const LIVE_MS = 20000;

const treeButton = (page, name) => page.getByRole("list", { name: "Collection tree" }).getByRole("button", { name, exact: true });
const urlField = (page) => page.getByRole("textbox", { name: "URL", exact: true });
const snapshotOf = (client) => mustInvoke(client.server, "load_snapshot", { historyBodies: false });

// The sync queue as the client's database holds it (Debian's sqlite3 beside the running client).
function queueDetail(client) {
  const out = execFileSync("sqlite3", [path.join(client.dataDir, "orvane.db"), "SELECT row_id, operation, last_error FROM sync_queue"], {
    encoding: "utf8",
  });
  return `\nqueue: ${JSON.stringify(out)}`;
}

function queuedRows(client) {
  const out = execFileSync("sqlite3", [path.join(client.dataDir, "orvane.db"), "SELECT row_id FROM sync_queue"], { encoding: "utf8" });
  return out.split("\n").filter(Boolean);
}

async function expand(page, name) {
  const button = treeButton(page, name);
  await button.waitFor({ timeout: LIVE_MS });
  if ((await button.getAttribute("aria-expanded")) !== "true") await button.click();
  await until(async () => (await button.getAttribute("aria-expanded")) === "true", `${name} expanded`);
}

async function noticeShown(page, ...texts) {
  await until(
    async () => {
      const shown = await noticesText(page);
      return texts.every((t) => shown.includes(t));
    },
    `the notice ${JSON.stringify(texts)}`,
    { waitMs: LIVE_MS, detail: () => "" },
  );
}

async function workspaceButton(page) {
  return (await page.locator(".workspace-menu-button").innerText()).trim();
}

describe("three members of a shared workspace, live in their pages", () => {
  let cloud;
  let browser;
  let ws;
  const clients = {};
  const emails = {};
  const userIds = {};
  const stamp = Date.now();
  const collection = collectionRecord({ name: "Orders API" });
  const request = requestRecord({
    collectionId: collection.id,
    name: "List orders",
    url: "https://api.example.test/orders",
  });

  before(async () => {
    cloud = await startCloud();
    browser = await launchBrowser();
    for (const who of ["ada", "ben", "cyd"]) {
      const dataDir = await makeTempDir(`teams-live-${who}`);
      clients[who] = {
        dataDir,
        server: await startServe({ dataDir, env: cloud.env }),
      };
      emails[who] = `${who}.${stamp}@example.test`;
      const up = await mustInvoke(clients[who].server, "auth_sign_up", {
        email: emails[who],
        password: "secret-pass",
        name: who,
      });
      assert.equal(up.ok, true, JSON.stringify(up));
    }
    const call = (who, command, args) => mustInvoke(clients[who].server, command, args);
    ws = (await call("ada", "team_create_workspace", { name: "Acme" })).id;
    assert.ok(ws);
    for (const [who, role] of [
      ["ben", "member"],
      ["cyd", "viewer"],
    ]) {
      const link = await call("ada", "invite_create_link", {
        workspaceId: ws,
        role,
      });
      const { token } = await call(who, "invite_token_from_url", {
        url: link.link,
      });
      await call(who, "invite_queue_token", { token });
      assert.equal((await call(who, "invite_process_pending")).state, "joined");
    }
    for (const m of (await call("ada", "team_members", { workspaceId: ws })).members) {
      for (const who of ["ada", "ben", "cyd"]) if (m.email === emails[who]) userIds[who] = m.userId;
    }
    // The owner's shared collection, queued on her client: her page pushes it once it opens Acme.
    const now = new Date().toISOString();
    await call("ada", "save_collection", {
      collection: {
        ...collection,
        workspaceId: ws,
        createdAt: now,
        updatedAt: now,
      },
    });
    await call("ada", "save_request", {
      request: { ...request, workspaceId: ws, createdAt: now, updatedAt: now },
    });

    for (const who of ["ada", "ben", "cyd"]) {
      const page = await browser.context.newPage();
      const problems = watchProblems(page);
      page.setDefaultTimeout(LIVE_MS);
      await page.goto(clients[who].server.url);
      await waitForHydration(page);
      Object.assign(clients[who], { page, problems });
      // A restored session opens the one shared workspace.
      await until(async () => (await workspaceButton(page)) === "Acme", `${who} on Acme`, { waitMs: LIVE_MS });
    }
  });

  after(async () => {
    for (const c of Object.values(clients)) {
      await c.page?.close().catch(() => {});
      await c.server?.stop().catch(() => {});
      await removeDir(c.dataDir);
    }
    await browser?.close();
    await cloud?.stop();
  });

  const step = (who, work) => explainFailure(clients[who].page, clients[who].problems, work);

  test("the member's edit of a shared request reaches the owner's page", () =>
    step("ben", async () => {
      const { page } = clients.ben;
      await expand(page, "Orders API");
      await treeButton(page, "GET List orders").click();
      await urlField(page).fill("https://api.example.test/orders?state=open");
      await page.keyboard.press("Control+s");
      await until(async () => !queuedRows(clients.ben).includes(request.id), "ben's save pushed");

      const ada = clients.ada.page;
      await until(
        async () => (await snapshotOf(clients.ada)).requests.some((r) => r.id === request.id && r.url.endsWith("?state=open")),
        "ben's edit on ada's client",
        { waitMs: LIVE_MS },
      );
      await expand(ada, "Orders API");
      await treeButton(ada, "GET List orders").click();
      await until(async () => (await urlField(ada).inputValue()).endsWith("?state=open"), "ben's URL in ada's editor");
    }));

  test("the viewer's page is view-only: saving is refused and nothing is queued", () =>
    step("cyd", async () => {
      const { page } = clients.cyd;
      await page.locator(".view-only-badge", { hasText: "View only" }).waitFor();
      await expand(page, "Orders API");
      await treeButton(page, "GET List orders").click();
      await until(async () => (await urlField(page).inputValue()).endsWith("?state=open"), "ben's edit on cyd's client", {
        waitMs: LIVE_MS,
      });
      await urlField(page).fill("https://api.example.test/orders?viewer=1");
      await page.keyboard.press("Control+s");
      await noticeShown(
        page,
        "Can't save in this workspace",
        "Your role is view-only. You can send requests and try edits in this tab, but changes won't be saved to the shared workspace.",
      );
      assert.deepEqual(queuedRows(clients.cyd), []);
      const stored = (await snapshotOf(clients.cyd)).requests.find((r) => r.id === request.id);
      assert.ok(stored.url.endsWith("?state=open"), stored.url);
    }));

  test("a role change made in the owner's team dialog reaches the viewer's page; his saves then reach the owner", () =>
    step("ada", async () => {
      const ada = clients.ada.page;
      await ada.locator(".workspace-menu-button").click();
      await ada.getByRole("menuitem", { name: "Manage members" }).click();
      await ada.getByRole("tab", { name: /Members/ }).click();
      await ada.locator(`li[data-member="${emails.cyd}"] select`).selectOption("member");

      const cyd = clients.cyd.page;
      await noticeShown(cyd, "Role updated", "Your role in “Acme” is now member.");
      await cyd.locator(".view-only-badge").waitFor({ state: "detached" });
      // Now a member: his save is pushed and reaches the owner.
      await urlField(cyd).fill("https://api.example.test/orders?by=cyd");
      await cyd.keyboard.press("Control+s");
      await until(
        async () => (await snapshotOf(clients.ada)).requests.some((r) => r.id === request.id && r.url.endsWith("?by=cyd")),
        "cyd's edit as a member on ada's client",
        { waitMs: LIVE_MS, detail: () => queueDetail(clients.cyd) },
      );
      await ada.getByRole("dialog").getByText("Close", { exact: true }).click();
      await ada.getByText("Team & invitations").waitFor({ state: "detached" });
    }));

  test("edits the viewer queued while offline are dropped, not pushed, once he is a viewer", () =>
    step("cyd", async () => {
      const cyd = clients.cyd.page;
      // The browser reports the machine offline: the core stops pushing and keeps the queue.
      await cyd.evaluate(() => window.dispatchEvent(new Event("offline")));
      await urlField(cyd).fill("https://api.example.test/orders?offline=1");
      await cyd.keyboard.press("Control+s");
      await until(() => queuedRows(clients.cyd).includes(request.id), "cyd's offline edit queued");

      assert.equal(
        (
          await mustInvoke(clients.ada.server, "team_set_role", {
            workspaceId: ws,
            userId: userIds.cyd,
            role: "viewer",
          })
        ).error,
        null,
      );
      await noticeShown(cyd, "Your role in “Acme” is now viewer.");
      await cyd.locator(".view-only-badge").waitFor();

      await cyd.evaluate(() => window.dispatchEvent(new Event("online")));
      await until(() => !queuedRows(clients.cyd).includes(request.id), "cyd's queued edit dropped", { waitMs: LIVE_MS });
      // Dropped, not pushed: a fresh pull on the owner's client still has his last pushed URL.
      await mustInvoke(clients.ada.server, "sync_pull_workspace", {
        workspaceId: ws,
      });
      const remote = (await snapshotOf(clients.ada)).requests.find((r) => r.id === request.id);
      assert.ok(remote.url.endsWith("?by=cyd"), remote.url);
      assert.equal((await noticesText(cyd)).includes("Sync failed"), false, "nothing was refused by the server");
    }));

  test("removal reaches the removed member's page and the workspace leaves his list", () =>
    step("cyd", async () => {
      assert.equal(
        (
          await mustInvoke(clients.ada.server, "team_remove_member", {
            workspaceId: ws,
            userId: userIds.cyd,
          })
        ).error,
        null,
      );
      const cyd = clients.cyd.page;
      await noticeShown(cyd, "Removed from workspace", "You no longer have access to “Acme”.");
      await until(async () => (await workspaceButton(cyd)) === "Personal", "cyd on Personal");
      await cyd.locator(".workspace-menu-button").click();
      const names = await cyd.getByRole("menu", { name: "Workspaces" }).locator(".workspace-menu-item-name").allInnerTexts();
      assert.deepEqual(names, ["Personal"]);
      await cyd.keyboard.press("Escape");
    }));

  test("the owner deletes the workspace from her page; the member lands on Personal", () =>
    step("ada", async () => {
      const ada = clients.ada.page;
      await ada.locator(".workspace-menu-button").click();
      await ada.getByRole("menuitem", { name: "Workspace settings" }).click();
      await ada.getByRole("button", { name: "Delete workspace…" }).click();
      await ada.getByRole("button", { name: "Delete for everyone" }).click();
      await noticeShown(
        ada,
        "Workspace deleted",
        "“Acme” was removed for everyone. You’re now on “Personal” — switch workspaces anytime from the title bar.",
      );
      await until(async () => (await workspaceButton(ada)) === "Personal", "ada on Personal");

      const ben = clients.ben.page;
      await noticeShown(ben, "Removed from workspace", "You no longer have access to “Acme”.");
      await until(async () => (await workspaceButton(ben)) === "Personal", "ben on Personal");
      assert.equal(await treeButton(ben, "Orders API").count(), 0, "the shared collection left ben's tree");
    }));
});
