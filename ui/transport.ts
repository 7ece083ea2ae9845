// How the page reaches the core. Inside the desktop window the host injects its handler as a
// global before any script runs; under `zephra serve` the served page carries a marker and the
// bridge goes over HTTP (calls) and Server-Sent Events (events); anywhere else there is no core.

export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

// What the desktop host injects as `window.__ZEPHRA_HOST__`; serve mode offers the same shape.
export interface Transport {
  // Resolves with the command's JSON result; rejects with the core's error string.
  invoke(command: string, args: object): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten;
}

declare global {
  interface Window {
    __ZEPHRA_HOST__?: Transport;
  }
}

// Where serve mode keeps its token, so that a reload (whose address no longer shows it) works.
export const SERVE_TOKEN_KEY = "zephra:serveToken";

let chosen: Transport | null | undefined;

// The transport of this page, found once: both markers are in place before any script runs.
export function currentTransport(): Transport | null {
  if (chosen === undefined) {
    chosen = detectTransport();
  }
  return chosen;
}

function detectTransport(): Transport | null {
  if (typeof window === "undefined") {
    return null;
  }
  if (window.__ZEPHRA_HOST__) {
    return window.__ZEPHRA_HOST__;
  }
  if (document.querySelector('meta[name="zephra-transport"][content="serve"]')) {
    return serveTransport(takeServeToken());
  }
  return null;
}

// Reads the token from the page address (then keeps it for the tab and hides it from the
// address bar, where it would end up in screenshots and shared links), or from the tab's
// storage after a reload.
function takeServeToken(): string {
  const url = new URL(window.location.href);
  const fromAddress = url.searchParams.get("token");
  if (fromAddress) {
    try {
      sessionStorage.setItem(SERVE_TOKEN_KEY, fromAddress);
    } catch (error) {
      console.error("zephra: cannot keep the serve token for reloads:", error);
    }
    url.searchParams.delete("token");
    window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
    return fromAddress;
  }
  try {
    return sessionStorage.getItem(SERVE_TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

// A failure the core answered: its exact message (what people read) and its stable code (what
// the screens switch on; docs/commands.md lists them). Its text form is the message alone, as
// when failures arrived as plain strings.
export class BridgeError extends Error {
  readonly code: string;

  constructor(message: string, code: string) {
    super(message);
    this.name = "BridgeError";
    this.code = code;
  }

  override toString(): string {
    return this.message;
  }
}

// The core's code of a failure; undefined for anything else (a transport failure, a page error).
export function errorCode(error: unknown): string | undefined {
  return error instanceof BridgeError ? error.code : undefined;
}

// The desktop host hands a failed answer over as `{ message, code }`; serve mode reads it from
// the wire. Anything else is passed on as it is.
export function asBridgeError(error: unknown): unknown {
  if (isRecord(error) && !(error instanceof Error) && typeof error.message === "string" && typeof error.code === "string") {
    return new BridgeError(error.message, error.code);
  }
  return error;
}

export function describeError(error: unknown): string {
  if (typeof error === "string") {
    return error;
  }
  // DOMExceptions and errors from other frames are not `instanceof Error` here.
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

async function invokeOverHttp(token: string, command: string, args: object): Promise<unknown> {
  let response: Response;
  let text: string;
  try {
    response = await fetch("/bridge/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Zephra-Token": token },
      body: JSON.stringify({ command, args }),
    });
    text = await response.text();
  } catch (error) {
    throw `cannot reach Zephra for ${command}: ${describeError(error)}`;
  }
  const answer = parseJson(text);
  if (response.status !== 200) {
    const detail = isRecord(answer) && typeof answer.error === "string" ? answer.error : response.statusText || text.trim();
    throw `${command} was refused by Zephra (HTTP ${response.status})${detail ? `: ${detail}` : ""}`;
  }
  if (!isRecord(answer) || typeof answer.ok !== "boolean") {
    throw `${command} got an unreadable answer from Zephra`;
  }
  if (answer.ok) {
    return answer.result ?? null;
  }
  if (typeof answer.error !== "string") {
    throw `${command} failed`;
  }
  throw new BridgeError(answer.error, typeof answer.code === "string" ? answer.code : "failed");
}

// Serve mode: one `POST /bridge/invoke` per call; one event stream for the whole page, opened
// with the first listener and closed with the last, fanned out by event name.
export function serveTransport(token: string): Transport {
  const listeners = new Map<string, Set<{ handler: EventHandler }>>();
  let source: EventSource | null = null;
  let count = 0;

  const deliver = (message: MessageEvent) => {
    const data = parseJson(String(message.data));
    if (!isRecord(data) || typeof data.event !== "string") {
      console.error("zephra: unreadable event from the core:", message.data);
      return;
    }
    for (const entry of [...(listeners.get(data.event) ?? [])]) {
      try {
        entry.handler(data.payload);
      } catch (error) {
        // One failing listener must not keep the event from the others.
        console.error(`zephra: a listener of ${data.event} failed:`, error);
      }
    }
  };

  return {
    invoke: (command, args) => invokeOverHttp(token, command, args),
    listen(event, handler) {
      if (!source) {
        source = new EventSource(`/bridge/events?token=${encodeURIComponent(token)}`);
        source.onmessage = deliver;
        source.onerror = () => {
          if (source?.readyState === EventSource.CLOSED) {
            console.error("zephra: the event stream was closed by the core");
          }
        };
      }
      const entry = { handler };
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      set.add(entry);
      count++;
      let active = true;
      return () => {
        if (!active) {
          return;
        }
        active = false;
        set.delete(entry);
        if (set.size === 0) {
          listeners.delete(event);
        }
        if (--count === 0 && source) {
          source.close();
          source = null;
        }
      };
    },
  };
}
