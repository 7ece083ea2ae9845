import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetLayout, toggleRightSidebar, toggleTheme } from "./layout";
import { dismissToast, toast, undoToast } from "./toasts";
import { fakeCore, settle, storeWith } from "./test_utils";

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ["info", undefined, 4000],
    ["danger", undefined, 4000],
    ["undo", undefined, 5000],
    ["success", 2500, 2500],
    ["viewOnly", 9000, 9000],
  ] as const)("a %s toast with duration %s disappears after %i ms", (kind, durationMs, lifetime) => {
    const store = storeWith(fakeCore());
    toast(store, { kind, message: "m", durationMs });
    vi.advanceTimersByTime(lifetime - 1);
    expect(store.getState().toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.getState().toasts).toEqual([]);
  });

  it("Undo runs once and removes the toast; dismissing removes only that toast", async () => {
    const store = storeWith(fakeCore());
    const onUndo = vi.fn();
    const undoId = toast(store, { kind: "undo", message: "Deleted x", onUndo });
    const otherId = toast(store, { kind: "info", message: "other" });
    await undoToast(store, undoId);
    await undoToast(store, undoId);
    expect(onUndo).toHaveBeenCalledTimes(1);
    expect(store.getState().toasts.map((t) => t.id)).toEqual([otherId]);
    dismissToast(store, otherId);
    expect(store.getState().toasts).toEqual([]);
  });
});

describe("look and layout", () => {
  it("toggleTheme flips, remembers and applies the theme", async () => {
    const core = fakeCore();
    const applied: string[] = [];
    core.deps.applyTheme = (t) => applied.push(t);
    const store = storeWith(core, { theme: "dark" });
    toggleTheme(store);
    await settle();
    expect([store.getState().theme, core.prefs.get("orvane.theme"), applied]).toEqual(["light", "light", ["light"]]);
  });

  it("resetLayout writes the layout preferences and resets the panels", async () => {
    const core = fakeCore();
    const store = storeWith(core, { sidebarOpen: false, historyOpen: true, envEditorOpen: true, statusBarOpen: false, sidebarsSwapped: true });
    resetLayout(store);
    await settle();
    expect(Object.fromEntries(core.prefs)).toEqual({
      "orvane.sidebarOpen": "1",
      "orvane.statusBarOpen": "1",
      "orvane.sidebarsSwapped": "0",
      "orvane.sidebarWidth": "240",
      "orvane.rightPanelWidth": "300",
    });
    expect(store.getState()).toMatchObject({ sidebarOpen: true, historyOpen: false, envEditorOpen: false, statusBarOpen: true, sidebarsSwapped: false });
  });

  it.each([
    // [open before, tab before, argument, open after, tab after]
    [false, "variables", undefined, true, "variables"],
    [true, "variables", undefined, false, "variables"],
    [true, "variables", "variables", false, "variables"],
    [true, "variables", "code", true, "code"],
    [false, "variables", "code", true, "code"],
  ] as const)("toggleRightSidebar open=%s tab=%s arg=%s", (open, tab, arg, openAfter, tabAfter) => {
    const store = storeWith(fakeCore(), { envEditorOpen: open, rightSidebarTab: tab });
    toggleRightSidebar(store, arg);
    expect(store.getState()).toMatchObject({ envEditorOpen: openAfter, rightSidebarTab: tabAfter });
  });
});
