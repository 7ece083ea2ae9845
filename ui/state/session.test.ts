import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hydrate, reloadAfterRemoteChanges, type Snapshot } from "./hydrate";
import type { EditorTab, RequestRecord } from "./records";
import { cutDownResponse, parseSession, saveSessionNow, startSessionSaving, type SavedSession } from "./session";
import { createStore } from "./store";
import { patchDraft } from "./tabs";
import {
  fakeCore,
  makeCollection,
  makeEnvironment,
  makeRequest,
  makeResponse,
  settle,
  storeWith,
  storeWithTabs,
  type FakeCore,
} from "./test_utils";

const SESSION_KEY = "orvane.uiSession";

function snapshot(fields: Partial<Snapshot> = {}): Snapshot {
  return { workspaces: [], collections: [], folders: [], requests: [], environments: [], history: [], globals: [], ...fields };
}

function session(fields: Partial<SavedSession>): string {
  return JSON.stringify({
    version: 1,
    tabs: [],
    drafts: {},
    activeTabId: null,
    activeCollectionId: null,
    expandedCollectionIds: [],
    responses: {},
    ...fields,
  });
}

async function hydrated(core: FakeCore) {
  const store = createStore(core.deps);
  await hydrate(store);
  return store;
}

describe("cut-down responses in the saved session", () => {
  it.each([
    ["a small body is kept whole", { bodyBytes: 11 }, { body: '{"ok":true}', bodyBytes: 11 }],
    ["a 300,000-byte body is dropped with bodyBytes 0", { bodyBytes: 300_000, body: "x" }, { body: "", bodyBytes: 0 }],
    ["exactly 256,000 bytes is kept", { bodyBytes: 256_000 }, { body: '{"ok":true}', bodyBytes: 256_000 }],
    ["a truncated body keeps bodyBytes", { bodyBytes: 5_000_000, bodyTruncated: true }, { body: "", bodyBytes: 5_000_000, bodyTruncated: false }],
    ["a spilled body loses its path", { bodyBytes: 100, bodySpillPath: "/tmp/r.bin" }, { body: "", bodyBytes: 0 }],
  ])("%s", (_label, fields, expected) => {
    const cut = cutDownResponse(makeResponse(fields));
    expect(cut).toMatchObject(expected);
    expect(cut.bodySpillPath).toBeUndefined();
  });
});

describe("parseSession", () => {
  it.each([
    ["not JSON", "{", null],
    ["another version", JSON.stringify({ version: 2, tabs: [] }), null],
    ["tabs not a list", JSON.stringify({ version: 1, tabs: {} }), null],
  ])("ignores %s", (_label, text, expected) => {
    expect(parseSession(text)).toBe(expected);
  });

  it("reads missing parts as empty and missing ids as null", () => {
    expect(parseSession(JSON.stringify({ version: 1, tabs: [], expandedCollectionIds: "x" }))).toEqual({
      version: 1,
      tabs: [],
      drafts: {},
      activeTabId: null,
      activeCollectionId: null,
      expandedCollectionIds: [],
      responses: {},
    });
  });
});

describe("hydrate", () => {
  it("restores tabs against the stored requests: a deleted request's tab goes, a scratch tab stays", async () => {
    const collection = makeCollection();
    const kept = makeRequest({ collectionId: collection.id, name: "kept" });
    const deleted = makeRequest({ collectionId: collection.id, name: "deleted" });
    const scratch = makeRequest({ collectionId: collection.id, name: "scratch" });
    const tabs: EditorTab[] = [
      { id: "t1", requestId: kept.id, dirty: true },
      { id: "t2", requestId: deleted.id, dirty: false },
      { id: "t3", requestId: scratch.id, dirty: false, scratch: true },
    ];
    const core = fakeCore({ load_snapshot: () => snapshot({ collections: [collection], requests: [kept] }) });
    core.prefs.set(
      SESSION_KEY,
      session({
        tabs,
        drafts: { t1: { ...kept, url: "http://edited" }, t2: deleted, t3: scratch },
        activeTabId: "t2",
        activeCollectionId: collection.id,
        expandedCollectionIds: [collection.id, "gone"],
        responses: { t1: makeResponse({ body: "" , bodyBytes: 0 }) },
      }),
    );
    const state = (await hydrated(core)).getState();
    expect(state.hydrated).toBe(true);
    expect(state.tabs).toEqual([tabs[0], tabs[2]]);
    expect(state.drafts.t1.url).toBe("http://edited");
    expect(state.activeTabId).toBe("t3"); // the saved active tab is gone: the last kept one
    expect(state.expandedCollectionIds).toEqual([collection.id]);
    expect(Object.keys(state.responses)).toEqual(["t1"]);
    expect(core.callsOf("load_snapshot")).toEqual([{ purgeTombstones: true, historyBodies: false }]);
  });

  it("without a session expands every collection and prefers the first favourite", async () => {
    const plain = makeCollection({ sortOrder: 0 });
    const favourite = makeCollection({ sortOrder: 5, favorite: true });
    const core = fakeCore({ load_snapshot: () => snapshot({ collections: [plain, favourite] }) });
    const state = (await hydrated(core)).getState();
    expect(state.activeCollectionId).toBe(favourite.id);
    expect(state.expandedCollectionIds).toEqual([plain.id, favourite.id]);
    expect(state.tabs).toEqual([]);
  });

  it("keeps only the local part of the tree but checks the session against every request", async () => {
    const local = makeCollection();
    const shared = makeCollection({ workspaceId: "w1" });
    const sharedRequest = makeRequest({ collectionId: shared.id, workspaceId: "w1" });
    const core = fakeCore({
      load_snapshot: () => snapshot({ collections: [local, shared], requests: [sharedRequest] }),
    });
    core.prefs.set(SESSION_KEY, session({ tabs: [{ id: "t", requestId: sharedRequest.id, dirty: false }], drafts: { t: sharedRequest } }));
    const state = (await hydrated(core)).getState();
    expect(state.collections.map((c) => c.id)).toEqual([local.id]);
    expect(state.requests).toEqual([]);
    expect(state.tabs.map((t) => t.id)).toEqual(["t"]);
  });

  it("fills in secret values and keeps only the newest of several active environments", async () => {
    const collection = makeCollection({ variables: [{ id: "c1", key: "key", value: "", enabled: true, secret: true }] });
    const older = makeEnvironment({ collectionId: collection.id, isActive: true, updatedAt: "2024-01-01T00:00:00.000Z" });
    const newer = makeEnvironment({ collectionId: collection.id, isActive: true, updatedAt: "2024-02-01T00:00:00.000Z" });
    const core = fakeCore({
      load_snapshot: () => snapshot({ collections: [collection], environments: [older, newer] }),
      load_secret_values: (args) =>
        (args.variables as { value: string }[]).map((v) => ({ ...v, value: `secret of ${args.scope}:${args.ownerId}` })),
      set_active_environment: () => null,
    });
    const state = (await hydrated(core)).getState();
    expect(state.collections[0].variables[0].value).toBe(`secret of col:${collection.id}`);
    expect(core.callsOf("load_secret_values")).toHaveLength(1); // lists without secrets are not sent
    expect(state.environments.map((e) => e.isActive)).toEqual([false, true]);
    expect(core.callsOf("set_active_environment")).toEqual([{ collectionId: collection.id, environmentId: newer.id }]);
  });

  it("keeps the load failure as initError and still finishes", async () => {
    const core = fakeCore({
      load_snapshot: () => {
        throw "Failed to load local data: file is not a database";
      },
    });
    const state = (await hydrated(core)).getState();
    expect(state).toMatchObject({ hydrated: true, initError: "file is not a database", tabs: [] });
  });

  it.each([
    [null, "dark"],
    ["light", "light"],
  ])("takes the theme from the preference %j", async (preference, theme) => {
    const core = fakeCore({ load_snapshot: () => snapshot() });
    const applied: string[] = [];
    core.deps.applyTheme = (t) => applied.push(t);
    if (preference) {
      core.prefs.set("orvane.theme", preference);
    }
    expect((await hydrated(core)).getState().theme).toBe(theme);
    expect(applied).toEqual([theme]);
  });
});

describe("the saved session survives a restart", () => {
  it("restores tabs, drafts, the active tab and cut-down responses", async () => {
    const collection = makeCollection();
    const a = makeRequest({ collectionId: collection.id });
    const b = makeRequest({ collectionId: collection.id });
    const core = fakeCore({ load_snapshot: () => snapshot({ collections: [collection], requests: [a, b] }) });
    const { store, tabIds } = storeWithTabs(core, [a, b], { active: 1, dirty: [1] });
    store.setState({
      responses: {
        [tabIds[0]]: makeResponse({ body: "x".repeat(300_000), bodyBytes: 300_000 }),
        [tabIds[1]]: makeResponse({ body: "head", bodyBytes: 9_000_000, bodyTruncated: true, bodySpillPath: "/tmp/r.bin" }),
      },
      activeCollectionId: collection.id,
      expandedCollectionIds: [collection.id],
    });
    store.setState((s) => ({ drafts: { ...s.drafts, [tabIds[1]]: { ...s.drafts[tabIds[1]], url: "http://draft" } } }));
    saveSessionNow(store);
    await settle();

    const restarted = (await hydrated(core)).getState();
    expect(restarted.tabs).toEqual(store.getState().tabs);
    expect(restarted.activeTabId).toBe(tabIds[1]);
    expect(restarted.drafts[tabIds[1]].url).toBe("http://draft");
    expect(restarted.responses[tabIds[0]]).toMatchObject({ body: "", bodyBytes: 0 });
    expect(restarted.responses[tabIds[1]]).toMatchObject({ body: "", bodyBytes: 9_000_000, bodyTruncated: false });
    expect(restarted.responses[tabIds[1]].bodySpillPath).toBeUndefined();
  });
});

describe("saving the session", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const saved = (core: FakeCore) => parseSession(core.prefs.get(SESSION_KEY) ?? null);

  it("writes 250 ms after the last change of a session key, not for other keys", async () => {
    const core = fakeCore({ parse_query_rows: () => [] });
    const { store } = storeWithTabs(core, [makeRequest()]);
    const stop = startSessionSaving(store);
    store.setState({ historyOpen: true });
    await vi.advanceTimersByTimeAsync(1000);
    expect(core.prefs.has(SESSION_KEY)).toBe(false);

    void patchDraft(store, { url: "http://a" });
    await vi.advanceTimersByTimeAsync(200);
    void patchDraft(store, { url: "http://ab" });
    await vi.advanceTimersByTimeAsync(200);
    expect(core.prefs.has(SESSION_KEY)).toBe(false); // the second edit restarted the wait
    await vi.advanceTimersByTimeAsync(60);
    expect(Object.values(saved(core)!.drafts)[0].url).toBe("http://ab");
    stop();
  });

  it("saves after a pause leave out tabs with a raw body over 256,000 characters; leaving the page saves them", async () => {
    const core = fakeCore({ parse_query_rows: () => [] });
    const large = makeRequest({ body: { mode: "raw", rawLanguage: "json", raw: "x".repeat(256_001) } });
    const limit = makeRequest({ body: { mode: "raw", rawLanguage: "json", raw: "y".repeat(256_000) } });
    const { store, tabIds } = storeWithTabs(core, [large, limit, makeRequest()], { dirty: [0] });
    store.setState({ responses: { [tabIds[0]]: makeResponse(), [tabIds[1]]: makeResponse() } });
    const stop = startSessionSaving(store);
    void patchDraft(store, { url: "http://typed" });
    await vi.advanceTimersByTimeAsync(250);
    const paused = saved(core)!;
    expect(paused.tabs.map((t) => t.id)).toEqual([tabIds[1], tabIds[2]]);
    expect(Object.keys(paused.drafts).sort()).toEqual([tabIds[1], tabIds[2]].sort());
    expect(Object.keys(paused.responses)).toEqual([tabIds[1]]);
    expect(paused.activeTabId).toBe(tabIds[0]);

    window.dispatchEvent(new Event("beforeunload"));
    const leaving = saved(core)!;
    expect(leaving.tabs.map((t) => t.id)).toEqual(tabIds);
    expect(leaving.drafts[tabIds[0]]).toMatchObject({ url: "http://typed", body: { raw: large.body.raw } });
    stop();
  });

  it("does not write before hydration", async () => {
    const core = fakeCore();
    const store = storeWith(core, { hydrated: false });
    const stop = startSessionSaving(store);
    store.setState({ activeCollectionId: "c" });
    await vi.advanceTimersByTimeAsync(1000);
    window.dispatchEvent(new Event("beforeunload"));
    expect(core.prefs.has(SESSION_KEY)).toBe(false);
    stop();
  });

  it.each([
    ["beforeunload", () => window.dispatchEvent(new Event("beforeunload"))],
    [
      "the page becoming hidden",
      () => {
        Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      },
    ],
  ])("writes at once on %s", async (_label, fire) => {
    const core = fakeCore();
    const store = storeWith(core);
    const stop = startSessionSaving(store);
    store.setState({ activeCollectionId: "c1" });
    fire();
    expect(saved(core)?.activeCollectionId).toBe("c1");
    stop();
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
  });
});

describe("reloadAfterRemoteChanges", () => {
  it("follows stored requests: clean tabs take them, dirty ones only when the stored copy is newer", async () => {
    const collection = makeCollection();
    const base = (name: string, updatedAt: string) => makeRequest({ collectionId: collection.id, name, updatedAt });
    const clean = base("clean", "2024-01-01T00:00:00.000Z");
    const dirtyOlder = base("dirty-older", "2024-03-01T00:00:00.000Z");
    const dirtyNewer = base("dirty-newer", "2024-01-01T00:00:00.000Z");
    const vanishedClean = base("vanished-clean", "2024-01-01T00:00:00.000Z");
    const vanishedDirty = base("vanished-dirty", "2024-01-01T00:00:00.000Z");
    const remote = (r: RequestRecord, updatedAt: string) => ({ ...r, name: `${r.name} (remote)`, updatedAt });
    const core = fakeCore({
      load_snapshot: () =>
        snapshot({
          collections: [collection],
          requests: [
            remote(clean, "2024-01-01T00:00:00.000Z"),
            remote(dirtyOlder, "2024-02-01T00:00:00.000Z"),
            remote(dirtyNewer, "2024-02-01T00:00:00.000Z"),
          ],
        }),
    });
    const { store, tabIds } = storeWithTabs(core, [clean, dirtyOlder, dirtyNewer, vanishedClean, vanishedDirty], {
      dirty: [1, 2, 4],
      active: 3,
    });
    await reloadAfterRemoteChanges(store);
    const state = store.getState();
    expect(state.tabs.map((t) => [state.drafts[t.id].name, t.dirty])).toEqual([
      ["clean (remote)", false],
      ["dirty-older", true],
      ["dirty-newer (remote)", false],
      ["vanished-dirty", true],
    ]);
    expect(state.drafts[tabIds[3]]).toBeUndefined();
    expect(state.activeTabId).toBe(tabIds[0]); // the active tab went: the first one takes over
    expect(core.callsOf("load_snapshot")).toEqual([{ workspaceId: null, historyBodies: false }]);
  });
});

describe("auth secrets and the saved session", () => {
  const secrets = {
    awsSecretKey: "aws-secret-41",
    awsSessionToken: "aws-session-42",
    digestPassword: "digest-pw-43",
    oauth2AccessToken: "token-44",
    oauth2ClientSecret: "client-secret-45",
    oauth2Password: "owner-pw-46",
  };

  it("leaves every secret out of the saved text and takes it back from the stored request", async () => {
    const collection = makeCollection();
    const stored = makeRequest({ collectionId: collection.id, auth: { type: "oauth2", oauth2ClientId: "cid", ...secrets } });
    const core = fakeCore({ load_snapshot: () => snapshot({ collections: [collection], requests: [stored] }) });
    const tabs: EditorTab[] = [{ id: "t1", requestId: stored.id, dirty: true }];
    const store = await hydrated(core);
    store.setState({ tabs, drafts: { t1: { ...stored, url: "http://edited" } }, activeTabId: "t1" });
    saveSessionNow(store);
    await settle();
    const text = core.prefs.get(SESSION_KEY)!;
    expect(text).toContain("http://edited");
    expect(text).toContain("cid");
    for (const value of Object.values(secrets)) {
      expect(text).not.toContain(value);
    }

    // The next start: the draft's edits come back, and so do the secrets, from the keychain's record.
    const restored = (await hydrated(core)).getState();
    expect(restored.drafts.t1.url).toBe("http://edited");
    expect(restored.drafts.t1.auth).toMatchObject({ oauth2ClientId: "cid", ...secrets });
  });
});
