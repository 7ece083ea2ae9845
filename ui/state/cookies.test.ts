import { afterEach, describe, expect, it, vi } from "vitest";
import { withJarCookies } from "./cookies";
import { copyRequestAsCurl, platform } from "./interchange";
import type { RequestRecord } from "./records";
import { fakeCore, makeRequest, storeWithTabs } from "./test_utils";

afterEach(() => vi.restoreAllMocks());

describe("cookies in copied commands and snippets", () => {
  const cases: { name: string; headers: RequestRecord["headers"]; disable?: boolean; jar: string; expected: string[] }[] = [
    { name: "the jar's cookies become a Cookie header", headers: [], jar: "sid=1; theme=dark", expected: ["Cookie: sid=1; theme=dark"] },
    {
      name: "a Cookie header the user wrote keeps its own value after the jar's",
      headers: [{ id: "h", key: "cookie", value: "mine=2", enabled: true }],
      jar: "sid=1",
      expected: ["cookie: sid=1; mine=2"],
    },
    {
      name: "a disabled Cookie row is not joined",
      headers: [{ id: "h", key: "Cookie", value: "off=1", enabled: false }],
      jar: "sid=1",
      expected: ["Cookie: off=1 (off)", "Cookie: sid=1"],
    },
    { name: "nothing for the URL adds nothing", headers: [], jar: "", expected: [] },
    { name: "a request with cookies disabled goes as it is", headers: [], disable: true, jar: "sid=1", expected: [] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const core = fakeCore({ cookie_header: () => ({ header: c.jar }) });
      const request = makeRequest({ url: "https://api.example.com/me", headers: c.headers });
      request.settings = { ...request.settings, disableCookies: c.disable };
      const { store } = storeWithTabs(core, [request], { state: { workspace: { id: "w-9", name: "Team", isPersonal: false, createdBy: null, createdAt: "" } } });
      const sent = await withJarCookies(store, request);
      expect(sent.headers.map((h) => `${h.key}: ${h.value}${h.enabled ? "" : " (off)"}`)).toEqual(c.expected);
      if (!c.disable) {
        expect(core.callsOf("cookie_header")).toEqual([{ workspaceId: "w-9", url: "https://api.example.com/me" }]);
      } else {
        expect(core.callsOf("cookie_header")).toEqual([]);
      }
      // The request itself is not changed.
      expect(request.headers).toEqual(c.headers);
    });
  }

  it("Copy as cURL sends the request with the jar's header to the core", async () => {
    const core = fakeCore({
      cookie_header: (args) => ({ header: args.workspaceId === null ? "local=1" : "" }),
      curl_from_request: (args) => (args.request as RequestRecord).headers.map((h) => `-H '${h.key}: ${h.value}'`).join(" "),
    });
    const request = makeRequest({ url: "http://127.0.0.1:9/x", headers: [] });
    const { store } = storeWithTabs(core, [request]);
    const write = vi.spyOn(platform, "writeClipboard").mockResolvedValue(undefined);
    expect(await copyRequestAsCurl(store)).toBe(true);
    expect(write).toHaveBeenCalledWith("-H 'Cookie: local=1'");
  });
});
