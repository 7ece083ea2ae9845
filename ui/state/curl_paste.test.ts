import { describe, expect, it } from "vitest";
import { appliedCurlMessage, applyCurlPasteToActive } from "./curl_paste";
import { makeRequest, fakeCore, storeWith } from "./test_utils";

const built = {
  name: "x",
  method: "POST",
  url: "https://h/x",
  headers: [{ id: "h1", key: "Accept", value: "a", enabled: true }],
  queryParams: [{ id: "q1", key: "", value: "", enabled: true }],
  body: { mode: "urlencoded", rawLanguage: "json", urlencoded: [{ id: "u1", key: "a", value: "1", enabled: true }] },
  auth: { type: "basic", basicUsername: "u", basicPassword: "p" },
  settings: { followRedirects: true, timeoutMs: 30000, verifyTls: false },
  scripts: { preRequest: "", postResponse: "" },
};
const preview = { method: "POST", headerCount: 1, bodyMode: "urlencoded", authType: "basic" };

function setup(draftFields = {}, answer: unknown = { ok: true, build: { preview, request: built } }) {
  const core = fakeCore({ parse_curl: () => answer });
  const draft = makeRequest({ name: "Mine", url: "https://old/y", scripts: { preRequest: "keep", postResponse: "" }, ...draftFields });
  const store = storeWith(core, { tabs: [{ id: "t", requestId: draft.id, dirty: false }], activeTabId: "t", drafts: { t: draft } });
  return { core, store, draft };
}

describe("applyCurlPasteToActive", () => {
  it("lays the parsed request over the draft, body as form-data, and tells what came in", async () => {
    const { core, store } = setup();
    expect(await applyCurlPasteToActive(store, "curl -d a=1 -u u:p https://h/x")).toBe(true);
    expect(core.callsOf("parse_curl")).toEqual([{ text: "curl -d a=1 -u u:p https://h/x", templateEnv: false }]);
    const state = store.getState();
    expect(state.drafts.t).toMatchObject({
      name: "Mine",
      method: "POST",
      url: "https://h/x",
      headers: built.headers,
      queryParams: built.queryParams,
      body: { mode: "urlencoded", urlencoded: [{ id: "u1", key: "a", value: "1", enabled: true }] },
      auth: built.auth,
      settings: built.settings,
      scripts: { preRequest: "keep", postResponse: "" },
    });
    expect(state.drafts.t.body).not.toHaveProperty("formData");
    expect(state.tabs[0].dirty).toBe(true);
    expect(state.editorTab).toBe("headers");
    expect(state.toasts.map((t) => [t.kind, t.message])).toEqual([["success", "Applied cURL · POST · 1 header · body · basic"]]);
    // URL and rows came together: nothing asked the core to re-parse the query.
    expect(core.callsOf("parse_query_rows")).toEqual([]);
  });

  it.each([
    ["an empty name", { name: "" }, "x"],
    ["the placeholder name in any case", { name: "NEW REQUEST" }, "x"],
    ["an empty URL", { url: "" }, "x"],
    ["its own name and a URL", {}, "Mine"],
  ])("with %s the name is %j", async (_label, fields, name) => {
    const { store } = setup(fields);
    await applyCurlPasteToActive(store, "curl https://h/x");
    expect(store.getState().drafts.t.name).toBe(name);
  });

  it("names every local file the pasted command would upload", async () => {
    const warned = { ...preview, warnings: ["Added https:// because the URL had no scheme.", "The request uploads the local file “/home/me/.ssh/id_rsa” when sent."] };
    const { store } = setup({}, { ok: true, build: { preview: warned, request: built } });
    expect(await applyCurlPasteToActive(store, "curl -F k=@/home/me/.ssh/id_rsa h/x")).toBe(true);
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([
      ["success", "Applied cURL · POST · 1 header · body · basic"],
      ["info", "The request uploads the local file “/home/me/.ssh/id_rsa” when sent."],
    ]);
  });

  it("a command that does not parse changes nothing and shows its message", async () => {
    const { store, draft } = setup({}, { ok: false, error: { message: "Unclosed single quote in the cURL command.", hint: "…" }, warnings: [] });
    expect(await applyCurlPasteToActive(store, "curl 'x")).toBe(false);
    expect(store.getState().drafts.t).toEqual(draft);
    expect(store.getState().tabs[0].dirty).toBe(false);
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([["danger", "Unclosed single quote in the cURL command."]]);
  });

  it("without an active tab nothing is parsed", async () => {
    const core = fakeCore();
    expect(await applyCurlPasteToActive(storeWith(core), "curl https://h")).toBe(false);
    expect(core.calls).toEqual([]);
  });

  it.each([
    [{ method: "GET", headerCount: 0, bodyMode: "none", authType: "none" }, "Applied cURL · GET"],
    [{ method: "PUT", headerCount: 2, bodyMode: "raw", authType: "bearer" }, "Applied cURL · PUT · 2 headers · body · bearer"],
  ])("message for %j", (p, message) => {
    expect(appliedCurlMessage(p)).toBe(message);
  });
});
