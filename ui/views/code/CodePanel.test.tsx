import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { platform, type SnippetSettings } from "../../state/interchange";
import { deferred, fakeCore, makeCollection, makeRequest, storeWith, storeWithTabs, type FakeCore } from "../../state/test_utils";
import { click, flush, renderWith, type Screen } from "../sidebar/render_test_utils";
import { CodePanel, COPIED_MS, REGENERATE_DEBOUNCE_MS } from "./CodePanel";

let screen: Screen | null = null;

afterEach(() => {
  screen?.unmount();
  screen = null;
  vi.restoreAllMocks();
});

const DEFAULTS: SnippetSettings = { indentCount: 2, indentType: "Space", requestTimeout: 0, trimRequestBody: true, includeBoilerplate: false, followRedirect: true };
const TARGETS = [
  { id: "curl", language: "cURL", variant: "cURL", label: "cURL", colouring: "shell" },
  { id: "javascript-fetch", language: "JavaScript", variant: "Fetch", label: "", colouring: "js" },
];

function core(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeCore {
  return fakeCore({
    snippet_targets: () => TARGETS,
    snippet_preferences: () => ({ target: "curl", settings: DEFAULTS }),
    generate_snippet: (args) => {
      const url = (args.request as { url: string }).url;
      return { target: args.target, text: `curl ${url}`, language: "shell", lines: [`<span class="snip-kw">curl</span> ${url.replace(/</g, "&lt;")}`] };
    },
    set_snippet_target: (args) => ({ target: args.target, settings: DEFAULTS }),
    set_snippet_settings: (args) => ({ target: args.target, settings: { ...DEFAULTS, ...(args.settings as object) } }),
    ...extra,
  });
}

const wait = (ms: number) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));
const shown = () => [...screen!.container.querySelectorAll(".code-text")].map((e) => e.textContent);
const buttonLabelled = (label: string) => screen!.container.querySelector<HTMLButtonElement>(`[aria-label="${label}"]`)!;

describe("CodePanel", () => {
  it("asks for an open request when there is none", () => {
    screen = renderWith(storeWith(core()), <CodePanel />);
    expect(screen.container.textContent).toBe("Open a request to generate a code snippet.");
  });

  it("shows numbered lines of the draft and regenerates once after edits settle", async () => {
    const fake = core();
    const { store } = storeWithTabs(fake, [makeRequest({ url: "https://h.example.com/a" })]);
    screen = renderWith(store, <CodePanel />);
    await flush();
    await wait(REGENERATE_DEBOUNCE_MS + 30);
    expect(shown()).toEqual(["curl https://h.example.com/a"]);
    expect(screen.container.querySelector(".code-ln")!.textContent).toBe("1");
    expect(screen.container.querySelector(".code-text .snip-kw")!.textContent).toBe("curl");

    for (const url of ["https://h.example.com/b", "https://h.example.com/bc", "https://h.example.com/<bcd>"]) {
      await flush(() => store.setState((s) => ({ drafts: { ...s.drafts, [s.activeTabId!]: { ...s.drafts[s.activeTabId!], url } } })));
    }
    await wait(REGENERATE_DEBOUNCE_MS + 30);
    expect(fake.callsOf("generate_snippet").map((a) => (a.request as { url: string }).url)).toEqual(["https://h.example.com/a", "https://h.example.com/<bcd>"]);
    expect(shown()).toEqual(["curl https://h.example.com/<bcd>"]);
  });

  it("passes the collection's auth for an inheriting draft", async () => {
    const collection = makeCollection({ auth: { type: "basic", basicUsername: "u", basicPassword: "p" } });
    const fake = core();
    const { store } = storeWithTabs(fake, [makeRequest({ collectionId: collection.id, auth: { type: "inherit" } })], { state: { collections: [collection] } });
    screen = renderWith(store, <CodePanel />);
    await flush();
    await wait(REGENERATE_DEBOUNCE_MS + 30);
    expect(fake.callsOf("generate_snippet")[0].collectionAuth).toEqual(collection.auth);
  });

  it("stores settings changes in the order they were made and shows the last", async () => {
    const first = deferred<unknown>();
    let calls = 0;
    const fake = core({
      set_snippet_settings: (args) => {
        calls++;
        const answer = { target: args.target, settings: { ...DEFAULTS, ...(args.settings as object) } };
        return calls === 1 ? first.promise.then(() => answer) : answer;
      },
    });
    const { store } = storeWithTabs(fake, [makeRequest()]);
    screen = renderWith(store, <CodePanel />);
    await flush();
    await click(buttonLabelled("Code settings"));
    const trim = screen.container.querySelector<HTMLButtonElement>("#code-trimRequestBody")!;
    await click(trim);
    await click(trim);
    // The second write waits for the first one.
    expect(fake.callsOf("set_snippet_settings").map((a) => a.settings)).toEqual([{ trimRequestBody: false }]);
    await flush(() => first.resolve(null));
    expect(fake.callsOf("set_snippet_settings").map((a) => a.settings)).toEqual([{ trimRequestBody: false }, { trimRequestBody: true }]);
    expect(trim.getAttribute("aria-checked")).toBe("true");
  });

  it("copies the plain text, says so for a moment, and reports a refused clipboard", async () => {
    const fake = core();
    const { store } = storeWithTabs(fake, [makeRequest({ url: "https://h.example.com/a" })]);
    screen = renderWith(store, <CodePanel />);
    await flush();
    await wait(REGENERATE_DEBOUNCE_MS + 30);
    const write = vi.spyOn(platform, "writeClipboard").mockResolvedValue(undefined);
    vi.useFakeTimers();
    try {
      await act(async () => {
        buttonLabelled("Copy snippet").click();
        await Promise.resolve();
        await Promise.resolve();
      });
      expect(write).toHaveBeenCalledWith("curl https://h.example.com/a");
      expect(buttonLabelled("Copy snippet").title).toBe("Copied");
      act(() => vi.advanceTimersByTime(COPIED_MS));
      expect(buttonLabelled("Copy snippet").title).toBe("Copy snippet");
    } finally {
      vi.useRealTimers();
    }
    write.mockRejectedValue(new Error("denied"));
    await click(buttonLabelled("Copy snippet"));
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([["danger", "Could not copy snippet"]]);
    expect(buttonLabelled("Copy snippet").title).toBe("Copy snippet");
  });
});
