// The record shapes the store holds, exactly as the core sends them (camel-case JSON), and the
// few record helpers the store needs while the user works: ids, timestamps, a blank request
// for a scratch tab, role capabilities. Everything that stores or computes lives in the core.

export type Method = "GET" | "POST" | "PUT" | "PATCH" | "DELETE" | "HEAD" | "OPTIONS";
export const METHODS: readonly Method[] = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"];

export type Role = "owner" | "admin" | "member" | "viewer";

export const HISTORY_LIMIT = 500;
// History entries past this many (newest first) hold no response body in memory; opening one
// fetches it from the database (`get_history_entry`).
export const HISTORY_BODIES_KEPT = 20;
export const UNDO_TOAST_MS = 5000;
export const DEFAULT_TOAST_MS = 4000;
export const DEFAULT_TIMEOUT_MS = 30000;

export interface KeyValueRow {
  id: string;
  key: string;
  value: string;
  enabled: boolean;
}

export interface VariableRow extends KeyValueRow {
  secret: boolean;
}

export interface FormDataRow extends KeyValueRow {
  type: "text" | "file";
  filePath?: string;
  fileName?: string;
}

export interface AuthConfig {
  type: "inherit" | "none" | "bearer" | "basic" | "apikey" | "awsv4" | "digest" | "oauth2";
  bearerToken?: string;
  basicUsername?: string;
  basicPassword?: string;
  apiKeyName?: string;
  apiKeyValue?: string;
  apiKeyIn?: "header" | "query";
  awsAccessKey?: string;
  awsSecretKey?: string;
  awsSessionToken?: string;
  awsRegion?: string;
  awsService?: string;
  digestUsername?: string;
  digestPassword?: string;
  oauth2AccessToken?: string;
  oauth2HeaderPrefix?: string;
  oauth2GrantType?: "authorization_code" | "client_credentials" | "password";
  oauth2AuthUrl?: string;
  oauth2TokenUrl?: string;
  oauth2ClientId?: string;
  oauth2ClientSecret?: string;
  oauth2Scope?: string;
  oauth2Username?: string;
  oauth2Password?: string;
  oauth2ClientAuth?: "header" | "body";
}

// The fields whose values the core keeps in the keychain: left out of the saved UI session.
export const AUTH_SECRET_FIELDS = [
  "awsSecretKey",
  "awsSessionToken",
  "digestPassword",
  "oauth2AccessToken",
  "oauth2ClientSecret",
  "oauth2Password",
] as const satisfies readonly (keyof AuthConfig)[];

export interface BodyConfig {
  mode: "none" | "raw" | "form-data" | "urlencoded" | "binary" | "graphql";
  raw?: string;
  rawLanguage?: "json" | "xml" | "text";
  formData?: FormDataRow[];
  urlencoded?: KeyValueRow[];
  binaryPath?: string; // binary: the file sent as it is
  graphqlQuery?: string;
  graphqlVariables?: string; // JSON text
}

export interface RequestSettings {
  followRedirects: boolean;
  timeoutMs: number;
  verifyTls: boolean;
  /** Connect directly whatever proxy the system environment names; absent means false. */
  noProxy?: boolean;
  /** Neither send the workspace's cookies nor keep those the response sets; absent means false. */
  disableCookies?: boolean;
}

export interface RequestScripts {
  preRequest: string;
  postResponse: string;
}

export interface Workspace {
  id: string;
  name: string;
  isPersonal: boolean;
  createdBy: string | null;
  createdAt: string;
}

export interface Collection {
  id: string;
  workspaceId: string | null;
  ownerId: string | null;
  name: string;
  description: string;
  auth: AuthConfig;
  variables: VariableRow[];
  sortOrder: number;
  favorite: boolean;
  createdBy: string | null;
  updatedBy: string | null;
  createdAt: string;
  updatedAt: string;
  deletedAt: string | null;
}

export interface Folder {
  id: string;
  workspaceId: string | null;
  ownerId: string | null;
  collectionId: string;
  parentFolderId: string | null;
  name: string;
  // Absent in snapshots from builds that did not keep folder descriptions.
  description?: string;
  sortOrder: number;
  createdBy: string | null;
  updatedBy: string | null;
  createdAt: string;
  updatedAt: string;
  deletedAt: string | null;
}

export interface RequestRecord {
  id: string;
  workspaceId: string | null;
  ownerId: string | null;
  collectionId: string;
  folderId: string | null;
  name: string;
  method: Method;
  url: string;
  headers: KeyValueRow[];
  queryParams: KeyValueRow[];
  body: BodyConfig;
  auth: AuthConfig;
  settings: RequestSettings;
  scripts: RequestScripts;
  sortOrder: number;
  createdBy: string | null;
  updatedBy: string | null;
  createdAt: string;
  updatedAt: string;
  deletedAt: string | null;
}

export interface Environment {
  id: string;
  collectionId: string;
  name: string;
  variables: VariableRow[];
  isActive: boolean;
  createdAt: string;
  updatedAt: string;
  cloudUserId?: string;
}

export interface ResponseRecord {
  status: number;
  statusText: string;
  headers: [string, string][];
  body: string;
  bodyEncoding: "utf8" | "base64";
  bodyBytes: number;
  bodyTruncated: boolean;
  bodySpillPath?: string;
  latencyMs: number; // to the response head
  totalMs?: number; // the whole exchange; absent in responses kept by older builds
  timestamp: string;
  contentType: string;
  finalUrl: string;
}

export interface HistoryEntry {
  id: string;
  method: Method;
  url: string;
  request: RequestRecord;
  response: ResponseRecord;
  createdAt: string;
  // The response body was left in the database (its `body` is ""); everything else is here.
  bodyOmitted?: boolean;
}

// The entry without its response body, marked so that opening it fetches the whole entry.
export function withoutBody(entry: HistoryEntry): HistoryEntry {
  if (entry.bodyOmitted) {
    return entry;
  }
  return { ...entry, response: { ...entry.response, body: "" }, bodyOmitted: true };
}

// Puts a new entry first, keeps HISTORY_LIMIT entries, and holds bodies for the newest
// HISTORY_BODIES_KEPT only, so a long session does not keep hundreds of responses in memory.
export function historyWithNewEntry(history: HistoryEntry[], entry: HistoryEntry): HistoryEntry[] {
  return [entry, ...history.slice(0, HISTORY_LIMIT - 1)].map((e, i) => (i < HISTORY_BODIES_KEPT ? e : withoutBody(e)));
}

export interface EditorTab {
  id: string;
  requestId: string;
  dirty: boolean;
  scratch?: boolean;
}

export type ToastKind = "undo" | "danger" | "success" | "info" | "infoBanner" | "successBanner" | "viewOnly";

export interface Toast {
  id: string;
  kind: ToastKind;
  title?: string;
  message: string;
  durationMs?: number;
  onUndo?: () => void | Promise<void>;
}

// One line a script printed with console.log/info/warn/error.
export interface ConsoleLine {
  level: string;
  text: string;
}

export interface TestResult {
  name: string;
  passed: boolean;
  error?: string;
}

export interface User {
  id: string;
  email?: string | null;
  // The account's profile as the core reports it (display name rules live there).
  displayName?: string;
  avatarUrl?: string | null;
}

export function newUuid(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") {
    return crypto.randomUUID();
  }
  return "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".replace(/[xy]/g, (c) => {
    const r = Math.floor(Math.random() * 16);
    return (c === "x" ? r : (r & 0x3) | 0x8).toString(16);
  });
}

export function nowIso(): string {
  return new Date().toISOString();
}

export function newKeyValueRow(): KeyValueRow {
  return { id: newUuid(), key: "", value: "", enabled: true };
}

// A request that exists only in a tab until it is saved (the tree's own requests are made by
// the core). Given fields replace the defaults.
export function newRequestRecord(fields: Partial<RequestRecord> = {}): RequestRecord {
  const now = nowIso();
  return {
    id: newUuid(),
    workspaceId: null,
    ownerId: null,
    collectionId: "",
    folderId: null,
    name: "New request",
    method: "GET",
    url: "",
    headers: [newKeyValueRow()],
    queryParams: [newKeyValueRow()],
    body: { mode: "none", rawLanguage: "json", raw: "" },
    auth: { type: "inherit" },
    settings: { followRedirects: true, timeoutMs: DEFAULT_TIMEOUT_MS, verifyTls: true },
    scripts: { preRequest: "", postResponse: "" },
    sortOrder: 0,
    createdBy: null,
    updatedBy: null,
    createdAt: now,
    updatedAt: now,
    deletedAt: null,
    ...fields,
  };
}

export function deepCopy<T>(value: T): T {
  return structuredClone(value);
}

// The role checks live with the capability table; these names stay here for their many callers.
export { canEditTree, canSaveVariables } from "./roles";

// Newest timestamp wins; a missing copy loses; equal instants keep the local copy; stamps that
// do not parse are compared as text. Used only to decide whether a reloaded request replaces a
// dirty draft.
export function isRemoteNewer(local: string | null | undefined, remote: string | null | undefined): boolean {
  if (!remote) {
    return false;
  }
  if (!local) {
    return true;
  }
  const l = Date.parse(local);
  const r = Date.parse(remote);
  if (Number.isNaN(l) || Number.isNaN(r)) {
    return remote > local;
  }
  return r > l;
}
