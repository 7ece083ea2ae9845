import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { runPaletteCommand } from "../frame/CommandPalette";
import { buildPaletteEntries } from "../frame/palette";
import { TitleBar } from "../frame/TitleBar";
import { CHECK_FOR_UPDATES_EVENT, handleAppMenu } from "../frame/commands";
import { bindActions } from "../../state/actions";
import { deferred, fakeCore, storeWith } from "../../state/test_utils";
import type { Store } from "../../state/store";
import { resetUpdateState, UPDATE_PROGRESS_EVENT } from "../../state/update";
import { getUpdateDialog, resetUpdateDialog, type UpdateDialogState } from "../../state/update_dialog";
import { installFakeShell, type ShellHandler } from "../../state/update_test_host";
import { rootPerTest } from "../test_render";
import { ToastList } from "../ToastList";
import { updateDialogContent } from "./dialog_content";
import { AUTO_CHECK_DELAY_MS, forgetLocationCheck, UpdateScreens } from "./UpdateScreens";
// Loaded up front so that the lazily mounted dialogs resolve at once.
import "./AboutDialog";
import "./UpdateDialog";

// The desktop shell's commands cannot run here (see update_test_host.ts).
const shell = installFakeShell();
const screen = rootPerTest();

const FOUND = { rid: 5, version: "1.2.0", currentVersion: "1.0.1", date: null, body: "" };

function withHandlers(handlers: Record<string, ShellHandler>): void {
  shell.reset({ set_update_menu: () => null, "plugin:app|version": () => "1.0.1", executable_path: () => "/Applications/Zephra.app/Contents/MacOS/zephra", ...handlers });
}

beforeEach(() => {
  resetUpdateState();
  resetUpdateDialog();
  forgetLocationCheck();
  withHandlers({});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// Lets promises, lazy components and effects run, until `check` holds.
async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 50; i++) {
    if (check()) {
      return;
    }
    await act(async () => {
      if (vi.isFakeTimers()) {
        await vi.advanceTimersByTimeAsync(2);
      } else {
        await new Promise((resolve) => setTimeout(resolve, 2));
      }
    });
  }
  throw new Error(`never saw ${what}`);
}

// What the application menu (and the title-bar button) does.
function menuCheck(): void {
  act(() => {
    window.dispatchEvent(new Event(CHECK_FOR_UPDATES_EVENT));
  });
}

const dialogEl = () => document.querySelector<HTMLElement>('[role="dialog"]');
const dialogTitle = () => dialogEl()?.querySelector("h2")?.textContent ?? null;
const button = (name: string) =>
  [...document.querySelectorAll<HTMLButtonElement>("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent) === name) ?? null;

async function click(name: string): Promise<void> {
  const target = button(name);
  if (!target) {
    throw new Error(`no button ${name}`);
  }
  await act(async () => {
    target.click();
  });
}

function key(name: string): void {
  act(() => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  });
}

function renderScreens(store: Store = storeWith(fakeCore())): Store {
  screen.render(
    store,
    <>
      <TitleBar />
      <UpdateScreens />
      <ToastList />
    </>,
  );
  return store;
}

describe("dialog contents", () => {
  const base: UpdateDialogState = {
    status: "checking",
    open: true,
    update: { version: "1.2.0", notes: "", date: null },
    error: null,
    downloadedBytes: 0,
    totalBytes: null,
    installingPrevious: false,
  };
  it.each([
    { status: "checking", title: "Checking for updates", text: "Looking for a Zephra build…", buttons: [], mark: "busy" },
    {
      status: "current",
      title: "You’re up to date",
      text: "Zephra 1.0.1 is the latest version. No update is available.",
      buttons: ["Previous version", "OK"],
      mark: "check",
    },
    {
      status: "previous-none",
      title: "No previous version",
      text: "Zephra 1.0.1 is the earliest build on the update server. There is nothing older to install.",
      buttons: ["OK"],
      mark: "busy",
    },
    {
      status: "previous-available",
      update: { version: "1.0.0", notes: "", date: null },
      title: "Install previous version",
      text: "This will replace Zephra 1.0.1 with 1.0.0. Collections stay on this Mac. If the newer app changed data, the older build might not open it.",
      buttons: ["Cancel", "Install 1.0.0"],
      mark: "icon",
    },
    { status: "available", title: "Update available", text: "Zephra 1.2.0 is ready. You have 1.0.1.", buttons: ["Later", "Update now"], mark: "icon" },
    { status: "installing", title: "Installing update", text: "Downloading the new version…", buttons: [], mark: "busy", bar: 15, closable: false },
    {
      status: "installing",
      downloadedBytes: 250,
      totalBytes: 1000,
      title: "Installing update",
      text: "Downloading 25%",
      buttons: [],
      mark: "busy",
      bar: 25,
      closable: false,
    },
    {
      status: "installing",
      downloadedBytes: 9,
      totalBytes: 0,
      title: "Installing update",
      text: "Downloading the new version…",
      buttons: [],
      mark: "busy",
      bar: 15,
      closable: false,
    },
    {
      status: "installing",
      installingPrevious: true,
      title: "Installing previous version",
      text: "Downloading the older Zephra build…",
      buttons: [],
      mark: "busy",
      closable: false,
    },
    { status: "error", error: "Update failed", title: "Couldn’t check for updates", text: "Update failed", buttons: ["Close", "Try again"], mark: "icon" },
    {
      status: "error",
      error: "",
      title: "Couldn’t check for updates",
      text: "The update server could not be reached. Try again later.",
      buttons: ["Close", "Try again"],
      mark: "icon",
    },
  ] as const)("$status: $text", ({ title, text, buttons, mark, bar = null, closable = true, ...state }) => {
    const content = updateDialogContent({ ...base, ...state }, "1.0.1");
    expect(content).toMatchObject({ title, text, mark, bar, closable });
    expect(content.buttons.map((b) => b.label)).toEqual(buttons);
  });
});

describe("the update dialog on screen", () => {
  it("opens 2.5 s after start on an update; Later leaves the title-bar button, which reopens it without a second check", async () => {
    vi.useFakeTimers();
    withHandlers({ "plugin:updater|check": () => FOUND });
    renderScreens();
    expect(button("Update to 1.2.0")).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS);
    });
    await until(() => dialogTitle() === "Update available", "the update dialog");
    expect(dialogEl()?.textContent).toContain("Zephra 1.2.0 is ready. You have 1.0.1.");

    await click("Later");
    expect(dialogEl()).toBeNull();
    const update = button("Update to 1.2.0");
    expect(update?.textContent).toBe("Update");

    await click("Update to 1.2.0");
    await until(() => dialogTitle() === "Update available", "the update dialog again");
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("shows the title-bar button's tooltip", async () => {
    vi.useFakeTimers();
    withHandlers({ "plugin:updater|check": () => FOUND });
    renderScreens();
    menuCheck();
    await until(() => button("Update to 1.2.0") !== null, "the title-bar button");
    act(() => {
      button("Update to 1.2.0")!.parentElement!.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
      vi.advanceTimersByTime(300);
    });
    expect(document.querySelector('[role="tooltip"]')?.textContent).toBe("Zephra 1.2.0 is ready");
  });

  it.each([
    ["Escape", () => key("Escape")],
    ["the close button", () => click("Close")],
    ["the backdrop", () => act(() => { document.querySelector(".frame-modal-backdrop")!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); })],
  ])("closes with %s, but not while installing", async (_name, close) => {
    const download = deferred<null>();
    withHandlers({ "plugin:updater|check": () => FOUND, "plugin:updater|download_and_install": () => download.promise });
    renderScreens();
    menuCheck();
    await until(() => dialogTitle() === "Update available", "the update dialog");
    await click("Update now");
    await until(() => dialogTitle() === "Installing update", "the installing state");

    // The close button is out of sight (and disabled) while installing.
    expect(dialogEl()?.classList.contains("update-dialog-locked")).toBe(true);
    expect(button("Close")?.disabled).toBe(true);
    await close();
    key("Escape");
    expect(dialogTitle()).toBe("Installing update");

    download.reject("bad signature");
    await until(() => dialogTitle() === "Couldn’t check for updates", "the error state");
    expect(dialogEl()?.textContent).toContain("Update failed");
    await close();
    expect(dialogEl()).toBeNull();
  });

  it("moves the bar with the download and keeps it at 15% while the size is unknown", async () => {
    const download = deferred<null>();
    withHandlers({ "plugin:updater|check": () => FOUND, "plugin:updater|download_and_install": () => download.promise });
    renderScreens();
    menuCheck();
    await until(() => button("Update now") !== null, "Update now");
    await click("Update now");
    const bar = () => document.querySelector<HTMLElement>('[role="progressbar"]');
    const fill = () => bar()?.querySelector<HTMLElement>(".update-progress-fill")?.style.width;
    await until(() => bar() !== null, "the bar");
    const emit = (event: string, data: object) => act(() => shell.emit(UPDATE_PROGRESS_EVENT, { rid: 5, event, data }));

    emit("Started", {});
    emit("Progress", { chunkLength: 4096 });
    expect([dialogEl()?.textContent?.includes("Downloading the new version…"), fill(), bar()?.getAttribute("aria-valuenow")]).toEqual([true, "15%", null]);

    emit("Started", { contentLength: 400 });
    emit("Progress", { chunkLength: 101 });
    expect([dialogEl()?.textContent?.includes("Downloading 25%"), fill(), bar()?.getAttribute("aria-valuenow")]).toEqual([true, "25%", "25"]);
    await act(async () => download.resolve(null));
  });

  it("leads from up to date's Previous version to No previous version", async () => {
    withHandlers({ "plugin:updater|check": () => null, check_previous_update: () => null });
    renderScreens();
    const store = storeWith(fakeCore());
    act(() => handleAppMenu("check-for-updates", { actions: bindActions(store), getState: store.getState }));
    await until(() => dialogTitle() === "You’re up to date", "up to date");
    await click("Previous version");
    await until(() => dialogTitle() === "No previous version", "no previous version");
    expect(dialogEl()?.textContent).toContain("Zephra 1.0.1 is the earliest build on the update server.");
  });

  it("installs the previous version from its menu event and relaunches", async () => {
    withHandlers({
      check_previous_update: () => ({ version: "1.0.0", notes: "" }),
      install_previous_update: () => null,
      "plugin:process|restart": () => null,
    });
    renderScreens();
    act(() => {
      window.dispatchEvent(new Event("zephra:install-previous-version"));
    });
    await until(() => button("Install 1.0.0") !== null, "Install 1.0.0");
    expect(dialogTitle()).toBe("Install previous version");
    await click("Install 1.0.0");
    await until(() => shell.callsOf("plugin:process|restart").length === 1, "the relaunch");
    expect(shell.calls.map((c) => c.command).filter((c) => c !== "plugin:app|version" && c !== "executable_path")).toEqual([
      "check_previous_update",
      "install_previous_update",
      "plugin:process|restart",
    ]);
  });
});

describe("start-up", () => {
  it("checks 2500 ms after the frame is up, in the desktop shell only", async () => {
    vi.useFakeTimers();
    withHandlers({ "plugin:updater|check": () => null });
    renderScreens();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS - 1);
    });
    expect(shell.callsOf("plugin:updater|check")).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(shell.callsOf("plugin:updater|check")).toEqual([{}]);
    expect(getUpdateDialog().open).toBe(false);

    screen.clear();
    shell.reset();
    shell.setDesktop(false);
    renderScreens();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS * 2);
    });
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ["macOS", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", 1],
    ["Linux", "Mozilla/5.0 (X11; Linux x86_64)", 0],
  ])("warns once on %s about an application outside Applications", async (_os, userAgent, toasts) => {
    vi.stubGlobal("navigator", { ...navigator, userAgent });
    withHandlers({ executable_path: () => "/Users/ada/Downloads/Zephra.app/Contents/MacOS/zephra" });
    const store = renderScreens();
    await until(() => shell.callsOf("plugin:app|version").length > 0, "start-up calls");
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    screen.clear();
    renderScreens(store);
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
    });
    const shown = store.getState().toasts;
    expect(shown).toHaveLength(toasts);
    if (toasts) {
      expect(shown[0]).toMatchObject({
        kind: "infoBanner",
        title: "Install to Applications",
        message: "Zephra is not in /Applications. For reliable sync and updates, move Zephra.app to Applications and launch it from there.",
        durationMs: 20000,
      });
      expect(document.querySelector(".toast-list")?.textContent).toContain("Install to Applications");
    }
  });
});

describe("About", () => {
  const versionLines = () => [...document.querySelectorAll(".about-versions p")].map((p) => p.textContent);

  it.each([
    {
      name: "the shell's versions in the desktop shell",
      desktop: true,
      handlers: { "plugin:app|version": () => "1.3.0", "plugin:app|shell_version": () => "2.9.1" },
      lines: ["Version 1.3.0", "UI Version: 1.3.0", "Desktop Platform Version: 1.3.0 (2.9.1)"],
    },
    { name: "1.0.1 and web in a browser", desktop: false, handlers: {} as Record<string, ShellHandler>, lines: ["Version 1.0.1", "UI Version: 1.0.1", "Desktop Platform Version: 1.0.1 (web)"] },
    {
      name: "1.0.1 and unknown when the query fails",
      desktop: true,
      handlers: { "plugin:app|version": () => "1.3.0", "plugin:app|shell_version": () => { throw "no query"; } },
      lines: ["Version 1.0.1", "UI Version: 1.0.1", "Desktop Platform Version: 1.0.1 (unknown)"],
    },
  ])("shows $name", async ({ desktop, handlers, lines }) => {
    withHandlers(handlers);
    shell.setDesktop(desktop);
    const store = renderScreens();
    act(() => bindActions(store).setAboutOpen(true));
    await until(() => versionLines().length === 3 && !versionLines()[2]!.includes("…"), "the versions");
    expect(versionLines()).toEqual(lines);
    expect(dialogTitle()).toBe("Zephra");
    expect(dialogEl()?.textContent).toContain("Zephra helps you develop APIs faster.");
    expect(dialogEl()?.textContent).toContain("© 2026 Orvane. All rights reserved.");
  });

  it("shows … until the shell answers, and asks again on every opening", async () => {
    const shellVersion = deferred<string>();
    withHandlers({ "plugin:app|version": () => "1.3.0", "plugin:app|shell_version": () => shellVersion.promise });
    const store = renderScreens();
    const actions = bindActions(store);
    act(() => actions.setAboutOpen(true));
    await until(() => versionLines().length === 3, "the About dialog");
    expect(versionLines()[2]).toBe("Desktop Platform Version: 1.0.1 (…)");
    await act(async () => shellVersion.resolve("2.9.1"));
    await until(() => versionLines()[2] === "Desktop Platform Version: 1.3.0 (2.9.1)", "the versions");

    key("Escape");
    expect(store.getState().aboutOpen).toBe(false);
    act(() => actions.setAboutOpen(true));
    await until(() => shell.callsOf("plugin:app|shell_version").length === 2, "a second query");
    await until(() => versionLines()[2] === "Desktop Platform Version: 1.3.0 (2.9.1)", "the versions again");
  });

  it.each([
    ["the system browser through the shell", true],
    ["a new browser window", false],
  ])("opens the web site in %s", async (_name, desktop) => {
    withHandlers({ "plugin:app|version": () => "1.0.1", "plugin:app|shell_version": () => "2.0.0", "plugin:shell|open": () => null });
    shell.setDesktop(desktop);
    const open = vi.fn(() => null);
    vi.stubGlobal("open", open);
    const store = renderScreens();
    act(() => bindActions(store).setAboutOpen(true));
    await until(() => versionLines().length === 3 && !versionLines()[2]!.includes("…"), "the versions");
    await click("Website");
    if (desktop) {
      expect(shell.callsOf("plugin:shell|open")).toEqual([{ path: "https://zephra.orvane.com" }]);
      expect(open).not.toHaveBeenCalled();
    } else {
      expect(open).toHaveBeenCalledWith("https://zephra.orvane.com", "_blank", "noopener,noreferrer");
      expect(shell.callsOf("plugin:shell|open")).toEqual([]);
    }
  });
});

describe("the palette reaches the Help items", () => {
  it.each([
    ["Check for Updates…", "You’re up to date"],
    ["Install Previous Version…", "No previous version"],
    ["About Zephra", "Zephra"],
  ])("%s opens %s", async (label, title) => {
    shell.setDesktop(false);
    const store = renderScreens();
    const entry = buildPaletteEntries({ requests: [], environments: [], collections: [], user: null }, "linux").find((e) => e.label === label);
    expect(entry?.hint).toBe("Help");
    await act(async () => runPaletteCommand(entry!.command, { actions: bindActions(store), getState: store.getState }));
    await until(() => dialogTitle() === title, title);
    // Every screen reached this way is the one a browser gets.
    const shown = label === "About Zephra" ? "Desktop Platform Version: 1.0.1 (web)" : "Zephra 1.0.1";
    await until(() => dialogEl()?.textContent?.includes(shown) === true, shown);
  });
});
