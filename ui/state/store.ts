// The store container: one state value replaced on every change, listeners told after each
// change, and the few things the actions need besides the state (the core, preferences, and
// the per-tab send bookkeeping that screens never see).
import * as bridge from "../bridge";
import { describeError } from "../transport";
import { getDefaultAppState, type AppState } from "./app_state";
import type { Theme } from "./theme";
import { setDocumentTheme } from "./theme";

// What the actions reach outside the store. The default is the real bridge; tests pass a fake
// core with the same shape.
export interface StoreDeps {
  invoke<T = unknown>(command: string, args?: object): Promise<T>;
  cancelRequest(requestId: string): Promise<void>;
  deleteSpill(response: { bodySpillPath?: string | null }): Promise<void>;
  getPreference(key: string): string | null;
  setPreference(key: string, value: string): Promise<void>;
  // Optional so that older fakes keep working; without it a removal writes "".
  removePreference?(key: string): Promise<void>;
  systemPrefersLight(): boolean;
  applyTheme(theme: Theme): void;
}

export const bridgeDeps: StoreDeps = {
  invoke: bridge.invoke,
  cancelRequest: bridge.cancelRequest,
  deleteSpill: bridge.deleteSpill,
  getPreference: bridge.getPreference,
  setPreference: bridge.setPreference,
  removePreference: bridge.removePreference,
  systemPrefersLight: () =>
    typeof window !== "undefined" && typeof window.matchMedia === "function"
      ? window.matchMedia("(prefers-color-scheme: light)").matches
      : false,
  applyTheme: setDocumentTheme,
};

// Bookkeeping outside the state: it changes nothing on screen, so it does not notify.
export interface StoreRuntime {
  // Per tab: the send generation (starts at 0) and the id of the request in flight.
  generations: Map<string, number>;
  inFlight: Map<string, string>;
  // Per tab: a counter that lets a late URL/query-row answer from the core be dropped.
  querySync: Map<string, number>;
  toastTimers: Map<string, ReturnType<typeof setTimeout>>;
  hydrating: Promise<void> | null;
}

export type StateUpdate = Partial<AppState> | ((state: AppState) => Partial<AppState>);

export interface Store {
  getState(): AppState;
  setState(update: StateUpdate): void;
  subscribe(listener: () => void): () => void;
  readonly deps: StoreDeps;
  readonly runtime: StoreRuntime;
}

export function createStore(deps: StoreDeps = bridgeDeps, initial?: AppState): Store {
  let state = initial ?? getDefaultAppState(deps.getPreference);
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    setState(update) {
      const patch = typeof update === "function" ? update(state) : update;
      state = { ...state, ...patch };
      for (const listener of [...listeners]) {
        listener();
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    deps,
    runtime: {
      generations: new Map(),
      inFlight: new Map(),
      querySync: new Map(),
      toastTimers: new Map(),
      hydrating: null,
    },
  };
}

// ---- small helpers shared by the action modules ----

export function without<T>(map: Record<string, T>, ...keys: string[]): Record<string, T> {
  const next = { ...map };
  for (const key of keys) {
    delete next[key];
  }
  return next;
}

export function errorText(error: unknown): string {
  return describeError(error);
}
