// The cookie jar in Chromium against `zephra serve`: a login on a loopback server sets a session
// cookie, the next request carries it, and the cookies dialog (opened from the request editor)
// lists the jar by domain, edits a value that the next request then sends, deletes one cookie and
// then all of them.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { explainFailure, openServedPage, startServedBrowser, stopServedBrowser, until } from "./support/page_session.js";
import { seedRequestTabs } from "./support/seeded_tabs.js";
import { listenOnLoopback } from "./support/loopback_target.js";

const WAIT_MS = 15000;

// /login sets the session (and a preference cookie) and answers; /me answers 200 only with the
// session cookie. Every request's Cookie header is recorded.
async function startTarget() {
  const cookies = [];
  const listening = await listenOnLoopback((request, response) => {
    request.resume();
    request.on("end", () => {
      cookies.push(request.headers.cookie ?? "");
      if (request.url === "/login") {
        response.writeHead(200, {
          "Content-Type": "text/plain",
          "Set-Cookie": ["session=e2e-77; Path=/; HttpOnly; SameSite=Lax", "pref=blue; Path=/; Max-Age=3600"],
        });
        response.end("logged in");
        return;
      }
      const known = /(^|; )session=e2e-77(;|$)/.test(request.headers.cookie ?? "");
      response.writeHead(known ? 200 : 401, { "Content-Type": "text/plain" });
      response.end(known ? "hello ann" : "log in first");
    });
  });
  return { ...listening, cookies };
}

let target;
let server;
let browser;
let dataDir;
let page;
const problems = [];

before(async () => {
  target = await startTarget();
  ({ dataDir, server, browser } = await startServedBrowser("cookies-dialog"));
  await seedRequestTabs(server, [
    { name: "Login", method: "POST", url: `http://127.0.0.1:${target.port}/login` },
    { name: "Me", url: `http://127.0.0.1:${target.port}/me` },
  ]);
  ({ page } = await openServedPage(browser, server, { waitMs: WAIT_MS, problems }));
});

after(() => stopServedBrowser({ browser, server, dataDir }, target));

const step = (work) => explainFailure(page, problems, work);
const tab = (name) => page.getByRole("tablist", { name: "Open requests" }).getByRole("tab", { name: new RegExp(name) });
const dialog = () => page.getByRole("dialog", { name: "Cookies" });

// Sends the active tab; resolves with the Cookie header the loopback server received.
async function send() {
  const before = target.cookies.length;
  await page.getByRole("button", { name: /^Send/ }).click();
  await until(() => target.cookies.length > before, "the request to reach the loopback server");
  await page.getByRole("button", { name: /^Send/ }).waitFor();
  return target.cookies[target.cookies.length - 1];
}

async function cookieRows() {
  return dialog().locator("section.cookies-domain tbody tr").evaluateAll((rows) =>
    rows.map((tr) => [...tr.querySelectorAll("td")].slice(0, 2).map((td) => td.textContent).join("=")),
  );
}

describe("cookies", () => {
  test("a login's cookie is sent by the next request", () =>
    step(async () => {
      await tab("Login").click();
      assert.equal(await send(), "");
      await tab("Me").click();
      assert.equal(await send(), "session=e2e-77; pref=blue");
      await page.getByText("hello ann").first().waitFor();
    }));

  test("the dialog lists, edits and deletes the jar's cookies", () =>
    step(async () => {
      await page.getByRole("button", { name: "Cookies", exact: true }).click();
      await dialog().getByRole("region", { name: "Cookies of 127.0.0.1" }).waitFor();
      await until(async () => (await cookieRows()).length === 2, "both cookies listed");
      assert.deepEqual(await cookieRows(), ["pref=blue", "session=e2e-77"]);
      assert.match(await dialog().getByRole("row", { name: "Cookie session" }).textContent(), /HttpOnly · SameSite=Lax/);

      await dialog().getByRole("button", { name: "Edit cookie session" }).click();
      const form = dialog().getByRole("form", { name: "Edit cookie session" });
      await form.getByLabel("Value").fill("changed");
      await form.getByRole("button", { name: "Save cookie" }).click();
      await until(async () => (await cookieRows()).includes("session=changed"), "the edited value listed");

      await dialog().getByRole("button", { name: "Delete cookie pref" }).click();
      await until(async () => (await cookieRows()).length === 1, "the deleted cookie gone");
      await dialog().getByRole("button", { name: "Close" }).last().click();
      await dialog().waitFor({ state: "detached" });

      // The edited value is what goes out, and the server no longer knows the session.
      assert.equal(await send(), "session=changed");
      await page.getByText("log in first").first().waitFor();

      await page.getByRole("button", { name: "Cookies", exact: true }).click();
      await dialog().getByRole("button", { name: "Delete all", exact: true }).click();
      await dialog().getByRole("button", { name: "Delete 1 cookie" }).click();
      await dialog().getByText("No cookies yet.").waitFor();
      await page.keyboard.press("Escape");
      await dialog().waitFor({ state: "detached" });
      assert.equal(await send(), "");
      assert.deepEqual(problems, []);
    }));
});
