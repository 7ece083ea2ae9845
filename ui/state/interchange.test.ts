import { afterEach, describe, expect, it, vi } from "vitest";
import {
  copyRequestAsCurl,
  EXPORT_MEDIA_TYPE,
  exportCollection,
  exportFolder,
  generateSnippet,
  importCurl,
  importPostman,
  importSwagger,
  pickAndImportPostman,
  platform,
} from "./interchange";
import type { Environment, RequestRecord } from "./records";
import { fakeCore, makeCollection, makeEnvironment, makeFolder, makeRequest, storeWith, storeWithTabs } from "./test_utils";

afterEach(() => {
  vi.restoreAllMocks();
});

const builtRequest = {
  name: "users",
  method: "POST",
  url: "https://h.example.com/v1/users",
  headers: [{ id: "h1", key: "Accept", value: "application/json", enabled: true }],
  queryParams: [{ id: "q1", key: "", value: "", enabled: true }],
  body: { mode: "raw", raw: '{\n  "a": 1\n}', rawLanguage: "json" },
  auth: { type: "none" },
  settings: { followRedirects: true, timeoutMs: 30000, verifyTls: false },
  scripts: { preRequest: "", postResponse: "" },
  createdAt: "2024-05-01T10:00:00.000Z",
  updatedAt: "2024-05-01T10:00:00.000Z",
  deletedAt: null,
};

const parsedOk = {
  ok: true,
  build: {
    preview: { method: "POST", url: builtRequest.url, name: "users", headerCount: 1, queryCount: 0, bodyMode: "raw", authType: "none", envName: "h.example.com", variables: [], warnings: [] },
    environmentName: "h.example.com",
    variables: [],
    request: builtRequest,
  },
};

const parseFailure = { ok: false, error: { message: "Unclosed single quote in the cURL command.", hint: "Add the missing ' or paste the command again from your browser." }, warnings: [] };

const toastTexts = (store: ReturnType<typeof storeWith>) => store.getState().toasts.map((t) => [t.kind, t.message]);

describe("importCurl without saving", () => {
  it("opens the built request in a new unsaved scratch tab of the active collection", async () => {
    const core = fakeCore({ parse_curl: () => parsedOk });
    const other = makeCollection({ name: "Other" });
    const active = makeCollection({ name: "Active" });
    const store = storeWith(core, { collections: [other, active], activeCollectionId: active.id, importOpen: true, workspace: null, user: { id: "u1" } });

    expect(await importCurl(store, "curl -k ...", { persist: false })).toEqual({ ok: true });

    expect(core.callsOf("parse_curl")).toEqual([{ text: "curl -k ...", templateEnv: false }]);
    const s = store.getState();
    expect(s.tabs).toHaveLength(1);
    expect(s.tabs[0]).toMatchObject({ dirty: true, scratch: true });
    expect(s.activeTabId).toBe(s.tabs[0].id);
    const draft = s.drafts[s.tabs[0].id];
    expect(draft).toMatchObject({ method: "POST", url: builtRequest.url, collectionId: active.id, folderId: null, ownerId: "u1" });
    expect(draft.settings.verifyTls).toBe(false);
    expect(draft.id).toBe(s.tabs[0].requestId);
    // Nothing stored: the tree is untouched.
    expect(s.requests).toEqual([]);
    expect(core.callsOf("import_curl")).toEqual([]);
    expect(s.importOpen).toBe(false);
    expect(toastTexts(store)).toEqual([["success", "Opened POST “users” without saving"]]);
  });

  it("returns a failed parse unchanged and leaves the store alone", async () => {
    const core = fakeCore({ parse_curl: () => parseFailure });
    const store = storeWith(core, { importOpen: true });
    const before = store.getState();
    expect(await importCurl(store, "curl 'x", { persist: false })).toEqual(parseFailure);
    expect(store.getState()).toBe(before);
  });
});

describe("importCurl into a collection", () => {
  const savedEnvironment = (collectionId: string): Environment =>
    makeEnvironment({
      collectionId,
      name: "h.example.com",
      isActive: true,
      variables: [{ id: "v1", key: "baseUrl", value: "https://h.example.com", secret: false, enabled: true }],
    });

  it("saves into the active collection, activates the environment, opens the request and the variables panel", async () => {
    const first = makeCollection({ name: "First" });
    const active = makeCollection({ name: "Active" });
    const existing = [makeRequest({ collectionId: active.id }), makeRequest({ collectionId: active.id }), makeRequest({ collectionId: first.id })];
    const oldEnv = makeEnvironment({ collectionId: first.id, isActive: true });
    let saved: RequestRecord | null = null;
    let env: Environment | null = null;
    const core = fakeCore({
      import_curl: (args) => {
        saved = makeRequest({ collectionId: String(args.collectionId), name: "users" });
        env = savedEnvironment(String(args.collectionId));
        return { ...parsedOk, saved: { collection: null, request: saved, environment: env, environmentCreated: true, message: "Imported POST “users” · 1 env variable" } };
      },
    });
    const store = storeWith(core, {
      collections: [first, active],
      activeCollectionId: active.id,
      requests: existing,
      environments: [oldEnv],
      importOpen: true,
      workspace: { id: "w1", name: "W", isPersonal: true, createdBy: null, createdAt: "" },
      user: { id: "u1" },
    });

    expect(await importCurl(store, "curl https://h.example.com/v1/users")).toEqual({ ok: true });

    expect(core.callsOf("import_curl")).toEqual([
      { text: "curl https://h.example.com/v1/users", collectionId: active.id, workspaceId: "w1", ownerId: "u1", collectionSortOrder: 2, requestSortOrder: 2 },
    ]);
    const s = store.getState();
    expect(s.requests.map((r) => r.id)).toEqual([...existing.map((r) => r.id), saved!.id]);
    expect(s.environments.map((e) => [e.id, e.isActive])).toEqual([
      [oldEnv.id, false],
      [env!.id, true],
    ]);
    expect(s.tabs.map((t) => [t.requestId, t.dirty])).toEqual([[saved!.id, false]]);
    expect(s.activeCollectionId).toBe(active.id);
    expect(s).toMatchObject({ importOpen: false, envEditorOpen: true, rightSidebarTab: "variables" });
    expect(toastTexts(store)).toEqual([["success", "Imported POST “users” · 1 env variable"]]);
  });

  it("without collections lets the core create one, which becomes active and expanded", async () => {
    const created = makeCollection({ name: "h.example.com" });
    const core = fakeCore({
      import_curl: () => ({
        ...parsedOk,
        saved: { collection: created, request: makeRequest({ collectionId: created.id }), environment: savedEnvironment(created.id), environmentCreated: true, message: "m" },
      }),
    });
    const store = storeWith(core, { importOpen: true });
    await importCurl(store, "curl https://h.example.com/");
    expect(core.callsOf("import_curl")[0]).toMatchObject({ collectionId: null, collectionSortOrder: 0, requestSortOrder: 0 });
    const s = store.getState();
    expect(s.collections).toEqual([created]);
    expect(s.activeCollectionId).toBe(created.id);
    expect(s.expandedCollectionIds).toEqual([created.id]);
  });

  it("returns a failed parse and changes nothing", async () => {
    const core = fakeCore({ import_curl: () => parseFailure });
    const store = storeWith(core, { importOpen: true });
    const before = store.getState();
    expect(await importCurl(store, "curl 'x")).toEqual(parseFailure);
    expect(store.getState()).toBe(before);
  });

  it("lets a saving failure propagate with the dialog still open", async () => {
    const core = fakeCore({
      import_curl: () => {
        throw "database is locked";
      },
    });
    const store = storeWith(core, { importOpen: true });
    await expect(importCurl(store, "curl https://h.example.com/")).rejects.toBe("database is locked");
    expect(store.getState()).toMatchObject({ importOpen: true, requests: [], tabs: [] });
  });
});

describe("imports refused to a viewer", () => {
  const cases: [string, (store: ReturnType<typeof storeWith>) => Promise<unknown>][] = [
    ["importCurl", (store) => importCurl(store, "curl https://h.example.com/")],
    ["importPostman", (store) => importPostman(store, { text: "{}" })],
    ["importSwagger", (store) => importSwagger(store, "https://h.example.com/docs")],
  ];
  it.each(cases)("%s calls no core command and shows the view-only notice", async (_name, run) => {
    const core = fakeCore({});
    const store = storeWith(core, { role: "viewer", importOpen: true });
    await run(store);
    expect(core.calls).toEqual([]);
    expect(store.getState().importOpen).toBe(true);
    expect(store.getState().toasts.map((t) => t.kind)).toEqual(["viewOnly"]);
  });
});

function importTree(name: string) {
  const collection = makeCollection({ name });
  const parent = makeFolder({ collectionId: collection.id, name: "Admin" });
  const child = makeFolder({ collectionId: collection.id, name: "Nested", parentFolderId: parent.id });
  const requests = [makeRequest({ collectionId: collection.id, folderId: child.id }), makeRequest({ collectionId: collection.id })];
  const environment = makeEnvironment({
    collectionId: collection.id,
    name: `${name} Environment`,
    isActive: true,
    variables: [{ id: "row-token", key: "token", value: "", secret: true, enabled: true }],
  });
  const summary = { collections: 1, folders: 2, requests: 2, variables: 1, environments: 1, skippedScripts: 0, skipped: [] };
  return { collection, folders: [parent, child], requests, environments: [environment], summary };
}

describe("importPostman", () => {
  it("adds an imported collection's records to the store and makes it the active, only expanded one", async () => {
    const tree = importTree("kmk-blog");
    const core = fakeCore({ import_postman: () => ({ kind: "collection", ...tree, message: "Imported “kmk-blog” — 2 requests, 2 folders · 1 env variable" }) });
    const old = makeCollection({ name: "Old" });
    const oldEnv = makeEnvironment({ collectionId: old.id, isActive: true });
    const store = storeWith(core, { collections: [old], activeCollectionId: old.id, expandedCollectionIds: [old.id], environments: [oldEnv], importOpen: true });

    expect(await importPostman(store, { text: '{"item": []}' })).toBe(true);

    expect(core.callsOf("import_postman")).toEqual([{ text: '{"item": []}', workspaceId: null, ownerId: null, activeCollectionId: old.id }]);
    const s = store.getState();
    expect(s.collections.map((c) => c.name)).toEqual(["Old", "kmk-blog"]);
    expect(s.folders).toEqual(tree.folders);
    expect(s.requests).toEqual(tree.requests);
    expect(s.environments.map((e) => [e.id, e.isActive])).toEqual([
      [oldEnv.id, false],
      [tree.environments[0].id, true],
    ]);
    expect(s).toMatchObject({ activeCollectionId: tree.collection.id, expandedCollectionIds: [tree.collection.id], importOpen: false, envEditorOpen: true, rightSidebarTab: "variables" });
    expect(toastTexts(store)).toEqual([["success", "Imported “kmk-blog” — 2 requests, 2 folders · 1 env variable"]]);
  });

  it("activates an imported environment export for the active collection", async () => {
    const active = makeCollection();
    const oldEnv = makeEnvironment({ collectionId: active.id, isActive: true });
    const imported = makeEnvironment({ collectionId: active.id, name: "Staging", isActive: true });
    const core = fakeCore({ import_postman: () => ({ kind: "environment", environment: imported, summary: {}, message: "Imported environment “Staging” (0 variables)" }) });
    const store = storeWith(core, { collections: [active], activeCollectionId: active.id, environments: [oldEnv], importOpen: true });
    expect(await importPostman(store, { text: "{}" })).toBe(true);
    expect(store.getState().environments.map((e) => [e.name, e.isActive])).toEqual([
      ["Env", false],
      ["Staging", true],
    ]);
    expect(store.getState().collections).toEqual([active]);
    expect(toastTexts(store)).toEqual([["success", "Imported environment “Staging” (0 variables)"]]);
  });

  it("passes no active collection the store no longer holds", async () => {
    const core = fakeCore({ import_postman: () => ({ kind: "collection", ...importTree("X"), message: "m" }) });
    const store = storeWith(core, { activeCollectionId: "gone" });
    await importPostman(store, { path: "/tmp/x.json" });
    expect(core.callsOf("import_postman")).toEqual([{ path: "/tmp/x.json", workspaceId: null, ownerId: null, activeCollectionId: null }]);
  });

  const failures: [string, unknown, string][] = [
    ["a refused kind", "Not a Postman Collection v2.1 or environment export", "Not a Postman Collection v2.1 or environment export"],
    ["the JSON parser's message", "parse error at line 1, column 5: syntax error", "parse error at line 1, column 5: syntax error"],
    ["an error without a message", "", "Invalid JSON"],
  ];
  it.each(failures)("shows %s as a danger notice and keeps the dialog open", async (_what, thrown, shown) => {
    const core = fakeCore({
      import_postman: () => {
        throw thrown;
      },
    });
    const store = storeWith(core, { importOpen: true });
    expect(await importPostman(store, { text: "{" })).toBe(false);
    expect(toastTexts(store)).toEqual([["danger", shown]]);
    expect(store.getState()).toMatchObject({ importOpen: true, collections: [], environments: [] });
  });
});

describe("pickAndImportPostman", () => {
  it.each([
    ["a picked path", "/home/u/c.json", 1],
    ["a cancelled dialog", null, 0],
  ] as const)("with %s", async (_what, picked, imports) => {
    const core = fakeCore({
      "plugin:dialog|open": () => picked,
      import_postman: () => ({ kind: "collection", ...importTree("X"), message: "m" }),
    });
    const store = storeWith(core);
    expect(await pickAndImportPostman(store)).toBe(imports === 1);
    expect(core.callsOf("import_postman").map((a) => a.path)).toEqual(imports ? [picked] : []);
  });
});

describe("importSwagger", () => {
  it("saves the loaded tree with the credentials the core found and adopts it", async () => {
    const tree = importTree("Petstore");
    const env = tree.environments[0];
    const core = fakeCore({
      import_openapi: () => ({
        tree,
        resolvedUrl: "http://127.0.0.1:9/openapi.json",
        secretValues: [{ key: `env:${env.id}:row-token`, value: "s3cret" }],
        message: "Imported “Petstore” from Swagger — 2 requests, 2 folders · http://127.0.0.1:9/openapi.json",
      }),
      save_import_tree: () => null,
    });
    const store = storeWith(core, { importOpen: true, user: { id: "u1" } });

    await importSwagger(store, "  http://127.0.0.1:9/docs  ");

    expect(core.callsOf("import_openapi")).toEqual([{ input: "http://127.0.0.1:9/docs", workspaceId: null, ownerId: "u1" }]);
    const savedTree = core.callsOf("save_import_tree")[0].tree as typeof tree;
    expect(savedTree.environments[0].variables[0].value).toBe("s3cret");
    expect(core.calls.map((c) => c.command)).toEqual(["import_openapi", "save_import_tree"]);
    const s = store.getState();
    expect(s.collections.map((c) => c.id)).toEqual([tree.collection.id]);
    expect(s.folders.map((f) => f.name)).toEqual(["Admin", "Nested"]);
    expect(s.environments[0].variables[0].value).toBe("s3cret");
    expect(s).toMatchObject({ activeCollectionId: tree.collection.id, importOpen: false, envEditorOpen: true });
    expect(toastTexts(store)).toEqual([["success", "Imported “Petstore” from Swagger — 2 requests, 2 folders · http://127.0.0.1:9/openapi.json"]]);
  });

  it.each([
    ["loading", "import_openapi"],
    ["saving", "save_import_tree"],
  ])("throws the core's text when %s fails and changes nothing", async (_step, failing) => {
    const message = "Could not load an OpenAPI document from that URL.\nTried:\nhttp://127.0.0.1:9/docs → HTTP 404";
    const core = fakeCore({
      import_openapi: () => ({ tree: importTree("P"), resolvedUrl: "u", secretValues: [], message: "m" }),
      save_import_tree: () => null,
    });
    core.handlers[failing] = () => {
      throw message;
    };
    const store = storeWith(core, { importOpen: true });
    await expect(importSwagger(store, "http://127.0.0.1:9/docs")).rejects.toBe(message);
    expect(store.getState()).toMatchObject({ importOpen: true, collections: [], toasts: [] });
  });
});

describe("export", () => {
  function exportStore(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
    const core = fakeCore(handlers);
    const collection = makeCollection({ name: "Shop" });
    const other = makeCollection({ name: "Other" });
    const folder = makeFolder({ collectionId: collection.id });
    const deletedFolder = makeFolder({ collectionId: collection.id, deletedAt: "2024-05-02T00:00:00.000Z" });
    const request = makeRequest({ collectionId: collection.id, folderId: folder.id });
    const deletedRequest = makeRequest({ collectionId: collection.id, deletedAt: "2024-05-02T00:00:00.000Z" });
    const store = storeWith(core, {
      collections: [collection, other],
      folders: [folder, deletedFolder, makeFolder({ collectionId: other.id })],
      requests: [request, deletedRequest, makeRequest({ collectionId: other.id })],
    });
    return { core, store, collection, folder, request };
  }

  it("downloads the collection's live records as a file in a browser", async () => {
    const { core, store, collection, folder, request } = exportStore({ export_postman: () => ({ fileName: "Shop.postman_collection.json", text: '{"info":{}}' }) });
    vi.spyOn(platform, "isDesktop").mockReturnValue(false);
    const download = vi.spyOn(platform, "download").mockImplementation(() => undefined);

    expect(await exportCollection(store, collection.id)).toBe("Shop.postman_collection.json");

    expect(core.callsOf("export_postman")).toEqual([{ collection, folders: [folder], requests: [request], folderId: null }]);
    expect(download).toHaveBeenCalledWith("Shop.postman_collection.json", '{"info":{}}', EXPORT_MEDIA_TYPE);
    expect(store.getState().toasts.map((t) => [t.kind, t.message, t.durationMs])).toEqual([["success", "Downloaded Shop.postman_collection.json", 4000]]);
  });

  it("exports one folder under its collection and names a file without .json with it", async () => {
    const { core, store, collection, folder } = exportStore({ export_postman: () => ({ fileName: "Shop-Folder.postman_collection", text: "{}" }) });
    vi.spyOn(platform, "isDesktop").mockReturnValue(false);
    const download = vi.spyOn(platform, "download").mockImplementation(() => undefined);
    await exportFolder(store, folder.id);
    expect(core.callsOf("export_postman")[0]).toMatchObject({ collection, folderId: folder.id });
    expect(download.mock.calls[0][0]).toBe("Shop-Folder.postman_collection.json");
  });

  it("lets the leak guard's refusal through with nothing downloaded and no notice", async () => {
    const { store, collection } = exportStore({
      export_postman: () => {
        throw "Secret value leaked at export.variable[0].value";
      },
    });
    const download = vi.spyOn(platform, "download").mockImplementation(() => undefined);
    await expect(exportCollection(store, collection.id)).rejects.toBe("Secret value leaked at export.variable[0].value");
    expect(download).not.toHaveBeenCalled();
    expect(store.getState().toasts).toEqual([]);
  });

  it.each([
    ["a chosen path", "/home/u/out/shop.json", ["export_postman", "plugin:dialog|save", "export_postman"], ["success", "Downloaded shop.json"]],
    ["a cancelled dialog", null, ["export_postman", "plugin:dialog|save"], null],
  ] as const)("on the desktop writes through the core to %s", async (_what, path, commands, notice) => {
    const { core, store, collection } = exportStore({
      export_postman: (args) => ({ fileName: "Shop.postman_collection.json", text: "{}", path: args.path }),
      "plugin:dialog|save": () => path,
    });
    vi.spyOn(platform, "isDesktop").mockReturnValue(true);
    const download = vi.spyOn(platform, "download").mockImplementation(() => undefined);
    await exportCollection(store, collection.id);
    expect(core.calls.map((c) => c.command)).toEqual(commands);
    expect(core.callsOf("plugin:dialog|save")[0]).toMatchObject({ defaultPath: "Shop.postman_collection.json" });
    if (path) {
      expect(core.callsOf("export_postman")[1].path).toBe(path);
    }
    expect(download).not.toHaveBeenCalled();
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual(notice ? [notice] : []);
  });
});

describe("copyRequestAsCurl", () => {
  it("copies the stored request by id, not the tab's edited draft", async () => {
    const stored = makeRequest({ url: "https://h.example.com/stored" });
    const core = fakeCore({ curl_from_request: (args) => `curl ${(args.request as RequestRecord).url}` });
    const { store } = storeWithTabs(core, [stored]);
    store.setState((s) => ({ drafts: { ...s.drafts, [s.activeTabId!]: { ...stored, url: "https://h.example.com/edited" } } }));
    const write = vi.spyOn(platform, "writeClipboard").mockResolvedValue(undefined);

    expect(await copyRequestAsCurl(store, stored.id)).toBe(true);
    expect(write).toHaveBeenCalledWith("curl https://h.example.com/stored");
    expect(toastTexts(store)).toEqual([["success", "Copied as cURL"]]);
  });

  it("copies the active draft when no request is named", async () => {
    const stored = makeRequest({ url: "https://h.example.com/stored" });
    const core = fakeCore({ curl_from_request: (args) => `curl ${(args.request as RequestRecord).url}` });
    const { store } = storeWithTabs(core, [stored]);
    store.setState((s) => ({ drafts: { ...s.drafts, [s.activeTabId!]: { ...stored, url: "https://h.example.com/edited" } } }));
    const write = vi.spyOn(platform, "writeClipboard").mockResolvedValue(undefined);
    await copyRequestAsCurl(store);
    expect(write).toHaveBeenCalledWith("curl https://h.example.com/edited");
  });

  it("reports a refused clipboard", async () => {
    const core = fakeCore({ curl_from_request: () => "curl x" });
    const { store } = storeWithTabs(core, [makeRequest()]);
    vi.spyOn(platform, "writeClipboard").mockRejectedValue(new DOMException("denied", "NotAllowedError"));
    expect(await copyRequestAsCurl(store, store.getState().requests[0].id)).toBe(false);
    expect(toastTexts(store)).toEqual([["danger", "Could not copy to clipboard"]]);
  });

  it("does nothing for an unknown request", async () => {
    const core = fakeCore({});
    const store = storeWith(core);
    expect(await copyRequestAsCurl(store, "missing")).toBe(false);
    expect(core.calls).toEqual([]);
  });
});

describe("generateSnippet", () => {
  it("hands the core the draft's collection auth for an inheriting draft", async () => {
    const collection = makeCollection({ auth: { type: "bearer", bearerToken: "{{token}}" } });
    const core = fakeCore({ generate_snippet: () => ({ target: "curl", text: "", language: "shell", lines: [] }) });
    const store = storeWith(core, { collections: [makeCollection(), collection] });
    const draft = makeRequest({ collectionId: collection.id, auth: { type: "inherit" } });
    const settings = { indentCount: 2, indentType: "Space" as const, requestTimeout: 0, trimRequestBody: true, includeBoilerplate: false, followRedirect: true };
    await generateSnippet(store, "curl", draft, settings);
    expect(core.callsOf("generate_snippet")).toEqual([{ target: "curl", request: draft, collectionAuth: collection.auth, settings, highlight: true }]);
  });
});
