import { act } from "react";
import { describe, expect, it } from "vitest";
import type { AppState } from "../../state/app_state";
import type { Store } from "../../state/store";
import { fakeCore, makeResponse, settle, storeWith, type FakeCore } from "../../state/test_utils";
import { rootPerTest } from "../test_render";
import { ResponseView } from "./ResponseView";

const screen = rootPerTest();

const TAB = "tab-1";

function render(core: FakeCore, state: Partial<AppState>): Store {
  const store = storeWith(core, { activeTabId: TAB, ...state });
  screen.render(store, <ResponseView />);
  return store;
}

const text = () => screen.container.textContent ?? "";
const body = () => screen.container.querySelector('[aria-label="Response body"]')?.textContent;
const button = (name: string | RegExp) => {
  const found = [...screen.container.querySelectorAll("button")].find((b) => {
    const label = b.getAttribute("aria-label") ?? b.textContent?.trim() ?? "";
    return typeof name === "string" ? label === name : name.test(label);
  });
  if (!found) throw new Error(`no button ${name}`);
  return found;
};

async function click(element: HTMLElement) {
  await act(async () => {
    element.click();
    await settle();
  });
}

describe("the response view", () => {
  it("shows status, time and size, and switches between the panes", async () => {
    const response = makeResponse({
      status: 404,
      statusText: "Not Found",
      latencyMs: 1234,
      totalMs: 2010,
      bodyBytes: 2048,
      body: '{"a":1}',
      headers: [["content-type", "application/json"], ["x-id", "7"]],
    });
    const store = render(fakeCore(), { responses: { [TAB]: response } });
    const status = screen.container.querySelector('[aria-label="Response status"]')!;
    expect(status.textContent).toBe("404 Not Found");
    expect(status.className).toContain("status-4xx");
    expect(screen.container.querySelector('[aria-label="Response time"]')?.textContent).toBe("1.23 s to first byte · 2.01 s total");
    expect(screen.container.querySelector('[aria-label="Response size"]')?.textContent).toBe("2.0 KB");
    expect(body()).toBe('{\n  "a": 1\n}');

    await click(button("Raw"));
    expect(store.getState().responsePane).toBe("raw");
    expect(body()).toBe('{\n  "a": 1\n}');
    expect(button("Raw").getAttribute("aria-pressed")).toBe("true");

    await click(button("Headers"));
    expect(screen.container.querySelector('[aria-label="Content headers"]')?.textContent).toContain("application/json");
    expect(screen.container.querySelector('[aria-label="Other headers"]')?.textContent).toContain("x-id");
    expect(body()).toBeUndefined();

    await click(button("Test results"));
    expect(text()).toContain("No tests ran");
    await click(button("Open post-response script"));
    expect(store.getState().editorTab).toBe("scripts");
    expect(store.getState().scriptTab).toBe("post-response");
  });

  it("shows the empty state, the sending state with disabled controls, and error cards", () => {
    render(fakeCore(), {});
    expect(text()).toContain("The response status, body and headers will appear here");
    expect(text()).toMatch(/Click Send or press (⌘↵|Ctrl\+↵) to send the request/);

    render(fakeCore(), { sending: { [TAB]: true }, sendStartedAt: { [TAB]: Date.now() } });
    expect(text()).toContain("Working…");
    expect(text()).toMatch(/\d+\.\d s/);
    expect(button("Pretty").disabled).toBe(true);
    expect(button("Save to file").disabled).toBe(true);

    render(fakeCore(), { sendError: { [TAB]: "Unresolved variables: host" }, sendErrorCode: { [TAB]: "unresolved" } });
    const card = screen.container.querySelector('[role="alert"]')!;
    expect(card.textContent).toBe("Some variables have no valuehostAdd them to the active environment or the collection, then send again.");
  });

  it.each([
    ["Pre-request script error: x is not defined", "pre_script", "The pre-request script failed", "x is not defined"],
    ["Unresolved variables: a, b", "unresolved", "Some variables have no value", "a, b"],
    ["No access to shared secret", "secret_denied", "The request couldn't be sent", "No access to shared secret"],
    ["Connection refused (127.0.0.1:9)", "failed", "The request couldn't be sent", "Connection refused (127.0.0.1:9)"],
  ])("an error card for %s (%s)", (error, code, title, detail) => {
    render(fakeCore(), { sendError: { [TAB]: error }, sendErrorCode: { [TAB]: code } });
    expect(screen.container.querySelector(".response-error-card .title")?.textContent).toBe(title);
    expect(screen.container.querySelector(".response-error-card .detail")?.textContent).toBe(detail);
  });

  it("keeps the previous response under a visible line after a cancelled send", () => {
    render(fakeCore(), { responses: { [TAB]: makeResponse() }, sendCancelled: { [TAB]: true } });
    expect(screen.container.querySelector(".response-cancelled")?.textContent).toBe("Request cancelled");
    expect(body()).toBe('{\n  "ok": true\n}');

    render(fakeCore(), { responses: { [TAB]: makeResponse() } });
    expect(screen.container.querySelector(".response-cancelled")).toBeNull();
  });

  it("shows a failed post-response script under a received body", () => {
    render(fakeCore(), {
      responses: { [TAB]: makeResponse() },
      sendError: { [TAB]: "Post-response script error: boom" },
      sendErrorCode: { [TAB]: "post_script" },
    });
    expect(body()).toBe('{\n  "ok": true\n}');
    expect(screen.container.querySelector('[role="alert"]')?.textContent).toBe(
      "The post-response script failed: boom — Fix the script in the Scripts tab, then send again.",
    );
  });

  it("switches to the test results once per new failing set, and lets the user leave", async () => {
    const failing = [
      { name: "ok", passed: true },
      { name: "has id", passed: false, error: "Expected id" },
    ];
    const store = render(fakeCore(), { responses: { [TAB]: makeResponse() }, responseScriptTests: { [TAB]: failing } });
    expect(store.getState().responsePane).toBe("tests");
    expect(screen.container.querySelector(".response-tests-summary")?.textContent).toBe("1/2 passed · 1 failed");
    expect(text()).toContain(" has id — Expected id");
    expect(screen.container.querySelector("li.failed svg")?.getAttribute("data-icon")).toBe("cross");
    // The mark is the only sign of the outcome, so a screen reader must hear it.
    const marks = [...screen.container.querySelectorAll(".test-results li svg")].map((svg) => [svg.getAttribute("role"), svg.getAttribute("aria-label")]);
    expect(marks).toEqual([
      ["img", "Passed"],
      ["img", "Failed"],
    ]);
    expect(button(/^Test results/).textContent).toBe("Test results1 failed");

    await click(button("Pretty"));
    // The same results again (a new array): no second switch.
    act(() => store.setState((s) => ({ responseScriptTests: { ...s.responseScriptTests, [TAB]: failing.map((t) => ({ ...t })) } })));
    expect(store.getState().responsePane).toBe("pretty");

    // Different outcomes switch again; passing results never do.
    act(() => store.setState({ responsePane: "raw", responseScriptTests: { [TAB]: [{ name: "ok", passed: true }] } }));
    expect(store.getState().responsePane).toBe("raw");
    expect(button(/^Test results/).textContent).toBe("Test results1 passed");
    act(() => store.setState({ responseScriptTests: { [TAB]: [{ name: "ok", passed: false, error: "no" }] } }));
    expect(store.getState().responsePane).toBe("tests");
  });

  it("shows the scripts' console lines in printed order, with their level", async () => {
    const store = render(fakeCore(), { responses: { [TAB]: makeResponse() } });
    await click(button(/^Console/));
    expect(text()).toContain("No console output");
    act(() =>
      store.setState({
        responseConsole: {
          [TAB]: [
            { level: "log", text: "pre: token set" },
            { level: "warn", text: "slow answer" },
            { level: "error", text: '{"code":500}' },
          ],
        },
      }),
    );
    expect(button(/^Console/).textContent).toBe("Console3");
    const lines = [...screen.container.querySelectorAll(".console-line")].map((li) => [li.getAttribute("data-level"), li.querySelector("pre")?.textContent]);
    expect(lines).toEqual([
      ["log", "pre: token set"],
      ["warn", "slow answer"],
      ["error", '{"code":500}'],
    ]);
  });

  it("caps big whole bodies and offers to expand truncated ones", async () => {
    const big = "x".repeat(300_000);
    render(fakeCore(), { responses: { [TAB]: makeResponse({ body: big, bodyBytes: 3 * 1048576, contentType: "text/plain" }) } });
    expect(body()).toHaveLength(200_000);

    const store = render(fakeCore(), {
      responses: { [TAB]: makeResponse({ body: "head", bodyBytes: 5 * 1048576, bodyTruncated: true, bodySpillPath: "/spill/1" }) },
    });
    expect(body()).toBe("head");
    await click(button("Response is 5.0 MB. Showing a truncated view — show full response"));
    expect(store.getState().showFullResponse[TAB]).toBe(true);
  });

  it("shows a large spill file's two ends read by range, and a small one whole", async () => {
    const core = fakeCore({
      read_response_spill_range: (a) => ({ body: a.byteOffset === 0 ? "[1," : "2]", bodyEncoding: "utf8" }),
      read_response_spill: () => ({ body: '{"whole":true}', bodyEncoding: "utf8" }),
    });
    const big = makeResponse({ body: "[1", bodyBytes: 3_000_000, bodyTruncated: true, bodySpillPath: "/spill/big" });
    render(core, { responses: { [TAB]: big }, showFullResponse: { [TAB]: true } });
    expect(text()).toContain("Preparing 2.9 MB response view…");
    expect(text()).toContain("Reading from saved response…");
    await act(settle);
    expect(text()).toContain("Full response (2.9 MB) — viewer shows the start and end only. Copy and Save include the entire file.");
    expect(body()).toBe("[1,\n… 2.6 MB not shown in the viewer (Copy and Save include the entire file) …\n2]");
    // Raw bytes, three more than each end, so a character cut at an edge is put back together.
    expect(core.callsOf("read_response_spill_range")).toEqual([
      { spillPath: "/spill/big", byteOffset: 0, byteLength: 120_003, contentType: "application/octet-stream" },
      { spillPath: "/spill/big", byteOffset: 2_880_000, byteLength: 120_003, contentType: "application/octet-stream" },
    ]);
    await click(button("Preview"));
    expect(text()).toContain("Preview is not available for very large responses. Use Pretty or Raw, or Copy / Save for the full file.");
    expect(screen.container.querySelector('[aria-label="Browse the saved response"]')).toBeNull();

    const small = makeResponse({ body: "{", bodyBytes: 400_000, bodyTruncated: true, bodySpillPath: "/spill/small" });
    render(core, { responses: { [TAB]: small }, showFullResponse: { [TAB]: true }, responsePane: "pretty" });
    await act(settle);
    expect(body()).toBe('{\n  "whole": true\n}');
    expect(screen.container.querySelector('[aria-label="Browse the saved response"]')).toBeNull();
  });

  it("pages through a large spill file and back to its two ends", async () => {
    // Each range answers with its own offset, so what is shown tells which range was read.
    const core = fakeCore({ read_response_spill_range: (a) => ({ body: `@${a.byteOffset}`, bodyEncoding: "utf8" }) });
    const response = makeResponse({ body: "@", bodyBytes: 500_000, bodyTruncated: true, bodySpillPath: "/spill/p" });
    render(core, { responses: { [TAB]: { ...response, bodyBytes: 600_000 } }, showFullResponse: { [TAB]: true }, responsePane: "raw" });
    await act(settle);
    const part = () => screen.container.querySelector('[aria-label="Shown part"]')?.textContent;
    const omitted = (size: string) => `… ${size} not shown in the viewer (Copy and Save include the entire file) …`;
    expect(part()).toBe("Start and end");
    expect(button("Start and end").disabled).toBe(true);

    const steps: [string, string, string, string][] = [
      ["Next part", "Part 2 of 5", `${omitted("117.2 KB")}\n@120000\n${omitted("351.6 KB")}`, "part 2 of 5"],
      ["Next part", "Part 3 of 5", `${omitted("234.4 KB")}\n@240000\n${omitted("234.4 KB")}`, "part 3 of 5"],
      ["Start and end", "Start and end", `@0\n${omitted("351.6 KB")}\n@480000`, "the start and end only"],
      ["Previous part", "Part 4 of 5", `${omitted("351.6 KB")}\n@360000\n${omitted("117.2 KB")}`, "part 4 of 5"],
      ["Next part", "Part 5 of 5", `${omitted("468.8 KB")}\n@480000`, "part 5 of 5"],
    ];
    for (const [press, shown, expected, banner] of steps) {
      await click(button(press));
      expect(part()).toBe(shown);
      expect(body()).toBe(expected);
      expect(text()).toContain(`Full response (585.9 KB) — viewer shows ${banner}`);
    }
    expect(button("Next part").disabled).toBe(true);
    await click(button("Previous part"));
    expect(part()).toBe("Part 4 of 5");
  });

  it("falls back to the in-memory preview when the spill cannot be read", async () => {
    const core = fakeCore({
      read_response_spill: () => {
        throw "spill file not found";
      },
    });
    const response = makeResponse({ body: '{"par', bodyBytes: 100_000, bodyTruncated: true, bodySpillPath: "/spill/gone" });
    render(core, { responses: { [TAB]: response }, showFullResponse: { [TAB]: true } });
    await act(settle);
    expect(body()).toBe('{"par');
  });

  it("previews images from Base64, and not while truncated", () => {
    const png = makeResponse({ contentType: "image/png", body: "iVBORw0KGgo=", bodyEncoding: "base64", bodyBytes: 8 });
    render(fakeCore(), { responses: { [TAB]: png }, responsePane: "preview" });
    expect(screen.container.querySelector("img")?.getAttribute("src")).toBe("data:image/png;base64,iVBORw0KGgo=");

    const svg = makeResponse({ contentType: "image/svg+xml", body: "<svg/>", bodyBytes: 6 });
    render(fakeCore(), { responses: { [TAB]: svg }, responsePane: "preview" });
    expect(screen.container.querySelector("img")?.getAttribute("src")).toBe(`data:image/svg+xml;base64,${btoa("<svg/>")}`);

    render(fakeCore(), { responses: { [TAB]: { ...png, bodyTruncated: true } }, responsePane: "preview" });
    expect(screen.container.querySelector("img")).toBeNull();
    expect(text()).toContain("Image preview is available after you load the full response.");
  });

  it("previews HTML in a sandboxed frame with the theme's colour scheme", () => {
    const html = makeResponse({ contentType: "text/html", body: "<html><head></head><body>Hi</body></html>" });
    render(fakeCore(), { responses: { [TAB]: html }, responsePane: "preview", theme: "light" });
    const frame = screen.container.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.getAttribute("srcdoc")).toBe('<html><head><meta name="color-scheme" content="light"></head><body>Hi</body></html>');
    expect(frame.style.colorScheme).toBe("light");
  });

  it("shows the size notice for long bodies and no headers text", () => {
    const long = "y".repeat(600_000);
    render(fakeCore(), { responses: { [TAB]: makeResponse({ body: long, bodyBytes: 600_000, contentType: "text/plain", headers: [] }) } });
    expect(text()).toContain("Syntax highlighting and pretty-print are off for this size. Copy and Save include the full body.");
    screen.clear();
    render(fakeCore(), { responses: { [TAB]: makeResponse({ headers: [] }) }, responsePane: "headers" });
    expect(text()).toContain("No response headers");
  });

  it("copies the whole spill file, and reports a failed copy", async () => {
    const core = fakeCore({ read_response_spill: () => ({ body: "ENTIRE", bodyEncoding: "utf8" }) });
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void written.push(t) } });
    render(core, { responses: { [TAB]: makeResponse({ body: "part", bodyBytes: 9_000_000, bodyTruncated: true, bodySpillPath: "/spill/c" }) } });
    await click(button("Copy response"));
    expect(written).toEqual(["ENTIRE"]);
    expect(button("Copied")).toBeDefined();

    Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
    screen.clear();
    const store = render(fakeCore(), { responses: { [TAB]: makeResponse() } });
    await click(button("Copy response"));
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([["danger", "Could not copy response"]]);

    render(fakeCore(), { responses: { [TAB]: makeResponse({ body: "", bodyBytes: 0 }) } });
    expect(button("No response body to copy").disabled).toBe(true);
  });

  it.each([
    // children, starts open, the paging buttons offered one after the other
    [0, true, []],
    [64, true, []],
    [65, false, []],
    [200, false, []],
    [201, false, ["Show 1 more (1 hidden)"]],
    [450, false, ["Show 200 more (250 hidden)", "Show 50 more (50 hidden)"]],
    [1000, false, ["Show 200 more (800 hidden)", "Show 200 more (600 hidden)", "Show 200 more (400 hidden)", "Show 200 more (200 hidden)"]],
  ])("a JSON tree of an array of %i: open at first %s, paged by %j", async (count, open, labels) => {
    const items = Array.from({ length: count }, (_, i) => i);
    render(fakeCore(), { responses: { [TAB]: makeResponse({ body: JSON.stringify(items) }) }, responsePane: "preview" });
    const tree = screen.container.querySelector('[aria-label="JSON tree"]')!;
    const shown = () => tree.querySelectorAll('[role="group"] > [role="treeitem"]').length;
    const more = () => [...tree.querySelectorAll("button")].filter((b) => b.textContent?.startsWith("Show "));
    expect(tree.firstElementChild?.getAttribute("aria-expanded")).toBe(String(open));
    if (!open) {
      expect(tree.textContent).toBe(`[${count}]`);
      await click(button("Expand root"));
    }
    expect(shown()).toBe(Math.min(count, 200));
    const offered: string[] = [];
    for (let page = more(); page.length > 0; page = more()) {
      offered.push(page[0].textContent!);
      await click(page[0]);
    }
    expect(offered).toEqual(labels);
    expect(shown()).toBe(count);
    // Index keys are styled apart from object keys.
    expect(tree.querySelectorAll(".json-index")).toHaveLength(count);
    expect(tree.querySelectorAll(".json-key")).toHaveLength(0);
  });

  it("shows small objects expanded two levels deep with quoted, cut and literal leaves", () => {
    const long = "z".repeat(300);
    const value = { a: { b: { c: 1 } }, s: "hi", n: null, t: true, long };
    render(fakeCore(), { responses: { [TAB]: makeResponse({ body: JSON.stringify(value) }) }, responsePane: "preview" });
    const tree = screen.container.querySelector('[aria-label="JSON tree"]')!;
    expect(tree.textContent).toContain('{5}a: {1}b: {1}s: "hi"n: nullt: true');
    const cut = [...tree.querySelectorAll(".json-string")].find((e) => e.getAttribute("title") === long)!;
    expect(cut.textContent).toBe(`"${"z".repeat(236)}…"`);
  });

  it("finds in the whole of a spilled body through the core and pages to each match", async () => {
    // Pages answer with their offset and hold the needle where the core said it is.
    const core = fakeCore({
      find_in_response_spill: () => ({ total: 3, offsets: [10, 250_100, 250_200] }),
      read_response_spill_range: (a) => ({ body: `@${a.byteOffset} needle`, bodyEncoding: "utf8" }),
    });
    const response = makeResponse({ body: "head", bodyBytes: 50_000_000, bodyTruncated: true, bodySpillPath: "/spill/50m", contentType: "text/plain" });
    render(core, { responses: { [TAB]: response }, responsePane: "raw" });
    await click(button("Find in response (Ctrl+F)"));
    const input = screen.container.querySelector<HTMLInputElement>('input[aria-label="Find in response"]')!;
    const counter = () => screen.container.querySelector('[aria-label="Find matches"]')!.textContent;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "needle");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(() => new Promise((resolve) => setTimeout(resolve, 300)));
    await act(settle);
    expect(core.callsOf("find_in_response_spill")).toEqual([{ spillPath: "/spill/50m", query: "needle", maxMatches: 10000 }]);
    expect(counter()).toBe("1 of 3");
    // The first match is on the first page; the body was expanded to show it.
    expect(body()).toContain("@0 needle");

    const press = (key: string, shiftKey = false) =>
      act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true })));
    press("Enter");
    await act(settle);
    expect(counter()).toBe("2 of 3");
    expect(body()).toContain("@240000 needle"); // page 3 holds byte 250 100
    press("Enter", true);
    press("Enter", true);
    await act(settle);
    expect(counter()).toBe("3 of 3");
  });

  it("finds in the rendered body with a counter, Enter and Shift+Enter wrapping, and Escape closing", async () => {
    render(fakeCore(), { responses: { [TAB]: makeResponse({ body: '{"id":1,"items":[{"id":2},{"ID":3}]}' }) } });
    await click(button("Find in response (Ctrl+F)"));
    const input = () => screen.container.querySelector<HTMLInputElement>('input[aria-label="Find in response"]')!;
    const counter = () => screen.container.querySelector('[aria-label="Find matches"]')!.textContent;
    const typeQuery = (value: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input(), value);
        input().dispatchEvent(new Event("input", { bubbles: true }));
      });
    const press = (key: string, shiftKey = false) =>
      act(() => void input().dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey, bubbles: true })));

    expect(counter()).toBe("");
    typeQuery(" Id ");
    expect(counter()).toBe("1 of 3");
    press("Enter", true);
    expect(counter()).toBe("3 of 3");
    press("Enter");
    expect(counter()).toBe("1 of 3");
    typeQuery("nothing here");
    expect(counter()).toBe("No matches");

    // Not on the headers pane.
    typeQuery("id");
    await click(button("Headers"));
    expect(counter()).toBe("No matches");

    press("Escape");
    expect(screen.container.querySelector('input[aria-label="Find in response"]')).toBeNull();
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true })));
    await act(settle);
    expect(input().value).toBe("");
    expect(document.activeElement).toBe(input());
  });

  it("finds only in the body text, not in banners or notes around it", async () => {
    const core = fakeCore({ read_response_spill_range: (a) => ({ body: a.byteOffset === 0 ? "viewer head" : "tail", bodyEncoding: "utf8" }) });
    const response = makeResponse({ body: "x", bodyBytes: 3_000_000, bodyTruncated: true, bodySpillPath: "/spill/f", contentType: "text/plain" });
    render(core, { responses: { [TAB]: response }, showFullResponse: { [TAB]: true } });
    await act(settle);
    await click(button("Find in response (Ctrl+F)"));
    const input = screen.container.querySelector<HTMLInputElement>('input[aria-label="Find in response"]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "viewer");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    // The banner says "viewer" too; the body has it in its head and in the omission line.
    expect(text()).toContain("viewer shows the start and end only");
    expect(screen.container.querySelector('[aria-label="Find matches"]')!.textContent).toBe("1 of 2");
  });

  it("keeps the current match when the body's nodes change under it, and counts what appeared", async () => {
    const value = { id: 0, id2: 1, a: { b: { id: 1 } } };
    render(fakeCore(), { responses: { [TAB]: makeResponse({ body: JSON.stringify(value) }) }, responsePane: "preview" });
    await click(button("Find in response (Ctrl+F)"));
    const input = screen.container.querySelector<HTMLInputElement>('input[aria-label="Find in response"]')!;
    const counter = () => screen.container.querySelector('[aria-label="Find matches"]')!.textContent;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, "id");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(counter()).toBe("1 of 2");
    act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    expect(counter()).toBe("2 of 2");
    await click(button("Expand b"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
    expect(counter()).toBe("2 of 3");
  });

  it("saves through the desktop dialog: the spill file by the host, else the body; cancel does nothing", async () => {
    window.__ZEPHRA_HOST__ = { invoke: async () => null, listen: () => () => {} };
    try {
      let chosen: string | null = "/home/u/out.txt";
      const core = fakeCore({ "plugin:dialog|save": () => chosen, write_response_spill_to_file: () => null, write_text_file: () => null });
      render(core, { responses: { [TAB]: makeResponse({ body: "part", bodyBytes: 9_000_000, bodyTruncated: true, bodySpillPath: "/spill/s" }) } });
      await click(button("Save to file"));
      expect(core.callsOf("plugin:dialog|save")).toEqual([{ defaultPath: "response.txt" }]);
      expect(core.callsOf("write_response_spill_to_file")).toEqual([{ spillPath: "/spill/s", destPath: "/home/u/out.txt" }]);

      render(core, { responses: { [TAB]: makeResponse({ body: "small" }) } });
      await click(button("Save to file"));
      expect(core.callsOf("write_text_file")).toEqual([{ path: "/home/u/out.txt", contents: "small" }]);

      chosen = null;
      await click(button("Save to file"));
      expect(core.callsOf("write_text_file")).toHaveLength(1);
    } finally {
      delete window.__ZEPHRA_HOST__;
    }
  });

  it("offers a download named response.txt outside the desktop shell", async () => {
    // jsdom has no object URLs; the blob is captured instead.
    const blobs: Blob[] = [];
    const downloads: string[] = [];
    URL.createObjectURL = (blob: Blob) => (blobs.push(blob), "blob:x");
    URL.revokeObjectURL = () => undefined;
    const click0 = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      downloads.push(this.download);
    };
    try {
      render(fakeCore(), { responses: { [TAB]: makeResponse({ body: "hello" }) } });
      await click(button("Save to file"));
      expect(downloads).toEqual(["response.txt"]);
      expect(blobs[0].type).toBe("text/plain");
      expect(await blobs[0].text()).toBe("hello");
    } finally {
      HTMLAnchorElement.prototype.click = click0;
    }
  });

  it("highlights JSON and markup in Pretty with line numbers, leaving the text as it is", () => {
    render(fakeCore(), { responses: { [TAB]: makeResponse({ body: '{"a":[1,true]}' }) } });
    expect(body()).toBe('{\n  "a": [\n    1,\n    true\n  ]\n}');
    expect([...screen.container.querySelectorAll(".hl-key, .hl-number, .hl-literal")].map((e) => e.textContent)).toEqual(['"a"', "1", "true"]);
    // Line numbers come from the blocks' data, not from text in the body.
    expect([...screen.container.querySelectorAll(".hl-block")].map((b) => b.getAttribute("data-lines"))).toEqual(["1\n2\n3\n4\n5\n6"]);

    render(fakeCore(), { responses: { [TAB]: makeResponse({ body: "<a x='1'>t</a>", contentType: "application/xml" }) } });
    expect([...screen.container.querySelectorAll(".hl-tag, .hl-attr")].map((e) => e.textContent)).toEqual(["<a", "x", ">", "</a", ">"]);
  });
});
