// Two `zephra serve` clients (their own data folders, secrets in memory) against one
// zephra-cloud with a private PostgreSQL cluster: what the user does on one client, the other
// sees. Sign-up and sign-in go through the page; some records are written through the bridge,
// the way the page's own saves write them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./support/browser.js";
import { startCloud } from "./support/cloud_server.js";
import { explainFailure, until, waitForHydration, watchProblems } from "./support/page_session.js";
import { collectionRecord, requestRecord } from "./support/seeded_tabs.js";
import { makeTempDir, mustInvoke, removeDir, startServe } from "./support/zephra_serve.js";

const PASSWORD = "correct horse 7";
const EMAIL = `ada.${process.pid}@example.test`;
// One poll (5 s) plus the push debounce and a reload, with room for a loaded machine.
const ONE_POLL_MS = 12000;

async function openClient(browser, label, cloud) {
  const dataDir = await makeTempDir(label);
  const server = await startServe({ dataDir, env: cloud.env });
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  page.setDefaultTimeout(20000);
  await page.goto(server.url);
  await waitForHydration(page);
  return { dataDir, server, page, problems };
}

async function closeClient(client) {
  if (!client) return;
  await client.page?.close().catch(() => {});
  await client.server?.stop().catch(() => {});
  await removeDir(client.dataDir);
}

async function accountAction(page, item) {
  await page.locator(".account-menu:not(.workspace-menu) > button").click();
  await page.getByRole("menuitem", { name: item }).click();
}

async function fillAuth(page, { name, email, password, signup }) {
  // Each password field's label holds its show/hide button too.
  const field = (label) => page.locator(".auth-form label").filter({ hasText: label }).locator("input");
  if (signup) {
    await field(/^Name/).fill(name);
    await field(/^Confirm password/).fill(password);
  }
  await field(/^Email/).fill(email);
  await field(/^Password/).fill(password);
  await page.locator(".auth-submit").click();
}

const treeButton = (page, name) => page.getByRole("list", { name: "Collection tree" }).getByRole("button", { name, exact: true });
const tabNames = async (page) =>
  (await page.getByRole("tablist", { name: "Open requests" }).getByRole("tab").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());

async function expand(page, name) {
  const button = treeButton(page, name);
  if ((await button.getAttribute("aria-expanded")) !== "true") await button.click();
  await until(async () => (await button.getAttribute("aria-expanded")) === "true", `${name} expanded`);
}

const treeText = (page) => page.getByRole("region", { name: "Collections" }).innerText().catch(() => "");
const snapshotOf = (client) => mustInvoke(client.server, "load_snapshot", { historyBodies: false });

describe("two clients, one account", () => {
  let cloud;
  let browser;
  let one;
  let two;
  const collection = collectionRecord({ name: "Orders API" });
  const folderId = randomUUID();
  const request = requestRecord({ collectionId: collection.id, folderId, name: "List orders", url: "https://api.example.test/orders" });

  before(async () => {
    cloud = await startCloud();
    browser = await launchBrowser();
    one = await openClient(browser, "cloud-one", cloud);
    // Made before the account exists: the sign-up offers to bring it into the personal workspace.
    await mustInvoke(one.server, "save_collection", { collection, enqueue: false });
    await mustInvoke(one.server, "save_folder", {
      folder: { id: folderId, workspaceId: null, ownerId: null, collectionId: collection.id, parentFolderId: null, name: "Archive", sortOrder: 0, createdBy: null, updatedBy: null, createdAt: collection.createdAt, updatedAt: collection.createdAt, deletedAt: null },
      enqueue: false,
    });
    await mustInvoke(one.server, "save_request", { request, enqueue: false });
    await one.page.reload();
    await waitForHydration(one.page);
  });

  after(async () => {
    await closeClient(one);
    await closeClient(two);
    await browser?.close();
    await cloud?.stop();
  });

  const step = (client, work) => explainFailure(client.page, client.problems, work);

  test("sign up on the first client, migrate the local collection and see the workspace menu", () =>
    step(one, async () => {
      await accountAction(one.page, "Create account");
      await fillAuth(one.page, { name: "Ada Lovelace", email: EMAIL, password: PASSWORD, signup: true });
      // A loaded machine may take a while to sign up and switch: the waits are generous.
      await one.page.getByText("Bring local data into your workspace?").waitFor({ timeout: 30000 });
      await one.page.getByRole("button", { name: "Migrate" }).click();
      await one.page.locator(".workspace-menu-button").filter({ hasText: "Personal" }).waitFor({ timeout: 30000 });
      await until(async () => (await treeText(one.page)).includes("Orders API"), "the migrated collection in the tree", { waitMs: 30000 });
      const snapshot = await snapshotOf(one);
      const stored = snapshot.collections.find((c) => c.id === collection.id);
      assert.ok(stored.workspaceId, "the collection joined the personal workspace");
    }));

  test("signing in on the second client brings the collection, its folder and its request", async () => {
    two = await openClient(browser, "cloud-two", cloud);
    await step(two, async () => {
      await accountAction(two.page, "Sign in");
      await fillAuth(two.page, { email: EMAIL, password: PASSWORD, signup: false });
      await two.page.getByText("Signed in").first().waitFor();
      await until(async () => (await treeText(two.page)).includes("Orders API"), "the collection on the second client", { waitMs: ONE_POLL_MS });
      await expand(two.page, "Orders API");
      await expand(two.page, "Archive");
      await treeButton(two.page, "GET List orders").waitFor();
      const snapshot = await snapshotOf(two);
      assert.ok(snapshot.folders.some((f) => f.id === folderId && f.name === "Archive"));
      assert.ok(snapshot.requests.some((r) => r.id === request.id && r.name === "List orders" && r.folderId === folderId));
    });
  });

  test("an edit on one client reaches the other within one poll", () =>
    step(two, async () => {
      const stored = (await snapshotOf(one)).requests.find((r) => r.id === request.id);
      const edited = { ...stored, name: "List open orders", updatedAt: new Date().toISOString() };
      await mustInvoke(one.server, "save_request", { request: edited });
      const started = Date.now();
      await until(
        async () => (await snapshotOf(two)).requests.some((r) => r.id === request.id && r.name === "List open orders"),
        "the edit on the second client",
        { waitMs: ONE_POLL_MS },
      );
      const took = Date.now() - started;
      await treeButton(two.page, "GET List open orders").waitFor();
      assert.ok(took < ONE_POLL_MS, `took ${took} ms`);
    }));

  test("globals, an environment and a history entry follow the user", () =>
    step(two, async () => {
      const now = new Date().toISOString();
      await mustInvoke(one.server, "save_globals", { variables: [{ id: randomUUID(), key: "region", value: "eu-west", enabled: true, secret: false }] });
      const environment = { id: randomUUID(), collectionId: collection.id, name: "Staging", variables: [{ id: randomUUID(), key: "host", value: "staging.example.test", enabled: true, secret: false }], isActive: false, createdAt: now, updatedAt: now };
      await mustInvoke(one.server, "save_environment", { environment });
      const entry = {
        id: randomUUID(),
        method: "GET",
        url: "https://api.example.test/orders",
        request: { ...request, name: "List open orders" },
        response: { status: 200, statusText: "OK", headers: [], body: "[]", bodyEncoding: "utf8", bodyBytes: 2, bodyTruncated: false, latencyMs: 5, totalMs: 6, timestamp: now, contentType: "application/json", finalUrl: "https://api.example.test/orders" },
        createdAt: now,
      };
      await mustInvoke(one.server, "insert_history", { entry });
      await until(
        async () => {
          const s = await snapshotOf(two);
          return (
            s.globals.some((v) => v.key === "region" && v.value === "eu-west") &&
            s.environments.some((e) => e.id === environment.id && e.name === "Staging") &&
            s.history.some((h) => h.id === entry.id)
          );
        },
        "globals, the environment and the history entry on the second client",
        { waitMs: ONE_POLL_MS * 2 },
      );
    }));

  test("signing out with two dirty tabs asks first, with the exact words", () =>
    step(two, async () => {
      // An edited request and an unsaved duplicate of it.
      await treeButton(two.page, "GET List open orders").click();
      await two.page.getByRole("textbox", { name: "URL", exact: true }).fill("https://api.example.test/orders?state=open");
      await until(async () => (await tabNames(two.page)).some((t) => t.includes("•")), "the edited tab marked unsaved");
      await two.page.getByRole("tablist", { name: "Open requests" }).getByRole("tab").first().click({ button: "right" });
      await two.page.getByRole("menu").getByRole("menuitem", { name: "Duplicate Tab", exact: true }).click();
      await until(async () => (await tabNames(two.page)).filter((t) => t.includes("•")).length === 2, "two unsaved tabs");
      await accountAction(two.page, "Sign out");
      await two.page
        .getByText("You have unsaved changes in 2 request tabs. Save now or discard those changes before you sign out.")
        .waitFor();
      await two.page.getByRole("button", { name: "Don't save" }).click();
      await two.page.getByText("Signed out").first().waitFor();
    }));

  test("signing out while the server is down returns within about 5 s and keeps the queue", () =>
    step(one, async () => {
      await cloud.halt();
      const stored = (await snapshotOf(one)).requests.find((r) => r.id === request.id);
      await mustInvoke(one.server, "save_request", { request: { ...stored, name: "Edited offline", updatedAt: new Date().toISOString() } });
      const started = Date.now();
      await accountAction(one.page, "Sign out");
      await one.page.getByText("Signed out").first().waitFor({ timeout: 20000 });
      const took = Date.now() - started;
      assert.ok(took < 9000, `sign-out took ${took} ms`);
      // The queue as the database holds it (Debian's sqlite3 reads beside the running client).
      const queued = execFileSync("sqlite3", [path.join(one.dataDir, "orvane.db"), "SELECT row_id FROM sync_queue"], { encoding: "utf8" });
      assert.ok(queued.split("\n").includes(request.id), `the offline edit is still queued: ${queued}`);
    }));
});
