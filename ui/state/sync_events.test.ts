import { afterEach, describe, expect, it, vi } from "vitest";
import type { EventHandler } from "../bridge";
import { listenSyncEvents } from "./sync_events";
import type { Snapshot } from "./hydrate";
import { deferred, fakeCore, settle, snapshot, storeWith } from "./test_utils";

function fakeEvents() {
  const handlers = new Map<string, EventHandler[]>();
  return {
    listen: (event: string, handler: EventHandler) => {
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      return () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
    },
    emit: (event: string, payload: unknown) => (handlers.get(event) ?? []).forEach((h) => h(payload)),
  };
}


describe("sync events", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ kind: "info", message: "A newer cloud copy replaced a pending local change.", durationMs: 8000 }, 8000],
    [{ kind: "danger", message: "Sync failed for 2 changes. boom", durationMs: 8000 }, 8000],
    [{ kind: "info", message: "You're offline", durationMs: 6000 }, 6000],
  ])("a notice %o becomes a toast that lasts %i ms", (payload, lifetime) => {
    vi.useFakeTimers();
    const store = storeWith(fakeCore());
    const events = fakeEvents();
    listenSyncEvents(store, events.listen);
    events.emit("sync-notice", payload);
    expect(store.getState().toasts.map((t) => [t.kind, t.message])).toEqual([[payload.kind, payload.message]]);
    vi.advanceTimersByTime(lifetime - 1);
    expect(store.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.getState().toasts).toEqual([]);
  });

  it.each([null, "text", { kind: "undo", message: "x", durationMs: 1 }, { kind: "info", message: "", durationMs: 1 }, { kind: "info", message: "x" }])(
    "a malformed notice %o shows nothing",
    (payload) => {
      const store = storeWith(fakeCore());
      const events = fakeEvents();
      listenSyncEvents(store, events.listen);
      events.emit("sync-notice", payload);
      expect(store.getState().toasts).toEqual([]);
    },
  );

  it("applied events reload the lists; a burst during a reload gives one more reload, not one each", async () => {
    const first = deferred<Snapshot>();
    let calls = 0;
    const core = fakeCore({
      load_snapshot: () => (++calls === 1 ? first.promise : snapshot()),
    });
    const store = storeWith(core);
    const events = fakeEvents();
    const stop = listenSyncEvents(store, events.listen);
    events.emit("sync-applied", { scope: "workspace" });
    events.emit("sync-applied", { scope: "user" });
    events.emit("sync-applied", { scope: "workspace" });
    await settle();
    expect(core.callsOf("load_snapshot")).toHaveLength(1);
    first.resolve(snapshot());
    await settle();
    await settle();
    expect(core.callsOf("load_snapshot")).toHaveLength(2);

    stop();
    events.emit("sync-applied", { scope: "workspace" });
    events.emit("sync-notice", { kind: "info", message: "late", durationMs: 1000 });
    await settle();
    expect(core.callsOf("load_snapshot")).toHaveLength(2);
    expect(store.getState().toasts).toEqual([]);
  });
});
