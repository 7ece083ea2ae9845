// The one place that turns a shortcut, an application-menu item or a palette entry into store
// actions, so that all three do the same thing.
import type { Actions } from "../../state/actions";
import type { AppState } from "../../state/app_state";
import { inDesktopShell, invoke } from "../../bridge";
import { runReporting } from "../use_run";
import type { ShortcutCommand } from "./shortcut_keys";
import { zoomPage, type ZoomChange } from "./zoom";

export interface CommandContext {
  actions: Actions;
  getState: () => AppState;
}

// The title bar's request search listens for this, wherever the request to find it comes from.
export const FIND_EVENT = "zephra:find";
export const CHECK_FOR_UPDATES_EVENT = "zephra:check-for-updates";
export const INSTALL_PREVIOUS_EVENT = "zephra:install-previous-version";

export function openRequestSearch(): void {
  window.dispatchEvent(new Event(FIND_EVENT));
}

export function isActiveSending(state: AppState): boolean {
  return state.activeTabId !== null && state.sending[state.activeTabId] === true;
}

export function sendOrCancel(ctx: CommandContext): void {
  const state = ctx.getState();
  if (isActiveSending(state)) {
    ctx.actions.cancelActive();
  } else {
    runReporting(ctx.actions, () => ctx.actions.sendActive());
  }
}

export function closeActiveTab(ctx: CommandContext, force: boolean): void {
  const state = ctx.getState();
  if (!state.activeTabId) {
    return;
  }
  if (force) {
    if (isActiveSending(state)) {
      ctx.actions.cancelActive();
    }
    ctx.actions.forceCloseTab(state.activeTabId);
  } else {
    ctx.actions.requestCloseTab(state.activeTabId);
  }
}

// Returns whether the keys were taken (so the browser's own meaning is suppressed).
export function runShortcut(command: ShortcutCommand, ctx: CommandContext): boolean {
  const { actions } = ctx;
  const state = ctx.getState();
  switch (command) {
    case "openPalette":
      actions.setPaletteOpen(true);
      return true;
    case "sendOrCancel":
      // A dialog in front owns Enter: sending from behind it would surprise.
      if (state.authOpen || state.importOpen || state.paletteOpen) {
        return false;
      }
      sendOrCancel(ctx);
      return true;
    case "save":
      runReporting(ctx.actions, () => actions.saveActive());
      return true;
    case "newTab":
      runReporting(ctx.actions, () => actions.createNewRequest());
      return true;
    case "closeTab":
      closeActiveTab(ctx, false);
      return true;
    case "forceCloseTab":
      closeActiveTab(ctx, true);
      return true;
    case "findRequest":
      openRequestSearch();
      return true;
    case "toggleSidebar":
      actions.setSidebarOpen(!state.sidebarOpen);
      return true;
    case "toggleVariables":
      actions.toggleRightSidebar("variables");
      return true;
    case "swapSidebars":
      actions.setSidebarsSwapped(!state.sidebarsSwapped);
      return true;
    case "resetLayout":
      actions.resetLayout();
      return true;
    case "toggleStatusBar":
      actions.setStatusBarOpen(!state.statusBarOpen);
      return true;
    case "nextTab":
    case "previousTab":
      if (state.tabs.length < 2) return false;
      actions.cycleTab(command === "nextTab" ? 1 : -1);
      return true;
    default:
      // tab1 … tab9
      if (state.tabs.length === 0) return false;
      actions.selectTabNumber(Number(command.slice(3)));
      return true;
  }
}

// Items of the desktop menu that reach the page as `app-menu`; anything else is ignored.
export function handleAppMenu(payload: unknown, ctx: CommandContext): void {
  switch (payload) {
    case "new-tab":
      runReporting(ctx.actions, () => ctx.actions.createNewRequest());
      break;
    case "close-tab":
      closeActiveTab(ctx, false);
      break;
    case "force-close-tab":
      closeActiveTab(ctx, true);
      break;
    case "toggle-sidebar":
      ctx.actions.setSidebarOpen(!ctx.getState().sidebarOpen);
      break;
    case "about":
      ctx.actions.setAboutOpen(true);
      break;
    case "check-for-updates":
      window.dispatchEvent(new Event(CHECK_FOR_UPDATES_EVENT));
      break;
    case "install-previous-version":
      window.dispatchEvent(new Event(INSTALL_PREVIOUS_EVENT));
      break;
    default:
      break;
  }
}

// Menu items the host carries out itself (zoom, reload, full screen). Inside the desktop window
// they go to the host so its shared zoom factor stays the truth; in a browser the page does
// the same on its own.
export type WindowCommand = "zoom-in" | "zoom-out" | "reset-zoom" | "reload" | "toggle-fullscreen";

export function runWindowCommand(command: WindowCommand, ctx: CommandContext): void {
  if (command === "reload") {
    // A plain reload everywhere: the desktop's "Clear Cache and Reload" also wipes stored data.
    window.location.reload();
    return;
  }
  if (inDesktopShell()) {
    runReporting(ctx.actions, () => invoke("menu_action", { id: command }));
    return;
  }
  const zoom: Record<string, ZoomChange> = { "zoom-in": "in", "zoom-out": "out", "reset-zoom": "reset" };
  if (command in zoom) {
    zoomPage(zoom[command]);
  } else if (document.fullscreenElement) {
    runReporting(ctx.actions, () => document.exitFullscreen());
  } else {
    runReporting(ctx.actions, () => document.documentElement.requestFullscreen());
  }
}
