import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Store } from "../../state/store";
import { deferred, fakeCore, makeCollection, makeRequest, storeWithTabs, type FakeCore } from "../../state/test_utils";
import { allByRole, byRole, click, flush, key, rightClick, renderWith, type Screen } from "../sidebar/render_test_utils";
import { TabStrip } from "./TabStrip";
import { DISCARD_HINT_DELAY_MS, UnsavedChangesDialog } from "./UnsavedChangesDialog";

let screen: Screen | null = null;
afterEach(() => {
  screen?.unmount();
  screen = null;
});

const collection = makeCollection({ name: "API" });
const users = makeRequest({ collectionId: collection.id, name: "Users", method: "POST" });
const orders = makeRequest({ collectionId: collection.id, name: "  Orders  " });
const blank = makeRequest({ collectionId: collection.id, name: "  " });

let core: FakeCore;
let store: Store;
const state = () => store.getState();

function show(requests = [users, orders], options: Parameters<typeof storeWithTabs>[2] = {}) {
  ({ store } = storeWithTabs(core, requests, { ...options, state: { collections: [collection], ...options.state } }));
  screen = renderWith(
    store,
    <>
      <TabStrip />
      <UnsavedChangesDialog />
    </>,
  );
  return screen.container;
}

const tabs = (container: HTMLElement) => allByRole(container, "tab");
const closeButton = (container: HTMLElement, index: number) => tabs(container)[index].parentElement!.querySelector<HTMLElement>(".tab-close")!;
const menuItems = () => allByRole(document.body, "menuitem");
const dialog = (container: HTMLElement) => container.querySelector<HTMLElement>('[role="dialog"]');

beforeEach(() => {
  core = fakeCore();
});

describe("the tab strip", () => {
  it("shows method, name and the unsaved dot per tab, and activates on click", async () => {
    const container = show([users, orders], { dirty: [1] });
    expect(tabs(container).map((t) => t.textContent)).toEqual(["POST Users", "GET   Orders   •"]);
    expect(closeButton(container, 0).title).toBe("Close tab (Ctrl+W)");
    expect(byRole(container, "button", "New request tab").title).toBe("New request tab (Ctrl+N)");
    await click(tabs(container)[1]);
    expect(state().activeTabId).toBe(state().tabs[1].id);
    expect(tabs(container)[1].getAttribute("aria-selected")).toBe("true");
  });

  it("names each tab in separate words, and switches tabs from the keyboard", async () => {
    const container = show([users, orders, blank], { dirty: [1] });
    expect(tabs(container).map((t) => t.getAttribute("aria-label"))).toEqual(["POST Users", "GET Orders, unsaved changes", "GET Request"]);
    const ids = () => state().tabs.map((t) => t.id);
    const active = () => ids().indexOf(state().activeTabId!);
    act(() => store.getState()); // settle
    const { cycleTab, selectTabNumber } = await import("../../state/tabs");
    act(() => selectTabNumber(store, 1));
    expect(active()).toBe(0);
    act(() => cycleTab(store, -1)); // wraps to the last
    expect(active()).toBe(2);
    act(() => cycleTab(store, 1)); // and back to the first
    expect(active()).toBe(0);
    act(() => selectTabNumber(store, 9)); // Mod+9 is the last tab, however many there are
    expect(active()).toBe(2);
    act(() => selectTabNumber(store, 5)); // no fifth tab: nothing moves
    expect(active()).toBe(2);
  });

  it("falls back to GET and Request for a tab without a draft", () => {
    const container = show([users]);
    act(() => store.setState({ drafts: {} }));
    expect(tabs(container)[0].textContent).toBe("GET Request");
  });

  it("closes a clean tab at once", async () => {
    const container = show([users, orders]);
    await click(closeButton(container, 0));
    expect(state().tabs.map((t) => t.requestId)).toEqual([orders.id]);
    expect(dialog(container)).toBeNull();
  });

  it("adds a tab with +", async () => {
    const container = show([users]);
    await click(byRole(container, "button", "New request tab"));
    expect(tabs(container).map((t) => t.textContent)).toEqual(["POST Users", "GET New request"]);
  });
});

describe("the tab menu", () => {
  it("activates the right-clicked tab and offers the tab actions with shortcuts", async () => {
    const container = show([users, orders, blank]);
    await rightClick(tabs(container)[1]);
    expect(state().activeTabId).toBe(state().tabs[1].id);
    expect(menuItems().map((m) => m.textContent)).toEqual([
      "New RequestCtrl+T",
      "Duplicate Tab",
      "Close TabCtrl+W",
      "Force Close TabCtrl+Alt+W",
      "Close Other Tabs",
      "Close All Tabs",
      "Force Close All Tabs",
    ]);
    expect(document.querySelectorAll('[role="menu"] [role="separator"]')).toHaveLength(1);
    await click(byRole(document.body, "menuitem", "Close Other Tabs"));
    expect(state().tabs.map((t) => t.requestId)).toEqual([orders.id]);
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });

  it.each([
    { count: 1, disabled: ["Close Other Tabs"] },
    { count: 0, disabled: ["Duplicate Tab", "Close Tab", "Force Close Tab", "Close Other Tabs", "Close All Tabs", "Force Close All Tabs"] },
  ])("with $count tab(s) disables $disabled", async ({ count, disabled }) => {
    const container = show([users].slice(0, count));
    await rightClick(byRole(container, "button", "New request tab"));
    expect(menuItems().filter((m) => (m as HTMLButtonElement).disabled).map((m) => m.querySelector("span")!.textContent)).toEqual(disabled);
  });

  it("force-closes a dirty tab without asking, and closes on a window resize", async () => {
    const container = show([users, orders], { dirty: [0] });
    await rightClick(tabs(container)[0]);
    await click(byRole(document.body, "menuitem", "Force Close TabCtrl+Alt+W"));
    expect(state().tabs.map((t) => t.requestId)).toEqual([orders.id]);
    expect(dialog(container)).toBeNull();
    await rightClick(tabs(container)[0]);
    await flush(() => window.dispatchEvent(new Event("resize")));
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });
});

describe("closing a tab with unsaved changes", () => {
  it.each([
    { request: orders, lead: "Orders has unsaved changes. Save these changes to avoid losing your work." },
    { request: blank, lead: "New request has unsaved changes. Save these changes to avoid losing your work." },
  ])("asks first: $lead", async ({ request, lead }) => {
    const container = show([request], { dirty: [0] });
    await click(closeButton(container, 0));
    const asked = dialog(container)!;
    expect(asked.querySelector("h2")!.textContent).toBe("Save changes?");
    expect(asked.querySelector("p")!.textContent).toBe(lead);
    expect(asked.querySelector("label")!.textContent!.trim()).toBe("Always discard unsaved changes when closing a tab");
    await click(byRole(asked, "button", "Cancel"));
    expect(dialog(container)).toBeNull();
    expect(state().tabs).toHaveLength(1);
    await click(closeButton(container, 0));
    await click(byRole(dialog(container)!, "button", "Don't save"));
    expect(state().tabs).toHaveLength(0);
  });

  it.each([
    { how: "the Close button", cancel: (asked: HTMLElement) => click(byRole(asked, "button", "Close")) },
    { how: "a click on the backdrop", cancel: (asked: HTMLElement) => flush(() => asked.parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))) },
    { how: "Escape", cancel: () => key(document.body, "Escape") },
  ])("is cancelled by $how, which also drops the rest of a close-all", async ({ cancel }) => {
    const container = show([users, orders], { dirty: [0, 1] });
    await rightClick(tabs(container)[0]);
    await click(byRole(document.body, "menuitem", "Close All Tabs"));
    await cancel(dialog(container)!);
    expect(dialog(container)).toBeNull();
    expect(state().tabs).toHaveLength(2);
    expect(state().closeTabQueue).toEqual([]);
  });

  it("stops asking once Always discard is ticked, and keeps the choice as a preference", async () => {
    const container = show([users, orders], { dirty: [0, 1] });
    await click(closeButton(container, 0));
    await click(byRole(dialog(container)!, "checkbox"));
    expect(state().alwaysDiscardUnsaved).toBe(true);
    expect(core.prefs.get("orvane.discardUnsavedOnClose")).toBe("1");
    await click(byRole(dialog(container)!, "button", "Cancel"));
    await click(closeButton(container, 0));
    expect(dialog(container)).toBeNull();
    expect(state().tabs.map((t) => t.requestId)).toEqual([orders.id]);
  });

  it("shows the hint for Always discard after a short delay", async () => {
    const container = show([users], { dirty: [0] });
    await click(closeButton(container, 0));
    const info = byRole(dialog(container)!, "button", "About always discarding");
    await flush(() => info.focus());
    expect(container.querySelector('[role="tooltip"]')).toBeNull();
    await act(() => new Promise((resolve) => setTimeout(resolve, DISCARD_HINT_DELAY_MS + 30)));
    expect(container.querySelector('[role="tooltip"]')!.textContent).toBe(
      "You'll no longer be prompted to save changes when closing a tab. You can change this anytime from your Settings.",
    );
  });

  it("disables every button and reads Saving… until the save finishes, then closes the tab", async () => {
    const saved = deferred<null>();
    Object.assign(core.handlers, {
      get_collection: () => collection,
      prepare_request_for_cloud_save: (a: Record<string, unknown>) => a.request,
      save_request: () => saved.promise,
      get_request: () => null,
    });
    const container = show([users], { dirty: [0] });
    await click(closeButton(container, 0));
    await click(byRole(dialog(container)!, "button", "Save changes"));
    const buttons = allByRole(dialog(container)!, "button").filter((b) => b.closest(".frame-modal-footer"));
    expect(buttons.map((b) => b.textContent)).toEqual(["Don't save", "Cancel", "Saving…"]);
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    // Nor do the dialog's other ways of cancelling answer while the save runs.
    expect((byRole(dialog(container)!, "button", "Close") as HTMLButtonElement).disabled).toBe(true);
    await key(document.body, "Escape");
    await flush(() => dialog(container)!.parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(state().closePromptTabId).toBe(state().tabs[0].id);
    await flush(() => saved.resolve(null));
    expect(core.callsOf("save_request")).toHaveLength(1);
    expect(dialog(container)).toBeNull();
    expect(state().tabs).toHaveLength(0);
  });
});
