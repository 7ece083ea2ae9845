// Two `zephra serve` clients (their own data folders) against one zephra-cloud with a private
// PostgreSQL cluster: what the user does on one client, the other sees. Sign-up, sign-in and the
// main edits go through the page; some records are written through the bridge, the way the
// page's own saves write them. The second client keeps its session in a real Secret Service
// (a private bus, support/keychain.js) so that it can be restarted, and reaches the server
// through a loopback relay (support/cloud_relay.js) that logs its polls and can refuse the
// realtime socket.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./support/browser.js";
import { startRelay } from "./support/cloud_relay.js";
import { startCloud } from "./support/cloud_server.js";
import { startKeychain } from "./support/keychain.js";
import { explainFailure, noticesText, until, waitForHydration, watchProblems } from "./support/page_session.js";
import { collectionRecord, requestRecord } from "./support/seeded_tabs.js";
import { makeTempDir, mustInvoke, removeDir, startServe } from "./support/zephra_serve.js";

const PASSWORD = "correct horse 7";
const EMAIL = `ada.${process.pid}@example.test`;
// One poll (5 s) plus the push debounce and a reload, with room for a loaded machine.
const ONE_POLL_MS = 12000;
// What the issue asks of a change carried by the realtime socket.
const REALTIME_MS = 2000;

// `relay` puts a loopback relay between the client and the server; `keychain` keeps the
// client's session in that Secret Service instead of in memory.
async function openClient(browser, label, cloud, { relay, keychain } = {}) {
  const dataDir = await makeTempDir(label);
  const env = { ...cloud.env, ...(relay ? { ZEPHRA_BACKEND_URL: relay.url } : {}), ...(keychain?.env ?? {}) };
  const serveOptions = { dataDir, env, secrets: keychain ? "system" : "memory" };
  const server = await startServe(serveOptions);
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  page.setDefaultTimeout(20000);
  await page.goto(server.url);
  await waitForHydration(page);
  return { dataDir, server, serveOptions, page, problems };
}

// Stops the client's server and starts it again on the same data folder (and keychain), then
// loads the page afresh: a user quitting and reopening the application.
async function restartClient(client) {
  await client.server.stop();
  client.server = await startServe(client.serveOptions);
  await client.page.goto(client.server.url);
  await waitForHydration(client.page);
}

async function closeClient(client) {
  if (!client) return;
  await client.page?.close().catch(() => {});
  await client.server?.stop().catch(() => {});
  await removeDir(client.dataDir);
}

// A re-listing of a workspace table (the poll and the pulls page through it); a realtime event
// fetches its one row by id instead.
const isListing = ({ method, path: target }) => method === "GET" && /^\/rest\/v1\/(collections|folders|requests)\?/.test(target) && /[?&]offset=/.test(target);
const within = (entries, from, to) => entries.filter((e) => e.at >= from && e.at <= to);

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

const menuItem = (page, name) => page.getByRole("menu").getByRole("menuitem", { name, exact: true });
// Renames a request in the tree; resolves with the time the name was committed.
async function renameInTree(page, from, to) {
  await treeButton(page, from).click({ button: "right" });
  await menuItem(page, "Rename").click();
  const field = page.getByRole("textbox", { name: "Request name" });
  await field.fill(to);
  const committed = Date.now();
  await field.press("Enter");
  await treeButton(page, `GET ${to}`).waitFor();
  return committed;
}
// Fires the window's `online`/`offline` event and waits for the page to have told the core.
async function networkEvent(page, name) {
  const told = page.waitForResponse((r) => r.url().includes("/bridge/invoke") && (r.request().postData() ?? "").includes('"sync_set_online"'));
  await page.evaluate((type) => window.dispatchEvent(new Event(type)), name);
  await told;
}
const requestOn = async (client, id) => (await snapshotOf(client)).requests.find((r) => r.id === id);
const queuedRows = (client) =>
  execFileSync("sqlite3", [path.join(client.dataDir, "orvane.db"), "SELECT row_id FROM sync_queue"], { encoding: "utf8" }).split("\n").filter(Boolean);

const treeText = (page) => page.getByRole("region", { name: "Collections" }).innerText().catch(() => "");
const snapshotOf = (client) => mustInvoke(client.server, "load_snapshot", { historyBodies: false });

describe("two clients, one account", () => {
  let cloud;
  let browser;
  let one;
  let two;
  let keychain;
  let relay;
  // The request's name as the last step left it.
  let currentName = "List orders";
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
    await relay?.close();
    await keychain?.stop();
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
      // The tree showed the collection before the migration too: wait for the move itself.
      await until(
        async () => (await snapshotOf(one)).collections.find((c) => c.id === collection.id)?.workspaceId,
        "the collection in the personal workspace",
      );
    }));

  test("signing in on the second client brings the collection, its folder and its request", async () => {
    keychain = await startKeychain("cloud-two-keys");
    relay = await startRelay(cloud.url);
    two = await openClient(browser, "cloud-two", cloud, { relay, keychain });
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

  test("a rename typed on one client reaches the other within 2 s through the realtime socket", () =>
    step(two, async () => {
      await until(() => relay.openSockets() > 0, "the second client's realtime socket", { waitMs: ONE_POLL_MS });
      await expand(one.page, "Orders API");
      await expand(one.page, "Archive");
      // A poll that happens to fall between the rename and its arrival would blur what carried
      // it; such a try is repeated with the next name.
      for (let attempt = 1; ; attempt++) {
        const name = attempt === 1 ? "List open orders" : `List open orders ${attempt}`;
        const renamed = await renameInTree(one.page, `GET ${currentName}`, name);
        currentName = name;
        await until(async () => (await requestOn(two, request.id))?.name === name, "the rename on the second client", { waitMs: ONE_POLL_MS, everyMs: 50 });
        const arrived = Date.now();
        const took = arrived - renamed;
        const polled = within(relay.requests, renamed, arrived).filter(isListing);
        if (polled.length > 0 && attempt < 5) continue;
        assert.deepEqual(polled, [], "no poll between the rename and its arrival");
        assert.ok(within(relay.socketData, renamed, arrived).length > 0, "the server sent the change down the socket");
        assert.ok(took < REALTIME_MS, `took ${took} ms`);
        break;
      }
      await treeButton(two.page, `GET ${currentName}`).waitFor();
    }));

  test("with the realtime socket refused, a URL typed and saved on one client arrives within one poll", () =>
    step(two, async () => {
      relay.blockSockets();
      await until(() => relay.openSockets() === 0, "the socket cut");
      const url = "https://api.example.test/orders?state=open";
      await treeButton(one.page, `GET ${currentName}`).click();
      await one.page.getByRole("textbox", { name: "URL", exact: true }).fill(url);
      await one.page.keyboard.press("Control+KeyS");
      await one.page.locator('[aria-label="unsaved changes"]').waitFor({ state: "detached" });
      const saved = Date.now();
      await until(async () => (await requestOn(two, request.id))?.url === url, "the saved URL on the second client", { waitMs: ONE_POLL_MS });
      const arrived = Date.now();
      assert.equal(relay.openSockets(), 0, "no socket was let through");
      assert.deepEqual(within(relay.socketData, saved, arrived), [], "nothing came down a socket");
      assert.ok(within(relay.requests, saved, arrived).some(isListing), "a poll fetched it");
    }));

  test("a restarted client is still signed in and keeps syncing", () =>
    step(two, async () => {
      await restartClient(two);
      await two.page.locator(".account-menu:not(.workspace-menu) > button[aria-label='Ada Lovelace']").waitFor({ timeout: 30000 });
      const user = await mustInvoke(two.server, "auth_user");
      assert.equal(user?.email, EMAIL);
      await expand(two.page, "Orders API");
      await expand(two.page, "Archive");
      await treeButton(two.page, `GET ${currentName}`).waitFor();
      // The restored session syncs: a change made on the other client arrives.
      const stored = await requestOn(one, request.id);
      await mustInvoke(one.server, "save_request", { request: { ...stored, name: "List all orders", updatedAt: new Date().toISOString() } });
      currentName = "List all orders";
      await until(async () => (await requestOn(two, request.id))?.name === currentName, "a change after the restart", { waitMs: ONE_POLL_MS });
      await treeButton(two.page, `GET ${currentName}`).waitFor();
    }));

  test("an edit made while cut off loses to a newer cloud edit, and the loser is told", () =>
    step(two, async () => {
      // The second client's network goes: its edit stays queued (the push after it fails).
      relay.failRequests(() => true);
      const local = await requestOn(two, request.id);
      await mustInvoke(two.server, "save_request", { request: { ...local, name: "Renamed offline", updatedAt: new Date().toISOString() } });
      await until(() => queuedRows(two).includes(request.id), "the cut-off edit queued");
      await until(() => relay.requests.some((r) => r.failed && r.path.startsWith("/rest/v1/requests?")), "the failed push");
      // The other client's edit comes later, so it is the newer one, and reaches the cloud.
      await new Promise((resolve) => setTimeout(resolve, 20));
      const remote = await requestOn(one, request.id);
      await mustInvoke(one.server, "save_request", { request: { ...remote, name: "Renamed in the cloud", updatedAt: new Date().toISOString() } });
      await until(() => !queuedRows(one).includes(request.id), "the newer edit pushed", { waitMs: ONE_POLL_MS });
      assert.equal((await requestOn(two, request.id)).name, "Renamed offline", "nothing arrived while cut off");

      // Back on the network, the next push meets the newer copy. (A poll's pull would also
      // replace the change, silently; re-listings keep failing until the push has run so
      // that the push round is what meets it.)
      relay.failRequests(isListing);
      await mustInvoke(two.server, "sync_schedule_push");
      await until(
        async () => (await noticesText(two.page)).includes("A newer cloud copy replaced a pending local change."),
        "the replaced-change notice",
        { waitMs: ONE_POLL_MS },
      );
      relay.failRequests(null);
      assert.equal((await requestOn(two, request.id)).name, "Renamed in the cloud");
      assert.ok(!queuedRows(two).includes(request.id), "the losing change left the queue");
      currentName = "Renamed in the cloud";
      await treeButton(two.page, `GET ${currentName}`).waitFor();
      // The cloud kept the winner: the first client never sees the loser.
      assert.equal((await requestOn(one, request.id)).name, "Renamed in the cloud");
    }));

  test("coming back online after an offline edit: the newer cloud copy wins", () =>
    step(two, async () => {
      // The page's own network events switch the engine (as the browser fires them).
      await networkEvent(two.page, "offline");
      const local = await requestOn(two, request.id);
      await mustInvoke(two.server, "save_request", { request: { ...local, name: "Renamed while offline", updatedAt: new Date().toISOString() } });
      await until(() => queuedRows(two).includes(request.id), "the offline edit queued");
      await new Promise((resolve) => setTimeout(resolve, 20));
      const remote = await requestOn(one, request.id);
      await mustInvoke(one.server, "save_request", { request: { ...remote, name: "Renamed in the cloud again", updatedAt: new Date().toISOString() } });
      await until(() => !queuedRows(one).includes(request.id), "the newer edit pushed", { waitMs: ONE_POLL_MS });
      assert.equal((await requestOn(two, request.id)).name, "Renamed while offline", "nothing pulled while offline");
      await networkEvent(two.page, "online");
      await until(async () => (await requestOn(two, request.id))?.name === "Renamed in the cloud again", "the newer copy on the second client", { waitMs: ONE_POLL_MS });
      assert.ok(!queuedRows(two).includes(request.id), "the older change left the queue");
      assert.equal((await requestOn(one, request.id)).name, "Renamed in the cloud again");
      currentName = "Renamed in the cloud again";
      await treeButton(two.page, `GET ${currentName}`).waitFor();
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
        request: { ...request, name: currentName },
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
      await treeButton(two.page, `GET ${currentName}`).click();
      await two.page.getByRole("textbox", { name: "URL", exact: true }).fill("https://api.example.test/orders?state=closed");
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
      const queued = queuedRows(one);
      assert.ok(queued.includes(request.id), `the offline edit is still queued: ${queued}`);
    }));
});
