// The command palette's entries: what is offered, in which order, and how a query narrows them.
import type { AppState } from "../../state/app_state";
import { altModLabel, modLabel, type Os } from "./platform";
import type { WindowCommand } from "./commands";

export const PALETTE_LIMIT = 40;

export type PaletteCommand =
  | { type: "send" }
  | { type: "save" }
  | { type: "newRequest" }
  | { type: "closeTab" }
  | { type: "forceCloseTab" }
  | { type: "findRequest" }
  | { type: "openRequest"; requestId: string }
  | { type: "switchEnvironment"; collectionId: string; environmentId: string }
  | { type: "openHistory" }
  | { type: "importCollection" }
  | { type: "openCookies" }
  | { type: "openNetworkSettings" }
  | { type: "toggleTheme" }
  | { type: "signOut" }
  | { type: "signIn" }
  | { type: "createAccount" }
  | { type: "toggleSidebar" }
  | { type: "window"; command: WindowCommand }
  | { type: "checkForUpdates" }
  | { type: "installPreviousVersion" }
  | { type: "about" };

export interface PaletteEntry {
  id: string;
  label: string;
  hint: string;
  shortcut?: string;
  command: PaletteCommand;
}

type PaletteState = Pick<AppState, "requests" | "environments" | "collections" | "user">;

export function buildPaletteEntries(state: PaletteState, os: Os): PaletteEntry[] {
  const mod = modLabel(os);
  const entries: PaletteEntry[] = [
    { id: "send", label: "Send request", hint: "Action", shortcut: `${mod}↵`, command: { type: "send" } },
    { id: "save", label: "Save request", hint: "Action", shortcut: `${mod}S`, command: { type: "save" } },
    { id: "new", label: "New request", hint: "Action", shortcut: `${mod}N`, command: { type: "newRequest" } },
    { id: "close", label: "Close tab", hint: "Action", shortcut: `${mod}W`, command: { type: "closeTab" } },
    { id: "find", label: "Find request", hint: "Action", shortcut: `${mod}F`, command: { type: "findRequest" } },
  ];
  for (const request of state.requests) {
    entries.push({
      id: `request:${request.id}`,
      label: request.name,
      hint: `${request.method} ${request.url}`,
      command: { type: "openRequest", requestId: request.id },
    });
  }
  const collectionNames = new Map(state.collections.map((c) => [c.id, c.name]));
  for (const environment of state.environments) {
    entries.push({
      id: `environment:${environment.id}`,
      label: `Switch env: ${environment.name}`,
      hint: collectionNames.get(environment.collectionId) ?? "",
      command: { type: "switchEnvironment", collectionId: environment.collectionId, environmentId: environment.id },
    });
  }
  entries.push(
    { id: "history", label: "Open history", hint: "Navigate", command: { type: "openHistory" } },
    { id: "import", label: "Import collection", hint: "Navigate", command: { type: "importCollection" } },
    { id: "cookies", label: "Manage cookies", hint: "Navigate", command: { type: "openCookies" } },
    { id: "network", label: "Certificates & proxy", hint: "Navigate", command: { type: "openNetworkSettings" } },
    { id: "theme", label: "Toggle theme", hint: "Navigate", command: { type: "toggleTheme" } },
  );
  if (state.user) {
    entries.push({ id: "sign-out", label: "Sign out", hint: state.user.email ?? state.user.id, command: { type: "signOut" } });
  } else {
    entries.push(
      { id: "sign-in", label: "Sign in", hint: "Account", command: { type: "signIn" } },
      { id: "create-account", label: "Create account", hint: "Account", command: { type: "createAccount" } },
    );
  }
  // The application menu's page and window items, so a browser without the desktop menu still
  // reaches them.
  const altMod = altModLabel(os);
  entries.push(
    { id: "force-close", label: "Force close tab", hint: "Window", shortcut: `${altMod}W`, command: { type: "forceCloseTab" } },
    { id: "toggle-sidebar", label: "Toggle left sidebar", hint: "Window", shortcut: `${mod}\\`, command: { type: "toggleSidebar" } },
    { id: "zoom-in", label: "Zoom in", hint: "Window", command: { type: "window", command: "zoom-in" } },
    { id: "zoom-out", label: "Zoom out", hint: "Window", command: { type: "window", command: "zoom-out" } },
    { id: "reset-zoom", label: "Reset zoom", hint: "Window", command: { type: "window", command: "reset-zoom" } },
    { id: "fullscreen", label: "Toggle full screen", hint: "Window", command: { type: "window", command: "toggle-fullscreen" } },
    { id: "reload", label: "Reload", hint: "Window", command: { type: "window", command: "reload" } },
    { id: "check-updates", label: "Check for Updates…", hint: "Help", command: { type: "checkForUpdates" } },
    { id: "install-previous", label: "Install Previous Version…", hint: "Help", command: { type: "installPreviousVersion" } },
    { id: "about", label: "About Zephra", hint: "Help", command: { type: "about" } },
  );
  return entries;
}

// Case-insensitive substring of label or hint, in the entries' own order, at most 40.
export function filterPalette(entries: readonly PaletteEntry[], query: string, limit = PALETTE_LIMIT): PaletteEntry[] {
  const needle = query.toLowerCase();
  const shown: PaletteEntry[] = [];
  for (const entry of entries) {
    if (!needle || entry.label.toLowerCase().includes(needle) || entry.hint.toLowerCase().includes(needle)) {
      shown.push(entry);
      if (shown.length === limit) {
        break;
      }
    }
  }
  return shown;
}
