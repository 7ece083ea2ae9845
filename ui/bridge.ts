// The one module every screen goes through to reach the core. It hides the transport (desktop
// window, serve mode, or none at all in a plain browser preview, where each call degrades as
// documented on it) and evens out the host's answers into the shapes the screens use.
import { asBridgeError, currentTransport, describeError, errorCode, isRecord, type EventHandler, type Unlisten } from "./transport";

export { BridgeError, errorCode } from "./transport";
export type { EventHandler, Unlisten } from "./transport";

export type BodyEncoding = "utf8" | "base64";

export interface FormPart {
  key: string;
  value: string;
  type: string; // "file" makes a file part; anything else a text part
  filePath?: string;
}

// The `req` argument of `execute_http`.
export interface HttpRequestPayload {
  method: string;
  url: string;
  headers: [string, string][];
  bodyMode: string;
  rawBody?: string;
  formData?: FormPart[];
  urlencoded?: [string, string][];
  followRedirects: boolean;
  timeoutMs: number;
  verifyTls: boolean;
}

// The result of `executeHttp`, after normalisation.
export interface HttpResponsePayload {
  status: number;
  statusText: string;
  headers: [string, string][];
  body: string;
  bodyEncoding: BodyEncoding;
  bodyBytes: number;
  bodyTruncated: boolean;
  bodySpillPath?: string;
  latencyMs: number;
  totalMs?: number;
  timestamp: string; // ISO-8601
  contentType: string;
  finalUrl: string;
}

export interface SpillBody {
  body: string;
  bodyEncoding: BodyEncoding;
}

// What a call made outside the host fails with; the screens turn it into a notice.
export const DESKTOP_REQUIRED = "DESKTOP_REQUIRED";
export const REQUEST_CANCELLED = "REQUEST_CANCELLED";

// Inside the desktop window the host injects its transport before any script runs; serve mode
// and a plain browser have no window, dialogs or file chooser of their own.
export function inDesktopShell(): boolean {
  return typeof window !== "undefined" && window.__ZEPHRA_HOST__ !== undefined;
}

export function isHost(): boolean {
  return currentTransport() !== null;
}

// Resolves with the command's JSON result; rejects with a `BridgeError` (the core's exact
// message and its code) when the core refused, or with a string when the core was not reached.
export function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  const transport = currentTransport();
  if (!transport) {
    return Promise.reject(DESKTOP_REQUIRED);
  }
  return (transport.invoke(command, args) as Promise<T>).catch((error: unknown) => {
    throw asBridgeError(error);
  });
}

// Outside the host no event ever arrives; the returned function is then a no-op.
export function listen(event: string, handler: EventHandler): Unlisten {
  const transport = currentTransport();
  return transport ? transport.listen(event, handler) : () => {};
}

// ---- HTTP execution ----

function normaliseEncoding(value: unknown): BodyEncoding {
  return value === "base64" ? "base64" : "utf8";
}

// The host sends whole seconds since the epoch as a decimal string; an ISO text is kept.
function normaliseTimestamp(value: unknown): string {
  const text = typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
  if (text.includes("T")) {
    return text;
  }
  const seconds = text.trim() === "" ? Number.NaN : Number(text);
  const date = new Date(seconds * 1000);
  // An unreadable timestamp must not cost the user the whole response (toISOString would
  // throw): the moment the answer arrived is the closest truth left.
  return Number.isFinite(date.getTime()) ? date.toISOString() : new Date().toISOString();
}

function normaliseResponse(raw: unknown): HttpResponsePayload {
  if (!isRecord(raw)) {
    throw new Error("execute_http answered without a response");
  }
  return {
    ...raw,
    timestamp: normaliseTimestamp(raw.timestamp),
    bodyEncoding: normaliseEncoding(raw.bodyEncoding),
    bodyTruncated: raw.bodyTruncated === true,
  } as unknown as HttpResponsePayload;
}

export async function executeHttp(payload: HttpRequestPayload, requestId: string): Promise<HttpResponsePayload> {
  if (!isHost()) {
    throw new Error(DESKTOP_REQUIRED);
  }
  return normaliseResponse(await invoke("execute_http", { req: payload, requestId }));
}

export function isCancelled(error: unknown): boolean {
  if (errorCode(error) === "cancelled") {
    return true;
  }
  if (typeof error === "string") {
    return error === REQUEST_CANCELLED;
  }
  return isRecord(error) && error.message === REQUEST_CANCELLED;
}

// The code a screen switches on for any failure of a call: the core's own, "desktop_required"
// outside the host, "failed" for anything else.
export function failureCode(error: unknown): string {
  return errorCode(error) ?? (error === DESKTOP_REQUIRED ? "desktop_required" : "failed");
}

export async function cancelRequest(requestId: string): Promise<void> {
  if (!isHost()) {
    return;
  }
  await invoke("cancel_http_request", { requestId });
}

// ---- Spill files ----

function normaliseSpill(raw: unknown): SpillBody {
  const answer = isRecord(raw) ? raw : {};
  return { body: typeof answer.body === "string" ? answer.body : "", bodyEncoding: normaliseEncoding(answer.bodyEncoding) };
}

export async function readSpill(spillPath: string, contentType: string): Promise<SpillBody> {
  return normaliseSpill(await invoke("read_response_spill", { spillPath, contentType }));
}

export async function readSpillRange(
  spillPath: string,
  byteOffset: number,
  byteLength: number,
  contentType: string,
): Promise<SpillBody> {
  return normaliseSpill(await invoke("read_response_spill_range", { spillPath, byteOffset, byteLength, contentType }));
}

// Called when a response is replaced or its tab closes; a file already gone is no concern.
export async function deleteSpill(response: { bodySpillPath?: string | null }): Promise<void> {
  if (!response.bodySpillPath || !isHost()) {
    return;
  }
  try {
    await invoke("delete_response_spill", { spillPath: response.bodySpillPath });
  } catch (error) {
    console.warn("zephra: spill file not deleted:", describeError(error));
  }
}

export async function saveSpillToFile(spillPath: string, destPath: string): Promise<void> {
  await invoke("write_response_spill_to_file", { spillPath, destPath });
}

// ---- Secrets ----

// Outside the host secrets live only as long as the page: never in the browser's storage.
const pageSecrets = new Map<string, string>();

export async function setSecret(key: string, value: string): Promise<void> {
  if (!isHost()) {
    pageSecrets.set(key, value);
    return;
  }
  await invoke("secret_set", { key, value });
}

export async function getSecret(key: string): Promise<string | null> {
  if (!isHost()) {
    return pageSecrets.get(key) ?? null;
  }
  const value = await invoke("secret_get", { key });
  return typeof value === "string" ? value : null;
}

export async function deleteSecret(key: string): Promise<void> {
  if (!isHost()) {
    pageSecrets.delete(key);
    return;
  }
  await invoke("secret_delete", { key });
}

// ---- Preferences ----
// With a core, preferences live in its data folder, so that desktop and serve mode share
// them and a restart keeps them (a browser's own storage is tied to the server's port, which
// changes between runs). They are read once before the first render; reads are then
// synchronous. Without a core the browser's local storage holds them.

let loadedPreferences = new Map<string, string>();
let preferenceWrites: Promise<unknown> = Promise.resolve();

export async function loadPreferences(): Promise<void> {
  if (!isHost()) {
    return;
  }
  const stored = await invoke("preferences_load", {});
  const next = new Map<string, string>();
  if (isRecord(stored)) {
    for (const [key, value] of Object.entries(stored)) {
      if (typeof value === "string") {
        next.set(key, value);
      }
    }
  }
  loadedPreferences = next;
}

export function getPreference(key: string): string | null {
  if (isHost()) {
    return loadedPreferences.get(key) ?? null;
  }
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// Writes go out one after another: over serve mode two quick calls may travel on different
// connections and arrive swapped, and the value the user chose last is the one to keep.
function queuePreferenceWrite(command: string, args: object): Promise<void> {
  const write = preferenceWrites.then(() => invoke(command, args)).then(() => undefined);
  preferenceWrites = write.catch(() => undefined);
  return write;
}

function writeLocalStorage(write: () => void): Promise<void> {
  try {
    write();
    return Promise.resolve();
  } catch (error) {
    return Promise.reject(`preference not saved: ${describeError(error)}`);
  }
}

export function setPreference(key: string, value: string): Promise<void> {
  if (!isHost()) {
    return writeLocalStorage(() => localStorage.setItem(key, value));
  }
  loadedPreferences.set(key, value);
  return queuePreferenceWrite("preference_set", { key, value });
}

export function removePreference(key: string): Promise<void> {
  if (!isHost()) {
    return writeLocalStorage(() => localStorage.removeItem(key));
  }
  loadedPreferences.delete(key);
  return queuePreferenceWrite("preference_remove", { key });
}
