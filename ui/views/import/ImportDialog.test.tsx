import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { deferred, fakeCore, makeCollection, storeWith, type FakeCore } from "../../state/test_utils";
import type { Store } from "../../state/store";
import { allByRole, byRole, click, flush, key, renderWith, type Screen } from "../sidebar/render_test_utils";
import { isSubmitChord, parseErrorText, persistChoiceText, plural, previewChips } from "./import_text";
import { ImportDialog } from "./ImportDialog";
import { PARSE_DEBOUNCE_MS } from "./CurlTab";

let screen: Screen | null = null;

afterEach(() => {
  screen?.unmount();
  screen = null;
});

function open(core: FakeCore, state: Parameters<typeof storeWith>[1] = {}): Store {
  const store = storeWith(core, { importOpen: true, importTab: "curl", ...state });
  screen = renderWith(store, <ImportDialog />);
  return store;
}

function typeText(element: HTMLTextAreaElement | HTMLInputElement, text: string) {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

// Lets the parse debounce run out and the core's answer arrive.
async function afterDebounce() {
  await flush();
  await act(() => new Promise((resolve) => setTimeout(resolve, PARSE_DEBOUNCE_MS + 20)));
  await flush();
}

const textArea = () => screen!.container.querySelector<HTMLTextAreaElement>('textarea[aria-label="cURL command"]')!;
const buttonNamed = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.getAttribute("aria-label") === name || b.textContent?.trim() === name);

const preview = (url: string, warnings: string[] = []) => ({
  ok: true,
  build: {
    preview: { method: "POST", url, name: "users", headerCount: 1, queryCount: 2, bodyMode: "raw", authType: "bearer", envName: "h", variables: [], warnings },
    environmentName: "h",
    variables: [],
    request: {},
  },
});

describe("import dialog text rules", () => {
  it.each([
    [0, "header", "0 headers"],
    [1, "header", "1 header"],
    [2, "query param", "2 query params"],
  ])("plural(%i, %s) is %s", (n, word, text) => {
    expect(plural(n, word)).toBe(text);
  });

  it("builds the chips in the shown order", () => {
    expect(previewChips(preview("u").build.preview)).toEqual(["users", "1 header", "2 query params", "body · raw", "auth · bearer"]);
  });

  it("joins a parse error's message and hint with one space", () => {
    expect(parseErrorText({ ok: false, error: { message: "Nothing to import.", hint: "Paste a cURL command or a URL." }, warnings: [] })).toBe(
      "Nothing to import. Paste a cURL command or a URL.",
    );
  });

  it.each([
    ["Shop", "Save into “Shop” and create environment variables."],
    [null, "Create a collection, save the request, and add environment variables."],
  ])("explains saving into %s", (name, text) => {
    expect(persistChoiceText(name)).toBe(text);
  });

  it.each([
    [{ key: "Enter", metaKey: true, ctrlKey: false, altKey: false }, true],
    [{ key: "Enter", metaKey: false, ctrlKey: true, altKey: false }, true],
    [{ key: "Enter", metaKey: false, ctrlKey: false, altKey: false }, false],
    [{ key: "Enter", metaKey: false, ctrlKey: true, altKey: true }, false],
    [{ key: "e", metaKey: true, ctrlKey: false, altKey: false }, false],
  ])("submit chord %o is %s", (event, expected) => {
    expect(isSubmitChord(event)).toBe(expected);
  });
});

describe("the cURL tab", () => {
  it("shows the tip while empty, then the preview of the parsed text with its warnings", async () => {
    const core = fakeCore({ parse_curl: (args) => preview(`{{baseUrl}}/${String(args.text).length}`, ["Ignored unknown flag -sSL."]) });
    open(core);
    expect(screen!.container.textContent).toContain("Tip: in Chrome DevTools → Network → right-click a call → Copy → Copy as cURL.");
    expect(buttonNamed("Import cURL")!.disabled).toBe(true);

    typeText(textArea(), "curl -sSL x");
    await afterDebounce();

    expect(core.callsOf("parse_curl")).toEqual([{ text: "curl -sSL x", templateEnv: true }]);
    const region = screen!.container.querySelector<HTMLElement>('section[aria-label="Parsed request"]')!;
    expect(region.querySelector(".import-preview-url")!.textContent).toBe("{{baseUrl}}/11");
    expect([...region.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["users", "1 header", "2 query params", "body · raw", "auth · bearer"]);
    expect(allByRole(region, "note").map((n) => n.textContent)).toEqual(["Ignored unknown flag -sSL."]);
    expect(textArea().getAttribute("aria-invalid")).toBe("false");
    expect(screen!.container.textContent).not.toContain("Tip:");
    expect(buttonNamed("Import cURL")!.disabled).toBe(false);
  });

  it("marks the text invalid and shows the message and hint", async () => {
    const core = fakeCore({
      parse_curl: () => ({ ok: false, error: { message: "Unclosed single quote in the cURL command.", hint: "Add the missing ' or paste the command again from your browser." }, warnings: [] }),
    });
    open(core);
    typeText(textArea(), "curl 'x");
    await afterDebounce();
    expect(textArea().getAttribute("aria-invalid")).toBe("true");
    expect(byRole(screen!.container, "alert").textContent).toBe(
      "Unclosed single quote in the cURL command. Add the missing ' or paste the command again from your browser.",
    );
    expect(buttonNamed("Import cURL")!.disabled).toBe(true);
  });

  it("parses once after typing settles and never shows an answer for older text", async () => {
    const first = deferred<unknown>();
    const core = fakeCore({ parse_curl: (args) => (args.text === "curl a" ? first.promise : preview("https://b.example.com/")) });
    open(core);
    typeText(textArea(), "curl");
    typeText(textArea(), "curl a");
    await afterDebounce();
    typeText(textArea(), "curl b");
    await afterDebounce();
    // The slow answer for "curl a" arrives last.
    await flush(() => first.resolve(preview("https://a.example.com/")));
    expect(core.callsOf("parse_curl").map((a) => a.text)).toEqual(["curl a", "curl b"]);
    expect(screen!.container.querySelector(".import-preview-url")!.textContent).toBe("https://b.example.com/");
  });

  it("imports without saving through the choice dialog and closes both", async () => {
    const core = fakeCore({ parse_curl: () => preview("https://h.example.com/") });
    const store = open(core, { collections: [makeCollection({ name: "Shop" })] });
    typeText(textArea(), "curl https://h.example.com/");
    await afterDebounce();
    await key(textArea(), "Enter");
    expect(document.querySelector(".import-choice-dialog")).toBeNull();
    await flush(() => textArea().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true })));

    const choice = document.querySelector<HTMLElement>(".import-choice-dialog")!;
    expect(choice.textContent).toContain("How should this request be added?");
    expect(choice.textContent).toContain("Save into “Shop” and create environment variables.");
    const scratch = [...choice.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent?.startsWith("Import without saving"))!;
    await click(scratch);

    expect(core.callsOf("parse_curl").at(-1)).toEqual({ text: "curl https://h.example.com/", templateEnv: false });
    expect(store.getState().importOpen).toBe(false);
    expect(store.getState().tabs).toHaveLength(1);
    expect(document.querySelector(".import-choice-dialog")).toBeNull();
  });

  it("closes only the choice dialog on Escape, then the import dialog", async () => {
    const core = fakeCore({ parse_curl: () => preview("https://h.example.com/") });
    const store = open(core);
    typeText(textArea(), "curl https://h.example.com/");
    await afterDebounce();
    await click(buttonNamed("Import cURL")!);
    expect(document.querySelector(".import-choice-dialog")).not.toBeNull();

    await flush(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(document.querySelector(".import-choice-dialog")).toBeNull();
    expect(store.getState().importOpen).toBe(true);
    expect(textArea().value).toBe("curl https://h.example.com/");

    await flush(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(store.getState().importOpen).toBe(false);
  });

  it("keeps everything open and disabled while an import runs", async () => {
    const saving = deferred<unknown>();
    const core = fakeCore({ parse_curl: () => preview("https://h.example.com/"), import_curl: () => saving.promise });
    const store = open(core);
    typeText(textArea(), "curl https://h.example.com/");
    await afterDebounce();
    await click(buttonNamed("Import cURL")!);
    const persist = [...document.querySelectorAll<HTMLButtonElement>(".import-choice")].find((b) => b.textContent?.startsWith("Import into Collection"))!;
    await click(persist);

    await flush(() => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    await flush(() => document.querySelector(".import-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(store.getState().importOpen).toBe(true);
    expect(textArea().disabled).toBe(true);
    expect(allByRole(document.body, "tab").every((t) => (t as HTMLButtonElement).disabled)).toBe(true);

    // A failed save shows the core's text and gives the controls back.
    await flush(() => saving.reject("disk I/O error"));
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([["danger", "disk I/O error"]]);
    expect(textArea().disabled).toBe(false);
  });
});

describe("dialog frame", () => {
  it.each([
    ["curl", "cURL"],
    ["postman", "Postman JSON"],
    ["swagger", "Swagger"],
  ] as const)("opens on the %s tab", (tab, label) => {
    open(fakeCore({}), { importTab: tab });
    const selected = allByRole(document.body, "tab").filter((t) => t.getAttribute("aria-selected") === "true");
    expect(selected.map((t) => t.textContent)).toEqual([label]);
  });

  it("closes on a backdrop click and starts from empty fields when opened again", async () => {
    const core = fakeCore({ parse_curl: () => preview("u") });
    const store = open(core);
    typeText(textArea(), "curl x");
    await flush(() => document.querySelector(".import-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(store.getState().importOpen).toBe(false);
    expect(screen!.container.querySelector("[role=dialog]")).toBeNull();
    await flush(() => store.setState({ importOpen: true }));
    expect(textArea().value).toBe("");
  });
});

describe("the Swagger tab", () => {
  const urlField = () => screen!.container.querySelector<HTMLInputElement>("#import-swagger-url")!;

  it("shows the core's failure with its Tried lines kept and stays open", async () => {
    const failure = "Could not load an OpenAPI document from that URL.\nTried:\nhttp://127.0.0.1:9/docs → HTTP 404\nhttp://127.0.0.1:9/docs-json → not JSON";
    const core = fakeCore({
      import_openapi: () => {
        throw failure;
      },
    });
    const store = open(core, { importTab: "swagger" });
    expect(buttonNamed("Import collection")!.disabled).toBe(true);
    typeText(urlField(), "  http://127.0.0.1:9/docs ");
    await key(urlField(), "Enter");
    expect(core.callsOf("import_openapi").map((a) => a.input)).toEqual(["http://127.0.0.1:9/docs"]);
    const alert = byRole(screen!.container, "alert");
    expect(alert.querySelector("strong")!.textContent).toBe("Couldn’t import");
    expect(alert.querySelector("pre")!.textContent).toBe(failure);
    expect(store.getState().importOpen).toBe(true);
  });

  it("shows the progress while the import runs and closes on success", async () => {
    const loading = deferred<unknown>();
    const core = fakeCore({ import_openapi: () => loading.promise, save_import_tree: () => null });
    const store = open(core, { importTab: "swagger" });
    typeText(urlField(), "http://127.0.0.1:9/openapi.json");
    await click(buttonNamed("Import collection")!);
    expect(byRole(screen!.container, "status").textContent).toContain("Fetching OpenAPI document…");
    expect(buttonNamed("Importing…")!.disabled).toBe(true);
    const collection = makeCollection({ name: "Pets" });
    await flush(() =>
      loading.resolve({
        tree: { collection, folders: [], requests: [], environments: [], summary: {} },
        resolvedUrl: "http://127.0.0.1:9/openapi.json",
        secretValues: [],
        message: "Imported “Pets” from Swagger — 0 requests, 0 folders · http://127.0.0.1:9/openapi.json",
      }),
    );
    expect(store.getState().importOpen).toBe(false);
    expect(store.getState().collections).toEqual([collection]);
  });
});

describe("the Postman tab", () => {
  it("imports the first dropped file's text and shows a failure as a notice", async () => {
    const core = fakeCore({
      import_postman: () => {
        throw "parse error at line 1, column 2: syntax error while parsing object key";
      },
    });
    const store = open(core, { importTab: "postman" });
    const zone = screen!.container.querySelector<HTMLElement>('[data-file-drop="import-postman"]')!;
    const files = [new File(["{oops"], "a.json", { type: "application/json" }), new File(["{}"], "b.json")];
    const drop = new Event("drop", { bubbles: true, cancelable: true }) as Event & { dataTransfer: unknown };
    drop.dataTransfer = { files, types: ["Files"] };
    await flush(() => zone.dispatchEvent(drop));
    await flush();
    expect(core.callsOf("import_postman").map((a) => a.text)).toEqual(["{oops"]);
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([["danger", "parse error at line 1, column 2: syntax error while parsing object key"]]);
    expect(store.getState().importOpen).toBe(true);
  });
});
