// The command palette: one list of actions, requests, environments and places, narrowed as the
// user types, run with Enter or a click.
import { useContext, useEffect, useMemo, useRef, useState } from "react";
import { AppContext, useActions, useAppState } from "../../state/use_store";
import { runReporting } from "../use_run";
import {
  CHECK_FOR_UPDATES_EVENT,
  closeActiveTab,
  INSTALL_PREVIOUS_EVENT,
  openRequestSearch,
  runWindowCommand,
  sendOrCancel,
  type CommandContext,
} from "./commands";
import { buildPaletteEntries, filterPalette, type PaletteCommand } from "./palette";
import { currentOs } from "./platform";
import { useListHighlight } from "./use_list_highlight";
import "./CommandPalette.css";

export function runPaletteCommand(command: PaletteCommand, ctx: CommandContext): void {
  const { actions } = ctx;
  // Store actions may fail (the core refused); the failure becomes a notice.
  const report = (work: () => unknown) => runReporting(actions, work);
  switch (command.type) {
    case "send":
      sendOrCancel(ctx);
      break;
    case "save":
      report(() => actions.saveActive());
      break;
    case "newRequest":
      report(() => actions.createNewRequest());
      break;
    case "closeTab":
      closeActiveTab(ctx, false);
      break;
    case "forceCloseTab":
      closeActiveTab(ctx, true);
      break;
    case "findRequest":
      openRequestSearch();
      break;
    case "openRequest":
      actions.openRequest(command.requestId);
      break;
    case "switchEnvironment":
      report(() => actions.setActiveEnvironment(command.collectionId, command.environmentId));
      break;
    case "openHistory":
      actions.setHistoryOpen(true);
      break;
    case "importCollection":
      actions.setImportOpen(true);
      break;
    case "openCookies":
      actions.setCookiesOpen(true);
      break;
    case "openNetworkSettings":
      actions.setNetworkSettingsOpen(true);
      break;
    case "toggleTheme":
      actions.toggleTheme();
      break;
    case "signOut":
      report(() => actions.requestSignOut());
      break;
    case "signIn":
      actions.setAuthOpen(true, "signin");
      break;
    case "createAccount":
      actions.setAuthOpen(true, "signup");
      break;
    case "toggleSidebar":
      actions.setSidebarOpen(!ctx.getState().sidebarOpen);
      break;
    case "window":
      runWindowCommand(command.command, ctx);
      break;
    // The Help menu's items, the same way the menu reaches them.
    case "checkForUpdates":
      window.dispatchEvent(new Event(CHECK_FOR_UPDATES_EVENT));
      break;
    case "installPreviousVersion":
      window.dispatchEvent(new Event(INSTALL_PREVIOUS_EVENT));
      break;
    case "about":
      actions.setAboutOpen(true);
      break;
  }
}

export function CommandPalette() {
  const open = useAppState((s) => s.paletteOpen);
  return open ? <PaletteDialog /> : null;
}

function PaletteDialog() {
  const app = useContext(AppContext)!;
  const actions = useActions();
  const requests = useAppState((s) => s.requests);
  const environments = useAppState((s) => s.environments);
  const collections = useAppState((s) => s.collections);
  const user = useAppState((s) => s.user);
  const [query, setQuery] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const entries = useMemo(
    () => buildPaletteEntries({ requests, environments, collections, user }, currentOs()),
    [requests, environments, collections, user],
  );
  const shown = useMemo(() => filterPalette(entries, query), [entries, query]);
  const { highlight, setHighlight, onListKey } = useListHighlight(shown.length);

  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    list.current?.querySelector("[aria-selected='true']")?.scrollIntoView?.({ block: "nearest" });
  }, [highlight]);

  const close = () => actions.setPaletteOpen(false);
  const runEntry = (index: number) => {
    const entry = shown[index];
    if (!entry) {
      return;
    }
    close();
    runPaletteCommand(entry.command, { actions, getState: app.store.getState });
  };

  const onKeyDown = (event: React.KeyboardEvent) => onListKey(event, { close, choose: runEntry });

  return (
    <div
      className="palette-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) {
          close();
        }
      }}
    >
      <div role="dialog" aria-modal="true" aria-label="Command palette" className="palette" onKeyDown={onKeyDown}>
        <input
          ref={input}
          className="palette-input"
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-results"
          aria-label="Search requests, environments, navigate…"
          placeholder="Search requests, environments, navigate…"
          autoComplete="off"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setHighlight(0);
          }}
        />
        {shown.length === 0 ? (
          <div className="palette-empty">
            <p className="palette-empty-title">No results for “{query}”</p>
            <p>Try a request name, method or URL, or an action like Send, Save or New.</p>
          </div>
        ) : (
          <ul id="palette-results" ref={list} role="listbox" aria-label="Commands" className="palette-list">
            {shown.map((entry, index) => (
              <li
                key={entry.id}
                role="option"
                aria-selected={index === highlight}
                className={index === highlight ? "palette-item highlighted" : "palette-item"}
                onMouseMove={() => setHighlight(index)}
                onClick={() => runEntry(index)}
              >
                <span className="palette-label">{entry.label}</span>
                <span className="palette-hint">{entry.hint}</span>
                {entry.shortcut && <kbd className="palette-shortcut">{entry.shortcut}</kbd>}
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
