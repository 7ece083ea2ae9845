// Window-wide listeners: the keyboard shortcuts (two phases) and the desktop menu's events.
import { useContext, useEffect } from "react";
import { listen } from "../../bridge";
import { AppContext } from "../../state/use_store";
import { handleAppMenu, runShortcut, type CommandContext } from "./commands";
import { currentOs } from "./platform";
import { matchShortcut, type ShortcutPhase } from "./shortcut_keys";

export function useWindowCommands(): void {
  const app = useContext(AppContext);
  useEffect(() => {
    if (!app) {
      return;
    }
    const ctx: CommandContext = { actions: app.actions, getState: app.store.getState };
    const os = currentOs();
    const handler = (phase: ShortcutPhase) => (event: KeyboardEvent) => {
      if (event.defaultPrevented && phase === "bubble") {
        return;
      }
      const command = matchShortcut(event, os, phase);
      if (command && runShortcut(command, ctx)) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    const capture = handler("capture");
    const bubble = handler("bubble");
    window.addEventListener("keydown", capture, true);
    window.addEventListener("keydown", bubble);
    const unlisten = listen("app-menu", (payload) => handleAppMenu(payload, ctx));
    return () => {
      window.removeEventListener("keydown", capture, true);
      window.removeEventListener("keydown", bubble);
      unlisten();
    };
  }, [app]);
}
