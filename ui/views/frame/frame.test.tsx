import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { bindActions } from "../../state/actions";
import type { Store } from "../../state/store";
import { fakeCore, makeCollection, makeEnvironment, makeRequest, settle, storeWith, storeWithTabs } from "../../state/test_utils";
import { ToastList } from "../ToastList";
import { Workspace } from "../Workspace";
import { handleAppMenu, runShortcut } from "./commands";
import { StatusBar } from "./StatusBar";
import { TitleBar } from "./TitleBar";
import { rootPerTest } from "../test_render";

afterEach(() => {
  vi.useRealTimers();
});

const screen = rootPerTest();

function render(store: Store, ui: React.ReactNode) {
  screen.render(store, ui);
}

const frame = (
  <>
    <TitleBar />
    <Workspace />
    <StatusBar />
  </>
);

const byLabel = (label: string) => document.querySelector<HTMLElement>(`[aria-label="${label}"]`);
const paneOrder = () => [...screen.container.querySelectorAll<HTMLElement>(".workspace-row > *")].map((e) => e.dataset.pane ?? "main");
const paneWidth = (pane: string) => screen.container.querySelector<HTMLElement>(`[data-pane="${pane}"]`)?.style.width;

async function click(element: Element | null) {
  if (!element) {
    throw new Error("nothing to click");
  }
  await act(async () => {
    (element as HTMLElement).click();
    await settle();
  });
}

function key(init: KeyboardEventInit, target: EventTarget = window) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });
}

describe("arrangement", () => {
  const core = () => fakeCore();
  it.each([
    [false, ["sidebar", "main", "history", "variables"]],
    [true, ["history", "variables", "main", "sidebar"]],
  ])("swapped %s puts the panes in the order %j", (swapped, order) => {
    render(storeWith(core(), { sidebarsSwapped: swapped, historyOpen: true, envEditorOpen: true }), frame);
    expect(paneOrder()).toEqual(order);
    // Each handle faces the main column.
    const sidebarHandle = screen.container.querySelector('[data-pane="sidebar"] [role="separator"]');
    expect(sidebarHandle?.classList.contains(swapped ? "splitter-left" : "splitter-right")).toBe(true);
    const historyHandle = screen.container.querySelector('[data-pane="history"] [role="separator"]');
    expect(historyHandle?.classList.contains(swapped ? "splitter-right" : "splitter-left")).toBe(true);
  });

  it("shows Loading… until hydrated, the welcome screen without data, then the empty pane", async () => {
    const store = storeWith(core(), { hydrated: false });
    render(store, frame);
    expect(screen.container.textContent).toContain("Loading…");
    act(() => store.setState({ hydrated: true }));
    expect(screen.container.textContent).toContain("Welcome to Zephra");
    expect(screen.container.textContent).toContain("Optional: sign in to sync across devices.");
    act(() => store.setState({ collections: [makeCollection({ name: "Demo" })] }));
    expect(screen.container.textContent).toContain("Ready when you are");
    expect(screen.container.textContent).toContain("Choose a saved request in Personal from the sidebar, or start a new one here.");
  });

  it("welcomes a viewer of a shared workspace with the view-only text and badge", () => {
    const workspace = { id: "w", name: "Team", isPersonal: false, createdBy: null, createdAt: "" };
    render(storeWith(core(), { workspace, role: "viewer" }), frame);
    expect(screen.container.textContent).toContain("Nothing to open yet");
    expect(screen.container.textContent).toContain("Team does not have shared collections yet.");
    expect(screen.container.querySelector(".view-only-badge")?.textContent).toBe("View only");
  });
});

describe("layout reset", () => {
  it("puts sidebar and history widths back at once and keeps the variables width", async () => {
    const core = fakeCore();
    core.prefs.set("orvane.sidebarWidth", "400");
    core.prefs.set("orvane.rightPanelWidth", "500");
    core.prefs.set("orvane.envPanelWidth", "420");
    core.prefs.set("orvane.requestEditorHeight", "333");
    const store = storeWith(core, { historyOpen: true, envEditorOpen: true, sidebarsSwapped: true });
    render(store, frame);
    expect([paneWidth("sidebar"), paneWidth("history"), paneWidth("variables")]).toEqual(["400px", "500px", "420px"]);
    await act(async () => {
      bindActions(store).resetLayout();
      await settle();
    });
    expect(paneWidth("sidebar")).toBe("240px");
    expect(paneOrder()).toEqual(["sidebar", "main"]);
    expect(core.prefs.get("orvane.envPanelWidth")).toBe("420");
    expect(core.prefs.get("orvane.requestEditorHeight")).toBe("333");
    act(() => store.setState({ historyOpen: true, envEditorOpen: true }));
    expect([paneWidth("history"), paneWidth("variables")]).toEqual(["300px", "420px"]);
  });

  it("writes each size change back as a decimal string", () => {
    const core = fakeCore();
    render(storeWith(core), frame);
    const splitter = screen.container.querySelector<HTMLElement>('[aria-label="Resize collections sidebar"]')!;
    key({ key: "ArrowRight" }, splitter);
    expect(core.prefs.get("orvane.sidebarWidth")).toBe("256");
    key({ key: "End" }, splitter);
    expect(core.prefs.get("orvane.sidebarWidth")).toBe("480");
    expect(paneWidth("sidebar")).toBe("480px");
  });
});

// A recording stand-in for the bound actions: which action each command reaches.
function recordingActions() {
  const calls: [string, unknown[]][] = [];
  const actions = new Proxy({} as ReturnType<typeof bindActions>, {
    get: (_, name: string) => (...args: unknown[]) => {
      calls.push([name, args]);
    },
  });
  return { actions, calls };
}

describe("commands", () => {
  const collection = makeCollection();
  const request = makeRequest({ collectionId: collection.id });

  it.each([
    ["new-tab", [["createNewRequest", []]]],
    ["close-tab", [["requestCloseTab", ["TAB"]]]],
    ["force-close-tab", [["forceCloseTab", ["TAB"]]]],
    ["toggle-sidebar", [["setSidebarOpen", [false]]]],
    ["about", [["setAboutOpen", [true]]]],
    ["zoom-in", []],
    [42, []],
  ])("app-menu %j runs %j", (payload, expected) => {
    const { store, tabIds } = storeWithTabs(fakeCore(), [request]);
    const { actions, calls } = recordingActions();
    handleAppMenu(payload, { actions, getState: store.getState });
    expect(calls).toEqual(JSON.parse(JSON.stringify(expected).replace(/TAB/g, tabIds[0])));
  });

  it("force-close-tab cancels a running send first", () => {
    const { store, tabIds } = storeWithTabs(fakeCore(), [request]);
    store.setState({ sending: { [tabIds[0]]: true } });
    const { actions, calls } = recordingActions();
    handleAppMenu("force-close-tab", { actions, getState: store.getState });
    expect(calls).toEqual([
      ["cancelActive", []],
      ["forceCloseTab", [tabIds[0]]],
    ]);
  });

  it("re-dispatches the update items as page events", () => {
    const seen: string[] = [];
    const listener = (event: Event) => seen.push(event.type);
    window.addEventListener("zephra:check-for-updates", listener);
    window.addEventListener("zephra:install-previous-version", listener);
    const { actions } = recordingActions();
    handleAppMenu("check-for-updates", { actions, getState: storeWith(fakeCore()).getState });
    handleAppMenu("install-previous-version", { actions, getState: storeWith(fakeCore()).getState });
    window.removeEventListener("zephra:check-for-updates", listener);
    window.removeEventListener("zephra:install-previous-version", listener);
    expect(seen).toEqual(["zephra:check-for-updates", "zephra:install-previous-version"]);
  });

  it.each([
    [{}, false, ["sendActive"]],
    [{}, true, ["cancelActive"]],
    [{ importOpen: true }, false, []],
    [{ authOpen: true }, false, []],
    [{ paletteOpen: true }, false, []],
  ])("Mod+Enter with %j (sending %s) runs %j", (state, sending, expected) => {
    const { store, tabIds } = storeWithTabs(fakeCore(), [request], { state });
    if (sending) {
      store.setState({ sending: { [tabIds[0]]: true } });
    }
    const { actions, calls } = recordingActions();
    const taken = runShortcut("sendOrCancel", { actions, getState: store.getState });
    expect(calls.map(([name]) => name)).toEqual(expected);
    expect(taken).toBe(expected.length > 0);
  });
});

describe("environment switcher", () => {
  it("deletes an environment only after the confirmation", async () => {
    const collection = makeCollection();
    const staging = makeEnvironment({ collectionId: collection.id, name: "Staging", isActive: true });
    const core = fakeCore({ variables_delete_environment: () => ({ saved: true }) });
    const store = storeWith(core, { collections: [collection], activeCollectionId: collection.id, environments: [staging] });
    render(store, frame);
    expect(byLabel("Environment: Staging")).not.toBeNull();
    await click(byLabel("Environment: Staging"));
    expect([...document.querySelectorAll('[role="option"]')].map((o) => o.textContent)).toEqual(["No environment", "Staging", "Add environment"]);
    await click(byLabel("Delete Staging"));
    const dialog = document.querySelector('[role="dialog"]');
    expect(dialog?.textContent).toContain("Delete environment?");
    expect(dialog?.textContent).toContain("Delete Staging? Variables in this environment will be removed. Collections and requests are not affected.");
    await click([...dialog!.querySelectorAll("button")].find((b) => b.textContent === "Cancel")!);
    expect(core.callsOf("variables_delete_environment")).toEqual([]);
    await click(byLabel("Environment: Staging"));
    await click(byLabel("Delete Staging"));
    await click([...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === "Delete")!);
    expect(core.callsOf("variables_delete_environment").map((a) => a.id)).toEqual([staging.id]);
    expect(store.getState().environments).toEqual([]);
    expect(byLabel("Environment: No environment")).not.toBeNull();
  });
});

describe("toasts", () => {
  it("draws banner kinds as cards with default titles and keeps a removed toast for its leaving animation", async () => {
    vi.useFakeTimers();
    const store = storeWith(fakeCore());
    const actions = bindActions(store);
    const undo = vi.fn();
    render(store, <ToastList />);
    act(() => {
      actions.toast({ kind: "successBanner", message: "Saved" });
      actions.toast({ kind: "infoBanner", message: "FYI", title: "Heads up" });
      actions.toast({ kind: "undo", message: "Deleted", onUndo: undo });
    });
    const texts = () => [...screen.container.querySelectorAll(".toast")].map((t) => (t.classList.contains("leaving") ? "leaving:" : "") + t.querySelector(".toast-text")?.textContent);
    expect(texts()).toEqual(["SuccessSaved", "Heads upFYI", "Deleted"]);
    await act(async () => {
      [...screen.container.querySelectorAll("button")].find((b) => b.textContent === "Undo")!.click();
    });
    expect(undo).toHaveBeenCalledTimes(1);
    expect(texts()).toEqual(["SuccessSaved", "Heads upFYI", "leaving:Deleted"]);
    act(() => vi.advanceTimersByTime(160));
    expect(texts()).toEqual(["SuccessSaved", "Heads upFYI"]);
  });
});
