// The variables panel against the real core: an environment made and filled (a secret among its
// rows), kept across a reload with the secret masked and out of the database, a taken name
// refused, a creation cancelled, KEY=value lines pasted in both modes, collection variables and
// globals saved, all three used by a send to a loopback server, and a delete that asks first.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { listenOnLoopback } from "./support/loopback_target.js";
import { openServedPage, startServedBrowser, stopServedBrowser, until } from "./support/page_session.js";
import { mustInvoke } from "./support/zephra_serve.js";

// Answers every request with 200 and remembers the paths it was asked for.
async function startTarget() {
  const paths = [];
  const listening = await listenOnLoopback((request, response) => {
    paths.push(request.url);
    response.writeHead(200, { "Content-Type": "text/plain" });
    response.end("ok");
  });
  return { ...listening, paths };
}

let dataDir;
let target;
let server;
let browser;

before(async () => {
  target = await startTarget();
  ({ dataDir, server, browser } = await startServedBrowser("variables"));
});

after(() => stopServedBrowser({ browser, server, dataDir }, target));

const openPage = () => openServedPage(browser, server);

const snapshot = () => mustInvoke(server, "load_snapshot", {});
const rowsOf = (rows) => rows.map((r) => [r.key, r.value, r.secret, r.enabled]);
const notices = (page) => page.getByRole("status", { name: "Notifications" });

// A paste the way the browser delivers one, into the focused field.
async function pasteInto(locator, text) {
  await locator.focus();
  await locator.evaluate((element, pasted) => {
    const data = new DataTransfer();
    data.setData("text/plain", pasted);
    element.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, text);
}

function panel(page) {
  const environment = page.getByRole("region", { name: "Environment", exact: true });
  const row = (scope, key) => scope.getByRole("group", { name: key ? `Variable ${key}` : "New variable", exact: true });
  return {
    environment,
    collection: page.getByRole("region", { name: "Collection variables" }),
    globals: page.getByRole("region", { name: "Globals" }),
    row,
    // Types a new variable into the list's blank row.
    async add(scope, key, value) {
      await row(scope, null).getByRole("textbox", { name: "Variable name" }).fill(key);
      // The row is named after the key as kept: braces typed are dropped.
      await row(scope, key.replace(/[{}]/g, "")).getByRole("textbox", { name: "Variable value" }).fill(value);
    },
  };
}

describe("the variables panel", () => {
  test("create, persist, refuse a taken name, paste, send, delete", async () => {
    let { page, problems } = await openPage();

    // A collection with a request, and the panel.
    await page.getByRole("button", { name: "New collection / import" }).click();
    await page.getByRole("menuitem", { name: "Create Collection" }).click();
    const collectionName = page.getByRole("textbox", { name: "Collection name" });
    await collectionName.fill("Vars");
    await collectionName.press("Enter");
    await page.getByRole("button", { name: "Vars", exact: true }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Add request" }).click();
    await page.getByRole("tab", { selected: true }).waitFor();
    await page.getByRole("button", { name: "Environment variables" }).click();
    let p = panel(page);

    // A new environment, renamed, with a plain and a secret variable (braces typed are dropped).
    await p.environment.getByRole("button", { name: "New environment" }).click();
    await p.environment.getByRole("textbox", { name: "Environment name" }).fill("Local");
    await p.add(p.environment, "{{host}}", `127.0.0.1:${target.port}`);
    await p.add(p.environment, "token", "s3cret-value");
    await p.row(p.environment, "token").getByRole("button", { name: "Secret" }).click();
    assert.equal(await p.row(p.environment, "token").getByRole("textbox", { name: "Variable value" }).getAttribute("type"), "password");
    await p.environment.getByRole("button", { name: "Done" }).click();

    const stored = await until(async () => {
      const environments = (await snapshot()).environments;
      const local = environments.find((e) => e.name === "Local");
      return local?.variables.length === 2 && local.variables[1].secret ? local : null;
    }, "the environment to be saved");
    // The database holds the secret blank; the keychain holds its value.
    assert.deepEqual(rowsOf(stored.variables), [
      ["host", `127.0.0.1:${target.port}`, false, true],
      ["token", "", true, true],
    ]);
    assert.equal(stored.isActive, true);
    const fromKeychain = await mustInvoke(server, "load_secret_values", { scope: "env", ownerId: stored.id, variables: stored.variables });
    assert.equal(fromKeychain[1].value, "s3cret-value");

    // Collection variables and globals.
    await p.add(p.collection, "cvar", "c1");
    await p.add(p.globals, "gvar", "g1");
    await until(async () => {
      const data = await snapshot();
      const vars = data.collections.find((c) => c.name === "Vars");
      return vars?.variables.some((r) => r.key === "cvar" && r.value === "c1") && data.globals.some((r) => r.key === "gvar" && r.value === "g1");
    }, "collection variables and globals to be saved");

    // Reload: all back, the secret masked until shown.
    await page.close();
    ({ page, problems } = await openPage());
    await page.getByRole("button", { name: "Environment variables" }).click();
    p = panel(page);
    assert.equal(await p.environment.getByRole("textbox", { name: "Environment name" }).inputValue(), "Local");
    const secretValue = p.row(p.environment, "token").getByRole("textbox", { name: "Variable value" });
    assert.equal(await secretValue.getAttribute("type"), "password");
    await p.row(p.environment, "token").getByRole("button", { name: "Show value" }).click();
    assert.equal(await secretValue.getAttribute("type"), "text");
    assert.equal(await secretValue.inputValue(), "s3cret-value");
    assert.equal(await p.row(p.collection, "cvar").getByRole("textbox", { name: "Variable value" }).inputValue(), "c1");
    assert.equal(await p.row(p.globals, "gvar").getByRole("textbox", { name: "Variable value" }).inputValue(), "g1");

    // A second environment may not take the name "local"; cancelling its creation deletes it.
    await p.environment.getByRole("button", { name: "New environment" }).click();
    await p.environment.getByRole("button", { name: "Cancel" }).waitFor();
    await p.environment.getByRole("textbox", { name: "Environment name" }).fill(" local");
    await p.environment.getByText("An environment named “local” already exists").waitFor();
    // The refused name must NOT be saved: a bounded 900 ms (past the panel's 450 ms autosave
    // pause) for a wrong save to land, since an absence has no condition to wait for.
    await page.waitForTimeout(900);
    const names = async () => (await snapshot()).environments.map((e) => e.name).sort();
    assert.deepEqual(await names(), ["Local", "New environment"]);
    await p.environment.getByRole("button", { name: "Cancel" }).click();
    await until(async () => (await names()).length === 1, "the cancelled environment to be deleted");
    assert.deepEqual(await names(), ["Local"]);

    // Local again as the active one.
    await page.getByRole("button", { name: /^Environment: / }).click();
    await page.getByRole("option", { name: "Local" }).click();
    await until(async () => (await p.environment.getByRole("textbox", { name: "Environment name" }).inputValue()) === "Local", "Local in the panel");

    // Pasted lines, merged: host updated in place, API_KEY added as a secret, token kept.
    const hostId = stored.variables[0].id;
    await pasteInto(
      p.row(p.environment, null).getByRole("textbox", { name: "Variable name" }),
      `# local set-up\nHOST=127.0.0.1:${target.port}\nexport API_KEY="abc"\nnot a variable\n`,
    );
    const dialog = page.getByRole("dialog", { name: "Paste environment variables" });
    await dialog.waitFor();
    await dialog.getByText("Skipped 1 line that weren’t KEY=value.").waitFor();
    assert.match(await dialog.getByRole("table", { name: "Variables to import" }).innerText(), /API_KEY\s+••••••••\s+secret/);
    assert.equal(await dialog.getByRole("radio", { name: "Update matching keys" }).isChecked(), true);
    await dialog.getByRole("button", { name: "Import" }).click();
    await notices(page).getByText("Updated “Local” with 2 variables").waitFor();
    await dialog.waitFor({ state: "detached" });
    const merged = (await snapshot()).environments.find((e) => e.name === "Local");
    assert.deepEqual(rowsOf(merged.variables), [
      ["HOST", `127.0.0.1:${target.port}`, false, true],
      ["token", "", true, true],
      ["API_KEY", "", true, true],
    ]);
    assert.equal(merged.variables[0].id, hostId);
    await p.row(p.environment, "API_KEY").waitFor();

    // A send resolves the environment (its secret too), the collection and the globals.
    await page.getByRole("textbox", { name: "URL" }).fill("http://{{HOST}}/echo?t={{token}}&c={{cvar}}&g={{gvar}}");
    await page.getByRole("button", { name: "Send" }).click();
    await page.getByRole("status", { name: "Response status" }).waitFor();
    assert.deepEqual(target.paths, ["/echo?t=s3cret-value&c=c1&g=g1"]);

    // Replace: only the pasted rows remain.
    await p.environment.getByRole("button", { name: "Paste environment variables" }).click();
    await dialog.getByRole("textbox", { name: "Pasted variables" }).fill("ONLY: 1");
    await dialog.getByRole("table", { name: "Variables to import" }).getByText("ONLY").waitFor();
    await dialog.getByRole("radio", { name: "Replace all variables" }).check();
    await dialog.getByRole("button", { name: "Import" }).click();
    await notices(page).getByText("Updated “Local” with 1 variable", { exact: true }).waitFor();
    const replaced = (await snapshot()).environments.find((e) => e.name === "Local");
    assert.deepEqual(rowsOf(replaced.variables), [["ONLY", "1", false, true]]);
    await p.row(p.environment, "ONLY").waitFor();
    assert.equal(await p.row(p.environment, "HOST").count(), 0);

    // Deleting asks first; Cancel keeps it, Delete removes it.
    await p.environment.getByRole("button", { name: "Delete environment" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete environment?" });
    assert.match(await confirm.innerText(), /Delete Local\? Variables in this environment will be removed\. Collections and requests are not affected\./);
    await confirm.getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(await names(), ["Local"]);
    await p.environment.getByRole("button", { name: "Delete environment" }).click();
    await confirm.getByRole("button", { name: "Delete" }).click();
    await notices(page).getByText("Deleted environment “Local”").waitFor();
    assert.deepEqual(await names(), []);
    await p.environment.getByText("No environment").waitFor();

    assert.deepEqual(problems, []);
    await page.close();
  });
});
