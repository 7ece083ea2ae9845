// Helpers for the store's tests: a fake core answering from a table of command handlers and
// recording every call, and builders for records.
import { getDefaultAppState, type AppState } from "./app_state";
import type { Snapshot } from "./hydrate";
import {
  newKeyValueRow,
  newRequestRecord,
  newUuid,
  type Collection,
  type Environment,
  type Folder,
  type RequestRecord,
  type ResponseRecord,
} from "./records";
import { createStore, type Store, type StoreDeps } from "./store";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown>;
}

export interface FakeCore {
  deps: StoreDeps;
  calls: Call[];
  prefs: Map<string, string>;
  handlers: Record<string, Handler>;
  callsOf(command: string): Record<string, unknown>[];
}

// Unknown commands fail the way the core does; a handler may throw (a `BridgeError` like the core's
// errors) or return a promise to hold its answer back.
export function fakeCore(handlers: Record<string, Handler> = {}): FakeCore {
  const calls: Call[] = [];
  const prefs = new Map<string, string>();
  const record = (command: string, args: object) => calls.push({ command, args: structuredClone(args) as Record<string, unknown> });
  const core: FakeCore = {
    calls,
    prefs,
    handlers,
    callsOf: (command) => calls.filter((c) => c.command === command).map((c) => c.args),
    deps: {
      async invoke<T>(command: string, args: object = {}) {
        record(command, args);
        const handler = handlers[command];
        if (!handler) {
          throw `command ${command} not found`;
        }
        return (await handler(args as Record<string, unknown>)) as T;
      },
      async cancelRequest(requestId) {
        record("cancel_http_request", { requestId });
      },
      async deleteSpill(response) {
        if (response.bodySpillPath) {
          record("delete_response_spill", { spillPath: response.bodySpillPath });
        }
      },
      getPreference: (key) => prefs.get(key) ?? null,
      async setPreference(key, value) {
        prefs.set(key, value);
      },
      systemPrefersLight: () => false,
      applyTheme: () => undefined,
    },
  };
  return core;
}

// What `load_snapshot` answers: empty tables unless given.
export function snapshot(fields: Partial<Snapshot> = {}): Snapshot {
  return { workspaces: [], collections: [], folders: [], requests: [], environments: [], history: [], globals: [], ...fields };
}

export function storeWith(core: FakeCore, state: Partial<AppState> = {}): Store {
  return createStore(core.deps, { ...getDefaultAppState(), hydrated: true, ...state });
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

// Lets every pending promise callback and zero-delay timer run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
}

const STAMP = "2024-05-01T10:00:00.000Z";

export function makeCollection(fields: Partial<Collection> = {}): Collection {
  return {
    id: newUuid(),
    workspaceId: null,
    ownerId: null,
    name: "Collection",
    description: "",
    auth: { type: "none" },
    variables: [],
    sortOrder: 0,
    favorite: false,
    createdBy: null,
    updatedBy: null,
    createdAt: STAMP,
    updatedAt: STAMP,
    deletedAt: null,
    ...fields,
  };
}

export function makeFolder(fields: Partial<Folder> & { collectionId: string }): Folder {
  return {
    id: newUuid(),
    workspaceId: null,
    ownerId: null,
    parentFolderId: null,
    name: "Folder",
    sortOrder: 0,
    createdBy: null,
    updatedBy: null,
    createdAt: STAMP,
    updatedAt: STAMP,
    deletedAt: null,
    ...fields,
  };
}

export function makeRequest(fields: Partial<RequestRecord> = {}): RequestRecord {
  return newRequestRecord({ name: "Request", createdAt: STAMP, updatedAt: STAMP, headers: [newKeyValueRow()], ...fields });
}

export function makeResponse(fields: Partial<ResponseRecord> = {}): ResponseRecord {
  return {
    status: 200,
    statusText: "OK",
    headers: [["content-type", "application/json"]],
    body: '{"ok":true}',
    bodyEncoding: "utf8",
    bodyBytes: 11,
    bodyTruncated: false,
    latencyMs: 12,
    timestamp: STAMP,
    contentType: "application/json",
    finalUrl: "http://127.0.0.1/",
    ...fields,
  };
}

export function makeEnvironment(fields: Partial<Environment> & { collectionId: string }): Environment {
  return {
    id: newUuid(),
    name: "Env",
    variables: [],
    isActive: false,
    createdAt: STAMP,
    updatedAt: STAMP,
    ...fields,
  };
}

// A store with one open tab per request (clean unless listed as dirty), the first active.
export function storeWithTabs(
  core: FakeCore,
  requests: RequestRecord[],
  options: { dirty?: number[]; active?: number; state?: Partial<AppState> } = {},
): { store: Store; tabIds: string[] } {
  const tabIds = requests.map(() => newUuid());
  const store = storeWith(core, {
    requests,
    tabs: requests.map((r, i) => ({ id: tabIds[i], requestId: r.id, dirty: options.dirty?.includes(i) ?? false })),
    drafts: Object.fromEntries(requests.map((r, i) => [tabIds[i], structuredClone(r)])),
    activeTabId: tabIds[options.active ?? 0] ?? null,
    ...options.state,
  });
  return { store, tabIds };
}
