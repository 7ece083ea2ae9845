// Requests and collections coming in (cURL, Postman files, OpenAPI URLs) and going out (Postman
// files, cURL on the clipboard). The core parses, builds and saves; these actions pick the target
// collection, bring the saved records into the store so the sidebar shows them at once, and
// report through notices.
import { inDesktopShell } from "../bridge";
import { setEnvironmentInStore } from "./environments";
import {
  newRequestRecord,
  newUuid,
  type Collection,
  type Environment,
  type Folder,
  type RequestRecord,
  type VariableRow,
} from "./records";
import type { Store } from "./store";
import { withJarCookies } from "./cookies";
import { addTab, openRequest } from "./tabs";
import { refuseViewOnlySave, toast } from "./toasts";

// ---- what the core answers ----

export interface CurlPreview {
  method: string;
  url: string;
  name: string;
  headerCount: number;
  queryCount: number;
  bodyMode: string;
  authType: string;
  envName: string;
  variables: { key: string; secret: boolean }[];
  warnings: string[];
}

export interface CurlBuild {
  preview: CurlPreview;
  environmentName: string;
  variables: VariableRow[];
  request: Partial<RequestRecord>;
}

export type CurlParseResult =
  | { ok: true; build: CurlBuild }
  | { ok: false; error: { message: string; hint: string }; warnings: string[] };

interface CurlSaved {
  collection: Collection | null;
  request: RequestRecord;
  environment: Environment;
  environmentCreated: boolean;
  message: string;
}

export interface ImportSummary {
  collections: number;
  folders: number;
  requests: number;
  variables: number;
  environments: number;
  skippedScripts: number;
  skipped: { path: string; reason: string }[];
}

interface ImportTree {
  collection: Collection;
  folders: Folder[];
  requests: RequestRecord[];
  environments: Environment[];
  summary: ImportSummary;
}

type PostmanImport =
  | ({ kind: "collection"; message: string } & ImportTree)
  | { kind: "environment"; environment: Environment; summary: ImportSummary; message: string };

interface OpenApiImport {
  tree: ImportTree;
  resolvedUrl: string;
  secretValues: { key: string; value: string }[];
  message: string;
}

// ---- the platform outside the core: desktop dialogs, clipboard, downloads ----

export interface InterchangePlatform {
  // Inside the desktop window the host offers native open and save dialogs.
  isDesktop(): boolean;
  writeClipboard(text: string): Promise<void>;
  // Offers the text as a file download (browser pages; the desktop writes through the core).
  download(fileName: string, text: string, mediaType: string): void;
}

export const platform: InterchangePlatform = {
  isDesktop: inDesktopShell,
  async writeClipboard(text) {
    if (typeof navigator === "undefined" || !navigator.clipboard) {
      throw new Error("no clipboard");
    }
    await navigator.clipboard.writeText(text);
  },
  download(fileName, text, mediaType) {
    const url = URL.createObjectURL(new Blob([text], { type: mediaType }));
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    link.style.display = "none";
    document.body.append(link);
    link.click();
    link.remove();
    // The browser has taken its copy once the click has been handled.
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  },
};

// ---- shared steps ----

function actor(store: Store) {
  const state = store.getState();
  return { workspaceId: state.workspace?.id ?? null, ownerId: state.user?.id ?? null };
}

function closeDialogShowVariables(store: Store): void {
  store.setState({ importOpen: false, importSummary: null, envEditorOpen: true, rightSidebarTab: "variables" });
}

function appendOrReplace<T extends { id: string }>(list: T[], records: T[]): T[] {
  const byId = new Map(records.map((r) => [r.id, r]));
  const kept = list.filter((item) => !byId.has(item.id));
  return [...kept, ...records];
}

// A saved import tree joins the store: its records appended, its environments the active ones,
// its collection the active and only expanded one.
function adoptTree(store: Store, tree: ImportTree): void {
  const activeEnvironment = tree.environments.length > 0 ? tree.environments[tree.environments.length - 1].id : null;
  store.setState((s) => ({
    collections: appendOrReplace(s.collections, [tree.collection]),
    folders: appendOrReplace(s.folders, tree.folders),
    requests: appendOrReplace(s.requests, tree.requests),
    environments: appendOrReplace(
      s.environments.map((e) => (activeEnvironment && e.isActive ? { ...e, isActive: false } : e)),
      tree.environments.map((e) => ({ ...e, isActive: e.id === activeEnvironment })),
    ),
    activeCollectionId: tree.collection.id,
    expandedCollectionIds: [tree.collection.id],
  }));
}

// ---- cURL ----

export async function parseCurl(store: Store, text: string, templateEnv = true): Promise<CurlParseResult> {
  return store.deps.invoke<CurlParseResult>("parse_curl", { text, templateEnv });
}

// Without persisting: an unsaved scratch tab with literal values. Persisting: saved into the
// active (else first, else a new) collection with an environment of the host's variables.
export async function importCurl(
  store: Store,
  text: string,
  options: { persist?: boolean } = {},
): Promise<{ ok: true } | Extract<CurlParseResult, { ok: false }>> {
  const persist = options.persist ?? true;
  if (!persist) {
    const parsed = await parseCurl(store, text, false);
    if (!parsed.ok) {
      return parsed;
    }
    const state = store.getState();
    const activeCollection = state.collections.find((c) => c.id === state.activeCollectionId);
    const { workspaceId, ownerId } = actor(store);
    const draft = newRequestRecord({
      ...parsed.build.request,
      id: newUuid(),
      collectionId: activeCollection?.id ?? "",
      folderId: null,
      workspaceId,
      ownerId,
    });
    addTab(store, { id: newUuid(), requestId: draft.id, dirty: true, scratch: true }, draft);
    store.setState({ importOpen: false, importSummary: null });
    toast(store, { kind: "success", message: `Opened ${draft.method} “${draft.name}” without saving` });
    return { ok: true };
  }

  if (refuseViewOnlySave(store)) {
    return { ok: true };
  }
  const state = store.getState();
  const target = state.collections.find((c) => c.id === state.activeCollectionId) ?? state.collections[0] ?? null;
  const answer = await store.deps.invoke<CurlParseResult | { ok: true; build: CurlBuild; saved: CurlSaved }>("import_curl", {
    text,
    collectionId: target?.id ?? null,
    ...actor(store),
    collectionSortOrder: state.collections.length,
    requestSortOrder: target ? state.requests.filter((r) => r.collectionId === target.id).length : 0,
  });
  if (!answer.ok) {
    return answer;
  }
  const saved = (answer as { saved: CurlSaved }).saved;
  if (saved.collection) {
    const created = saved.collection;
    store.setState((s) => ({
      collections: appendOrReplace(s.collections, [created]),
      activeCollectionId: created.id,
      expandedCollectionIds: s.expandedCollectionIds.includes(created.id) ? s.expandedCollectionIds : [...s.expandedCollectionIds, created.id],
    }));
  }
  store.setState((s) => ({ requests: appendOrReplace(s.requests, [saved.request]) }));
  setEnvironmentInStore(store, { ...saved.environment, isActive: true });
  closeDialogShowVariables(store);
  openRequest(store, saved.request.id);
  toast(store, { kind: "success", message: saved.message });
  return { ok: true };
}

// ---- Postman ----

// The file's text (a picked or dropped file read by the page) or its path (the desktop's open
// dialog, read by the core). Returns whether something was imported; failures are notices.
export async function importPostman(store: Store, source: { text: string } | { path: string }): Promise<boolean> {
  if (refuseViewOnlySave(store)) {
    return false;
  }
  const state = store.getState();
  let answer: PostmanImport;
  try {
    answer = await store.deps.invoke<PostmanImport>("import_postman", {
      ...source,
      ...actor(store),
      activeCollectionId: state.collections.some((c) => c.id === state.activeCollectionId) ? state.activeCollectionId : null,
    });
  } catch (error) {
    toast(store, { kind: "danger", message: importErrorText(error) });
    return false;
  }
  if (answer.kind === "environment") {
    setEnvironmentInStore(store, { ...answer.environment, isActive: true });
  } else {
    adoptTree(store, answer);
  }
  closeDialogShowVariables(store);
  toast(store, { kind: "success", message: answer.message });
  return true;
}

function importErrorText(error: unknown): string {
  if (typeof error === "string" && error.trim()) {
    return error;
  }
  if (error instanceof Error && error.message.trim()) {
    return error.message;
  }
  return "Invalid JSON";
}

// Desktop: the native open dialog names a file the core reads. Returns false when the user
// cancelled (or nothing was imported).
export async function pickAndImportPostman(store: Store): Promise<boolean> {
  const path = await store.deps.invoke<string | string[] | null>("plugin:dialog|open", {
    title: "Import Postman collection",
    filters: [{ name: "JSON", extensions: ["json"] }],
    multiple: false,
    directory: false,
  });
  const picked = Array.isArray(path) ? path[0] : path;
  if (!picked) {
    return false;
  }
  return importPostman(store, { path: picked });
}

// ---- OpenAPI ----

// Throws the core's message (the "Tried:" list included) so that the dialog can show it.
export async function importSwagger(store: Store, input: string): Promise<void> {
  if (refuseViewOnlySave(store)) {
    return;
  }
  const answer = await store.deps.invoke<OpenApiImport>("import_openapi", { input: input.trim(), ...actor(store) });
  const tree = withSecretValues(answer.tree, answer.secretValues ?? []);
  await store.deps.invoke("save_import_tree", { tree });
  adoptTree(store, tree);
  closeDialogShowVariables(store);
  toast(store, { kind: "success", message: answer.message });
}

// Credentials the core found travel beside the tree (keys `env:{environment}:{row}`); the save
// moves them into the keychain and the store keeps them so that requests resolve.
function withSecretValues(tree: ImportTree, secretValues: { key: string; value: string }[]): ImportTree {
  if (secretValues.length === 0) {
    return tree;
  }
  const byKey = new Map(secretValues.map((s) => [s.key, s.value]));
  return {
    ...tree,
    environments: tree.environments.map((env) => ({
      ...env,
      variables: env.variables.map((row) => {
        const value = byKey.get(`env:${env.id}:${row.id}`);
        return value === undefined ? row : { ...row, value };
      }),
    })),
  };
}

// ---- export ----

export const EXPORT_MEDIA_TYPE = "application/json;charset=utf-8";

interface ExportAnswer {
  fileName: string;
  text: string;
  path?: string;
}

// A collection, or one folder of it, as a v2.1 collection file: a save dialog and an atomic
// write on the desktop, a download in a browser. A refused export (the secret leak guard)
// propagates with nothing written and no notice.
async function exportTree(store: Store, collectionId: string, folderId: string | null): Promise<string | null> {
  const state = store.getState();
  const collection = state.collections.find((c) => c.id === collectionId);
  if (!collection) {
    return null;
  }
  const args = {
    collection,
    folders: state.folders.filter((f) => f.collectionId === collectionId && !f.deletedAt),
    requests: state.requests.filter((r) => r.collectionId === collectionId && !r.deletedAt),
    folderId,
  };
  const built = await store.deps.invoke<ExportAnswer>("export_postman", args);
  const fileName = built.fileName.toLowerCase().endsWith(".json") ? built.fileName : `${built.fileName}.json`;
  let shownName = fileName;
  if (platform.isDesktop()) {
    const path = await store.deps.invoke<string | null>("plugin:dialog|save", {
      title: "Export collection",
      defaultPath: fileName,
      filters: [{ name: "JSON", extensions: ["json"] }],
    });
    if (!path) {
      return null;
    }
    await store.deps.invoke<ExportAnswer>("export_postman", { ...args, path });
    shownName = path.split(/[\\/]/).pop() || fileName;
  } else {
    platform.download(fileName, built.text, EXPORT_MEDIA_TYPE);
  }
  toast(store, { kind: "success", message: `Downloaded ${shownName}`, durationMs: 4000 });
  return shownName;
}

export function exportCollection(store: Store, collectionId: string): Promise<string | null> {
  return exportTree(store, collectionId, null);
}

export async function exportFolder(store: Store, folderId: string): Promise<string | null> {
  const folder = store.getState().folders.find((f) => f.id === folderId);
  return folder ? exportTree(store, folder.collectionId, folderId) : null;
}

// ---- cURL out ----

// A stored request by id (variables unresolved), or the active tab's draft without one.
export async function copyRequestAsCurl(store: Store, requestId?: string): Promise<boolean> {
  const state = store.getState();
  const request = requestId
    ? state.requests.find((r) => r.id === requestId)
    : state.activeTabId
      ? state.drafts[state.activeTabId]
      : undefined;
  if (!request) {
    return false;
  }
  const command = await store.deps.invoke<string>("curl_from_request", { request: await withJarCookies(store, request) });
  try {
    await platform.writeClipboard(command);
  } catch {
    toast(store, { kind: "danger", message: "Could not copy to clipboard" });
    return false;
  }
  toast(store, { kind: "success", message: "Copied as cURL" });
  return true;
}

// ---- code snippets ----

export interface SnippetTarget {
  id: string;
  language: string;
  variant: string;
  label: string;
  colouring: string;
}

export interface SnippetSettings {
  indentCount: number;
  indentType: "Space" | "Tab";
  requestTimeout: number;
  trimRequestBody: boolean;
  includeBoilerplate: boolean;
  followRedirect: boolean;
}

export interface SnippetPreferences {
  target: string;
  settings: SnippetSettings;
}

export interface Snippet {
  target: string;
  text: string;
  language: string;
  // One HTML string per line, built by the core with every piece of text escaped.
  lines: string[];
}

export function snippetTargets(store: Store): Promise<SnippetTarget[]> {
  return store.deps.invoke<SnippetTarget[]>("snippet_targets", {});
}

// The stored target (or the given one) with its stored settings.
export function snippetPreferences(store: Store, target?: string): Promise<SnippetPreferences> {
  return store.deps.invoke<SnippetPreferences>("snippet_preferences", target ? { target } : {});
}

export function setSnippetTarget(store: Store, target: string): Promise<SnippetPreferences> {
  return store.deps.invoke<SnippetPreferences>("set_snippet_target", { target });
}

export function setSnippetSettings(store: Store, target: string, settings: Partial<SnippetSettings>): Promise<SnippetPreferences> {
  return store.deps.invoke<SnippetPreferences>("set_snippet_settings", { target, settings });
}

// The snippet of a draft as it stands; a draft that inherits takes its collection's auth.
export async function generateSnippet(store: Store, target: string, request: RequestRecord, settings: SnippetSettings): Promise<Snippet> {
  const collection = store.getState().collections.find((c) => c.id === request.collectionId);
  return store.deps.invoke<Snippet>("generate_snippet", {
    target,
    request: await withJarCookies(store, request),
    collectionAuth: collection?.auth ?? null,
    settings,
    highlight: true,
  });
}

export async function copySnippet(store: Store, text: string): Promise<boolean> {
  try {
    await platform.writeClipboard(text);
    return true;
  } catch {
    toast(store, { kind: "danger", message: "Could not copy snippet" });
    return false;
  }
}
