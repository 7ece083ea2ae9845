import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventHandler } from "./transport";

type Bridge = typeof import("./bridge");
type Answer = { ok: true; result: unknown } | { ok: false; error: string; code: string };
type Responder = (command: string, args: Record<string, unknown>) => Answer;
interface Call {
  command: string;
  args: Record<string, unknown>;
}

const ok = (result: unknown = null): Answer => ({ ok: true, result });
const fail = (error: string, code = "failed"): Answer => ({ ok: false, error, code });

// The transport is chosen once per page, so each test loads the module afresh after setting
// up the page it needs.
async function freshBridge(): Promise<Bridge> {
  vi.resetModules();
  return import("./bridge");
}

// ---- fakes of the two transports: the desktop host's injected global, serve mode's HTTP ----

interface FakeCore {
  calls: Call[];
  tokens: string[]; // serve mode: the token each call carried
}

function installDesktop(respond: Responder): FakeCore {
  const core: FakeCore = { calls: [], tokens: [] };
  window.__ZEPHRA_HOST__ = {
    invoke(command, args) {
      core.calls.push({ command, args: args as Record<string, unknown> });
      const answer = respond(command, args as Record<string, unknown>);
      // As the host's injected script does: the answer's message and code.
      return answer.ok ? Promise.resolve(answer.result) : Promise.reject({ message: answer.error, code: answer.code });
    },
    listen: () => () => {},
  };
  return core;
}

function addServeMarker(): void {
  const meta = document.createElement("meta");
  meta.name = "zephra-transport";
  meta.content = "serve";
  document.head.append(meta);
}

function installServe(respond: Responder, token = "t0ken"): FakeCore {
  const core: FakeCore = { calls: [], tokens: [] };
  addServeMarker();
  window.history.replaceState(null, "", `/?token=${token}`);
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string, init: RequestInit) => {
      if (url !== "/bridge/invoke" || init.method !== "POST") {
        return new Response("not found", { status: 404 });
      }
      const { command, args } = JSON.parse(String(init.body)) as Call;
      core.calls.push({ command, args });
      core.tokens.push(new Headers(init.headers).get("X-Zephra-Token") ?? "");
      return new Response(JSON.stringify(respond(command, args)), { status: 200 });
    }),
  );
  return core;
}

const TRANSPORTS = [
  { transport: "desktop", install: installDesktop },
  { transport: "serve", install: installServe },
];

beforeEach(() => {
  delete window.__ZEPHRA_HOST__;
  document.head.querySelectorAll('meta[name="zephra-transport"]').forEach((meta) => meta.remove());
  window.history.replaceState(null, "", "/");
  sessionStorage.clear();
  localStorage.clear();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// ---- the contract over both transports ----

const SPILL = "/data/spill/resp-1700000000000000000.bin";

const CONTRACT_CASES: {
  name: string;
  run: (bridge: Bridge) => Promise<unknown>;
  command: string;
  args: object;
  answer: Answer;
  result: unknown;
}[] = [
  {
    name: "invoke forwards any command",
    run: (b) => b.invoke("executable_path"),
    command: "executable_path",
    args: {},
    answer: ok("/usr/bin/zephra"),
    result: "/usr/bin/zephra",
  },
  {
    name: "cancelRequest",
    run: (b) => b.cancelRequest("tab-1"),
    command: "cancel_http_request",
    args: { requestId: "tab-1" },
    answer: ok(),
    result: undefined,
  },
  {
    name: "readSpill",
    run: (b) => b.readSpill(SPILL, "image/png"),
    command: "read_response_spill",
    args: { spillPath: SPILL, contentType: "image/png" },
    answer: ok({ body: "iVBORw0K", bodyEncoding: "base64" }),
    result: { body: "iVBORw0K", bodyEncoding: "base64" },
  },
  {
    name: "readSpillRange evens out an unknown encoding",
    run: (b) => b.readSpillRange(SPILL, 1024, 4096, "text/plain"),
    command: "read_response_spill_range",
    args: { spillPath: SPILL, byteOffset: 1024, byteLength: 4096, contentType: "text/plain" },
    answer: ok({ body: "abc", bodyEncoding: "latin1" }),
    result: { body: "abc", bodyEncoding: "utf8" },
  },
  {
    name: "saveSpillToFile",
    run: (b) => b.saveSpillToFile(SPILL, "/home/u/body.bin"),
    command: "write_response_spill_to_file",
    args: { spillPath: SPILL, destPath: "/home/u/body.bin" },
    answer: ok(),
    result: undefined,
  },
  {
    name: "deleteSpill",
    run: (b) => b.deleteSpill({ bodySpillPath: SPILL }),
    command: "delete_response_spill",
    args: { spillPath: SPILL },
    answer: ok(),
    result: undefined,
  },
  {
    name: "deleteSpill ignores a failure",
    run: (b) => b.deleteSpill({ bodySpillPath: SPILL }),
    command: "delete_response_spill",
    args: { spillPath: SPILL },
    answer: fail("No such file or directory"),
    result: undefined,
  },
  {
    name: "setSecret",
    run: (b) => b.setSecret("env:e1:r1", "s3cret"),
    command: "secret_set",
    args: { key: "env:e1:r1", value: "s3cret" },
    answer: ok(),
    result: undefined,
  },
  {
    name: "getSecret",
    run: (b) => b.getSecret("env:e1:r1"),
    command: "secret_get",
    args: { key: "env:e1:r1" },
    answer: ok("s3cret"),
    result: "s3cret",
  },
  {
    name: "getSecret of an unknown key",
    run: (b) => b.getSecret("env:e1:nope"),
    command: "secret_get",
    args: { key: "env:e1:nope" },
    answer: ok(null),
    result: null,
  },
  {
    name: "deleteSecret",
    run: (b) => b.deleteSecret("env:e1:r1"),
    command: "secret_delete",
    args: { key: "env:e1:r1" },
    answer: ok(),
    result: undefined,
  },
];

const REQUEST = {
  method: "GET",
  url: "http://127.0.0.1:9/x",
  headers: [["accept", "*/*"]] as [string, string][],
  bodyMode: "none",
  followRedirects: true,
  timeoutMs: 30000,
  verifyTls: true,
};

describe.each(TRANSPORTS)("over the $transport transport", ({ install }) => {
  it("is the host", async () => {
    install(() => ok());
    expect((await freshBridge()).isHost()).toBe(true);
  });

  it.each(CONTRACT_CASES)("$name", async ({ run, command, args, answer, result }) => {
    const core = install(() => answer);
    const bridge = await freshBridge();
    await expect(run(bridge)).resolves.toStrictEqual(result);
    expect(core.calls).toStrictEqual([{ command, args }]);
  });

  it("executeHttp sends the payload and the request id", async () => {
    const core = install(() => ok({ status: 204, timestamp: "0" }));
    const bridge = await freshBridge();
    const response = await bridge.executeHttp(REQUEST, "tab-7");
    expect(core.calls).toStrictEqual([{ command: "execute_http", args: { req: REQUEST, requestId: "tab-7" } }]);
    expect(response.timestamp).toBe("1970-01-01T00:00:00.000Z");
  });

  it("a cancelled send rejects with the core's exact text and its code", async () => {
    install(() => fail("REQUEST_CANCELLED", "cancelled"));
    const bridge = await freshBridge();
    const error = await bridge.executeHttp(REQUEST, "tab-7").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(bridge.BridgeError);
    expect(error).toMatchObject({ message: "REQUEST_CANCELLED", code: "cancelled" });
    expect(String(error)).toBe("REQUEST_CANCELLED");
    expect(bridge.isCancelled(error)).toBe(true);
  });

  it("any other failure rejects with the core's error string and code", async () => {
    install(() => fail("invalid args `spillPath` for command `read_response_spill`: missing", "invalid_args"));
    const bridge = await freshBridge();
    const error = await bridge.readSpill(SPILL, "").catch((e: unknown) => e);
    expect(error).toMatchObject({ message: "invalid args `spillPath` for command `read_response_spill`: missing", code: "invalid_args" });
    expect(String(error)).toBe("invalid args `spillPath` for command `read_response_spill`: missing");
    expect(bridge.failureCode(error)).toBe("invalid_args");
    expect(bridge.isCancelled(error)).toBe(false);
  });

  it("keeps preferences in the core, read once and then synchronously", async () => {
    const core = install((command) =>
      command === "preferences_load" ? ok({ "orvane.theme": "dark", "orvane.sidebarOpen": "0", odd: 5 }) : ok(),
    );
    const bridge = await freshBridge();
    expect(bridge.getPreference("orvane.theme")).toBeNull(); // nothing before the load
    await bridge.loadPreferences();
    expect(bridge.getPreference("orvane.theme")).toBe("dark");
    expect(bridge.getPreference("odd")).toBeNull(); // only strings are preferences
    expect(bridge.getPreference("orvane.unknown")).toBeNull();

    const setting = bridge.setPreference("orvane.theme", "light");
    expect(bridge.getPreference("orvane.theme")).toBe("light"); // visible before the write returns
    await setting;
    await bridge.removePreference("orvane.sidebarOpen");
    expect(bridge.getPreference("orvane.sidebarOpen")).toBeNull();

    expect(core.calls).toStrictEqual([
      { command: "preferences_load", args: {} },
      { command: "preference_set", args: { key: "orvane.theme", value: "light" } },
      { command: "preference_remove", args: { key: "orvane.sidebarOpen" } },
    ]);
    expect(localStorage.length).toBe(0);
  });
});

// ---- normalisation of execute_http's result ----

const RAW_RESPONSE = {
  status: 200,
  statusText: "OK",
  headers: [
    ["content-type", "text/plain"],
    ["set-cookie", "a=1"],
    ["set-cookie", "b=2"],
  ],
  body: "hello",
  bodyEncoding: "utf8",
  bodyBytes: 5,
  bodyTruncated: false,
  latencyMs: 12,
  timestamp: "1700000000",
  contentType: "text/plain",
  finalUrl: "http://127.0.0.1:9/final",
};
const ARRIVED = "2025-03-04T05:06:07.000Z";

// `patch` changes the host's answer (undefined removes a key); `want` is what changes in the
// result compared with that answer. Every other field must come through untouched.
const NORMALISE_CASES: { name: string; patch: Record<string, unknown>; want: Record<string, unknown> }[] = [
  { name: "seconds become ISO", patch: {}, want: { timestamp: "2023-11-14T22:13:20.000Z" } },
  { name: "zero seconds", patch: { timestamp: "0" }, want: { timestamp: "1970-01-01T00:00:00.000Z" } },
  { name: "seconds as a number", patch: { timestamp: 1700000000 }, want: { timestamp: "2023-11-14T22:13:20.000Z" } },
  { name: "an ISO timestamp is kept", patch: { timestamp: "2024-05-06T07:08:09.123Z" }, want: {} },
  { name: "any text with a T is kept as it is", patch: { timestamp: "2024-05-06T07:08" }, want: {} },
  { name: "an unreadable timestamp becomes the arrival time", patch: { timestamp: "soon" }, want: { timestamp: ARRIVED } },
  { name: "an empty timestamp becomes the arrival time", patch: { timestamp: "" }, want: { timestamp: ARRIVED } },
  { name: "a missing timestamp becomes the arrival time", patch: { timestamp: undefined }, want: { timestamp: ARRIVED } },
  { name: "seconds beyond any date", patch: { timestamp: "1e300" }, want: { timestamp: ARRIVED } },
  { name: "base64 stays base64", patch: { timestamp: "0", bodyEncoding: "base64" }, want: { timestamp: "1970-01-01T00:00:00.000Z" } },
  { name: "BASE64 is not base64", patch: { timestamp: "0", bodyEncoding: "BASE64" }, want: { timestamp: "1970-01-01T00:00:00.000Z", bodyEncoding: "utf8" } },
  { name: "a missing encoding is utf8", patch: { timestamp: "0", bodyEncoding: undefined }, want: { timestamp: "1970-01-01T00:00:00.000Z", bodyEncoding: "utf8" } },
  { name: "a string true is not truncated", patch: { timestamp: "0", bodyTruncated: "true" }, want: { timestamp: "1970-01-01T00:00:00.000Z", bodyTruncated: false } },
  { name: "1 is not truncated", patch: { timestamp: "0", bodyTruncated: 1 }, want: { timestamp: "1970-01-01T00:00:00.000Z", bodyTruncated: false } },
  { name: "a missing flag is not truncated", patch: { timestamp: "0", bodyTruncated: undefined }, want: { timestamp: "1970-01-01T00:00:00.000Z", bodyTruncated: false } },
  {
    name: "a spilled body keeps its path and flag",
    patch: { timestamp: "0", bodyTruncated: true, bodySpillPath: SPILL, bodyBytes: 3_000_000 },
    want: { timestamp: "1970-01-01T00:00:00.000Z" },
  },
  { name: "fields the bridge does not know pass through", patch: { timestamp: "0", extra: { a: [1] } }, want: { timestamp: "1970-01-01T00:00:00.000Z" } },
];

describe("executeHttp normalisation", () => {
  it.each(NORMALISE_CASES)("$name", async ({ patch, want }) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(ARRIVED));
    const answer: Record<string, unknown> = { ...RAW_RESPONSE, ...patch };
    for (const key of Object.keys(patch)) {
      if (patch[key] === undefined) {
        delete answer[key];
      }
    }
    installDesktop(() => ok(structuredClone(answer)));
    const bridge = await freshBridge();
    const response = await bridge.executeHttp(REQUEST, "r");
    expect(response).toStrictEqual({ ...answer, ...want });
  });
});

describe("isCancelled", () => {
  it.each([
    ["REQUEST_CANCELLED", true],
    [new Error("REQUEST_CANCELLED"), true],
    [{ message: "REQUEST_CANCELLED" }, true],
    ["request_cancelled", false],
    [" REQUEST_CANCELLED", false],
    [new Error("REQUEST_CANCELLED: by user"), false],
    [new Error("timed out"), false],
    [{ error: "REQUEST_CANCELLED" }, false],
    [null, false],
    [undefined, false],
    [42, false],
  ])("%o → %s", async (error, expected) => {
    const bridge = await freshBridge();
    expect(bridge.isCancelled(error)).toBe(expected);
  });
});

describe("failureCode", () => {
  it("is the core's code, desktop_required outside the host, failed for the rest", async () => {
    const bridge = await freshBridge();
    expect(bridge.failureCode(new bridge.BridgeError("Folders can nest at most 5 levels", "depth_limit"))).toBe("depth_limit");
    expect(bridge.failureCode(await bridge.invoke("executable_path").catch((e: unknown) => e))).toBe("desktop_required");
    // Words alone never give a code: only the core names its failures.
    expect(bridge.failureCode("REQUEST_CANCELLED")).toBe("failed");
    expect(bridge.failureCode(new Error("boom"))).toBe("failed");
  });

  it("an answer without a code (an older core) is a plain failure", async () => {
    installServe(() => ({ ok: false, error: "disk full" }) as unknown as Answer);
    const bridge = await freshBridge();
    const error = await bridge.invoke("executable_path").catch((e: unknown) => e);
    expect(error).toMatchObject({ message: "disk full", code: "failed" });
  });
});

// ---- no core: a plain browser preview ----

describe("without a core", () => {
  let fetchSpy: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    fetchSpy = vi.fn();
    vi.stubGlobal("fetch", fetchSpy);
  });

  it("is not the host, and sending needs the desktop app", async () => {
    const bridge = await freshBridge();
    expect(bridge.isHost()).toBe(false);
    const error = await bridge.executeHttp(REQUEST, "r").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(Error);
    expect((error as Error).message).toBe("DESKTOP_REQUIRED");
    await expect(bridge.invoke("executable_path")).rejects.toBe("DESKTOP_REQUIRED");
  });

  it("cancelling, deleting spills and listening do nothing", async () => {
    const bridge = await freshBridge();
    await expect(bridge.cancelRequest("r")).resolves.toBeUndefined();
    await expect(bridge.deleteSpill({ bodySpillPath: SPILL })).resolves.toBeUndefined();
    const unlisten = bridge.listen("app-menu", () => {});
    unlisten();
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it("keeps secrets in memory for the page only", async () => {
    const bridge = await freshBridge();
    await bridge.setSecret("env:e1:r1", "s3cret");
    expect(await bridge.getSecret("env:e1:r1")).toBe("s3cret");
    expect(await bridge.getSecret("env:e1:unknown")).toBeNull();
    await bridge.deleteSecret("env:e1:r1");
    expect(await bridge.getSecret("env:e1:r1")).toBeNull();
    expect(localStorage.length + sessionStorage.length).toBe(0); // never in the browser's storage
    await expect((await freshBridge()).getSecret("env:e1:r1")).resolves.toBeNull(); // gone with the page
  });

  it("keeps preferences in the browser's local storage", async () => {
    localStorage.setItem("orvane.theme", "dark");
    const bridge = await freshBridge();
    await bridge.loadPreferences();
    expect(bridge.getPreference("orvane.theme")).toBe("dark");
    await bridge.setPreference("orvane.sidebarOpen", "0");
    expect(localStorage.getItem("orvane.sidebarOpen")).toBe("0");
    expect(bridge.getPreference("orvane.sidebarOpen")).toBe("0");
    await bridge.removePreference("orvane.theme");
    expect(bridge.getPreference("orvane.theme")).toBeNull();
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it("reports a preference the storage refused", async () => {
    const bridge = await freshBridge();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("quota exceeded", "QuotaExceededError");
    });
    await expect(bridge.setPreference("orvane.theme", "dark")).rejects.toMatch(/preference not saved: quota exceeded/);
  });
});

// ---- serve mode specifics ----

describe("serve mode", () => {
  it("takes the token from the address, hides it and keeps it for a reload", async () => {
    const core = installServe(() => ok(), "abc123");
    window.history.replaceState(null, "", "/?token=abc123&tab=2#body");
    await (await freshBridge()).invoke("executable_path");
    expect(window.location.pathname + window.location.search + window.location.hash).toBe("/?tab=2#body");

    window.history.replaceState(null, "", "/"); // a reload: the address no longer has it
    await (await freshBridge()).invoke("executable_path");
    expect(core.tokens).toStrictEqual(["abc123", "abc123"]);
  });

  const REFUSALS: { name: string; reply: () => Response | Promise<Response>; message: RegExp }[] = [
    {
      name: "401",
      reply: () => new Response('{"ok":false,"error":"unauthorized: missing or wrong X-Zephra-Token"}', { status: 401 }),
      message: /^preference_set was refused by Zephra \(HTTP 401\): unauthorized: missing or wrong X-Zephra-Token$/,
    },
    {
      name: "403",
      reply: () => new Response('{"ok":false,"error":"forbidden"}', { status: 403 }),
      message: /\(HTTP 403\): forbidden$/,
    },
    {
      name: "a non-JSON error page",
      reply: () => new Response("Bad Gateway", { status: 502 }),
      message: /\(HTTP 502\): Bad Gateway$/,
    },
    {
      name: "an unreadable 200",
      reply: () => new Response("<html>", { status: 200 }),
      message: /^preference_set got an unreadable answer from Zephra$/,
    },
    {
      name: "a 200 without ok",
      reply: () => new Response('{"result":1}', { status: 200 }),
      message: /unreadable answer/,
    },
    {
      name: "no connection",
      reply: () => Promise.reject(new TypeError("Failed to fetch")),
      message: /^cannot reach Zephra for preference_set: Failed to fetch$/,
    },
  ];

  it.each(REFUSALS)("a call answered with $name rejects with a readable text", async ({ reply, message }) => {
    installServe(() => ok());
    vi.stubGlobal("fetch", vi.fn(reply));
    const bridge = await freshBridge();
    const error = await bridge.setPreference("orvane.theme", "dark").catch((e: unknown) => e);
    expect(typeof error).toBe("string");
    expect(error).toMatch(message);
  });

  it("sends preference writes one after another, even after a failure", async () => {
    installServe(() => ok());
    const pending: { value: unknown; finish: (answer: Answer) => void }[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise<Response>((resolve) => {
            const { args } = JSON.parse(String(init.body)) as Call;
            pending.push({ value: args.value, finish: (answer) => resolve(new Response(JSON.stringify(answer))) });
          }),
      ),
    );
    const bridge = await freshBridge();
    const first = bridge.setPreference("orvane.theme", "light");
    const second = bridge.setPreference("orvane.theme", "dark");
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    pending[0].finish(fail("preferences not saved: disk full"));
    await expect(first).rejects.toMatchObject({ message: "preferences not saved: disk full", code: "failed" });
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1].finish(ok());
    await second;
    expect(pending.map((p) => p.value)).toStrictEqual(["light", "dark"]);
  });

  class FakeEventSource {
    static readonly CLOSED = 2;
    static opened: FakeEventSource[] = [];
    readyState = 1;
    onmessage: ((message: MessageEvent) => void) | null = null;
    onerror: (() => void) | null = null;
    constructor(readonly url: string) {
      FakeEventSource.opened.push(this);
    }
    close() {
      this.readyState = FakeEventSource.CLOSED;
    }
    send(data: string) {
      this.onmessage?.({ data } as MessageEvent);
    }
  }

  it("fans the one event stream out to the listeners of each event", async () => {
    FakeEventSource.opened = [];
    installServe(() => ok(), "tok en");
    vi.stubGlobal("EventSource", FakeEventSource);
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const bridge = await freshBridge();
    const got: string[] = [];
    const record = (name: string): EventHandler => (payload) => got.push(`${name}:${JSON.stringify(payload)}`);

    const stopA = bridge.listen("app-menu", record("a"));
    bridge.listen("app-menu", () => {
      throw new Error("listener bug");
    });
    const stopB = bridge.listen("app-menu", record("b"));
    const stopC = bridge.listen("deep-link-received", record("c"));
    expect(FakeEventSource.opened.map((s) => s.url)).toStrictEqual(["/bridge/events?token=tok%20en"]);
    const stream = FakeEventSource.opened[0];

    stream.send('{"event":"app-menu","payload":"new-request"}');
    stream.send('{"event":"deep-link-received","payload":["orvane-api://invite?token=x"]}');
    stream.send("{oops");
    stream.send('{"payload":1}');
    stream.send('{"event":"nobody-listens","payload":1}');
    expect(got).toStrictEqual(['a:"new-request"', 'b:"new-request"', 'c:["orvane-api://invite?token=x"]']);
    expect(consoleError).toHaveBeenCalledTimes(3); // the throwing listener and two unreadable events

    stopA();
    stopA(); // a second call must not remove anyone else
    got.length = 0;
    stream.send('{"event":"app-menu","payload":"save"}');
    expect(got).toStrictEqual(['b:"save"']);
    stopB();
    stopC();
    expect(stream.readyState).toBe(1); // the throwing listener still listens
  });

  it("closes the stream with its last listener and opens a new one for the next", async () => {
    FakeEventSource.opened = [];
    installServe(() => ok());
    vi.stubGlobal("EventSource", FakeEventSource);
    const bridge = await freshBridge();
    const stop1 = bridge.listen("app-menu", () => {});
    const stop2 = bridge.listen("deep-link-received", () => {});
    stop1();
    expect(FakeEventSource.opened[0].readyState).toBe(1);
    stop2();
    expect(FakeEventSource.opened[0].readyState).toBe(FakeEventSource.CLOSED);
    bridge.listen("app-menu", () => {});
    expect(FakeEventSource.opened).toHaveLength(2);
    expect(FakeEventSource.opened[1].readyState).toBe(1);
  });
});

describe("desktop events", () => {
  it("go straight through the host's own listen", async () => {
    const handlers = new Map<string, EventHandler>();
    let stopped = "";
    window.__ZEPHRA_HOST__ = {
      invoke: () => Promise.resolve(null),
      listen(event, handler) {
        handlers.set(event, handler);
        return () => (stopped = event);
      },
    };
    const bridge = await freshBridge();
    const got: unknown[] = [];
    const stop = bridge.listen("deep-link-received", (payload) => got.push(payload));
    handlers.get("deep-link-received")?.(["orvane-api://x"]);
    stop();
    expect(got).toStrictEqual([["orvane-api://x"]]);
    expect(stopped).toBe("deep-link-received");
  });
});
