// The code snippet panel against `zephra serve`: the open request as a program for the chosen
// target, regenerated while the draft is edited, its settings changed and kept across a
// reload, and the copy button putting the plain text on the clipboard.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startServedBrowser, stopServedBrowser, until, waitForHydration, watchProblems } from "./support/page_session.js";
import { invokeCommand, mustInvoke } from "./support/zephra_serve.js";

const WAIT_MS = 15000;

const COLLECTION = {
  info: { name: "Snippets" },
  item: [
    {
      name: "Create order",
      request: {
        method: "POST",
        url: "https://api.example.com/orders",
        header: [{ key: "X-Trace", value: "abc" }],
        body: { mode: "raw", raw: '{"item":"tea"}\n\n', options: { raw: { language: "json" } } },
      },
    },
  ],
};

let dataDir;
let server;
let browser;

before(async () => {
  ({ dataDir, server, browser } = await startServedBrowser("code-panel", { clipboard: true }));
  await mustInvoke(server, "import_postman", { text: JSON.stringify(COLLECTION) });
});

after(() => stopServedBrowser({ browser, server, dataDir }));

async function openPanel(page) {
  const problems = watchProblems(page);
  page.setDefaultTimeout(WAIT_MS);
  await waitForHydration(page);
  const request = page.getByRole("button", { name: "POST Create order", exact: true });
  if (!(await request.isVisible())) {
    await page.getByRole("button", { name: "Snippets", exact: true }).click();
  }
  await request.click();
  await page.getByRole("tab", { name: /Create order/, selected: true }).waitFor();
  const code = page.getByRole("tab", { name: "Code snippet" });
  if (!(await code.isVisible())) {
    await page.getByRole("button", { name: "Environment variables" }).click();
  }
  await code.click();
  const panel = page.getByRole("region", { name: "Code snippet" });
  await panel.waitFor();
  return { panel, problems };
}

// The snippet as the lines show it (line numbers aside), the empty-line space turned back.
async function shownText(panel) {
  const lines = await panel.locator(".code-text").allTextContents();
  return lines.map((line) => (line === "\u00a0" ? "" : line)).join("\n");
}

async function waitForText(panel, check, what) {
  let text = "";
  const shown = async () => {
    text = await shownText(panel);
    return check(text) ? { text } : null;
  };
  return (await until(shown, what, { waitMs: WAIT_MS, detail: () => `; shown:\n${text}` })).text;
}

describe("the code snippet panel", () => {
  test("targets, live draft, settings kept across a reload, copy", async () => {
    const page = await browser.context.newPage();
    await page.goto(server.url);
    let { panel, problems } = await openPanel(page);

    // The default target, then the selector's order and a switch to cURL.
    const selector = panel.getByRole("combobox", { name: "Snippet language" });
    await waitForText(panel, (t) => t.startsWith("const response = await fetch("), "the Fetch snippet");
    assert.equal(await selector.inputValue(), "javascript-fetch");
    const options = await selector.locator("option").evaluateAll((list) => list.map((o) => o.value));
    assert.equal(options.length, 35);
    assert.deepEqual(options.slice(0, 4), ["csharp-httpclient", "csharp-restsharp", "curl", "dart-dio"]);
    assert.deepEqual(await selector.locator("optgroup").evaluateAll((list) => list.slice(0, 3).map((g) => g.label)), ["C#", "cURL", "Dart"]);

    await selector.selectOption("curl");
    let text = await waitForText(panel, (t) => t.startsWith("curl"), "the cURL snippet");
    assert.equal(
      text,
      ["curl \\", "  --request \\", "  POST \\", "  --url \\", "  'https://api.example.com/orders' \\", "  --header \\", "  'X-Trace: abc' \\", "  --data \\", "  '{\"item\":\"tea\"}' \\", "  --location"].join("\n"),
    );
    // Colouring comes from the core as escaped markup.
    assert.equal(await panel.locator(".code-line").first().locator(".code-ln").innerText(), "1");

    // Editing the draft regenerates the snippet.
    await page.getByRole("textbox", { name: "URL" }).fill("https://api.example.com/orders/7");
    await waitForText(panel, (t) => t.includes("https://api.example.com/orders/7"), "the edited URL");

    // Settings: untrimmed body keeps its newlines; a timeout adds --max-time.
    await panel.getByRole("button", { name: "Code settings" }).click();
    const settings = panel.getByRole("dialog", { name: "Settings for curl - curl" });
    await settings.waitFor();
    await settings.getByRole("switch", { name: "Trim request body fields" }).click();
    await settings.getByLabel("Set request timeout").fill("2600");
    text = await waitForText(panel, (t) => t.includes("--max-time"), "the timeout");
    assert.match(text, /--data \\\n {2}'\{"item":"tea"\}\n\n' \\/);
    assert.match(text, /--max-time \\\n {2}3$/);
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });

    // Another target keeps its own settings: Fetch with four-space indentation.
    await selector.selectOption("javascript-fetch");
    await panel.getByRole("button", { name: "Code settings" }).click();
    const fetchSettings = panel.getByRole("dialog", { name: "Settings for javascript - fetch" });
    assert.equal(await fetchSettings.getByRole("switch", { name: "Trim request body fields" }).getAttribute("aria-checked"), "true");
    const indent = fetchSettings.getByLabel("Set indentation count");
    await indent.fill("4");
    // Whole: the new text, not a frame where the previous snippet's last lines are still shown.
    text = await waitForText(
      panel,
      (t) => t.includes('\n        "X-Trace": "abc"') && t.endsWith("console.log(data);") && !t.includes("--max-time"),
      "eight-space header lines",
    );
    await fetchSettings.getByRole("button", { name: "Close settings" }).click();

    // Copy: the plain text, and the button says so for a moment.
    const copy = panel.getByRole("button", { name: "Copy snippet" });
    await copy.click();
    await page.waitForFunction(() => document.querySelector('[aria-label="Copy snippet"]')?.getAttribute("title") === "Copied");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);
    assert.deepEqual(problems, []);

    // After a reload the target and both targets' settings are still there.
    await page.reload();
    ({ panel, problems } = await openPanel(page));
    await waitForText(panel, (t) => t.includes('\n        "X-Trace": "abc"'), "the stored indentation");
    assert.equal(await panel.getByRole("combobox", { name: "Snippet language" }).inputValue(), "javascript-fetch");
    await panel.getByRole("combobox", { name: "Snippet language" }).selectOption("curl");
    await waitForText(panel, (t) => /--max-time \\\n {2}3$/.test(t), "the stored cURL settings");
    const stored = await invokeCommand(server, "snippet_preferences", { target: "curl" });
    assert.deepEqual(stored.result.settings, { indentCount: 2, indentType: "Space", requestTimeout: 2600, trimRequestBody: false, includeBoilerplate: false, followRedirect: true });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
