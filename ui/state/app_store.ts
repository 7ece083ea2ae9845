// The window's one store, created on first use with the real bridge, hydrated once, with its
// UI session saved from then on, and the sync engine's events heard.
import { inDesktopShell, invoke, listen } from "../bridge";
import { bindActions, type Actions } from "./actions";
import { applyAuthEvent, restoreAccount, setWorkspaceLoader } from "./cloud_account";
import { hydrate } from "./hydrate";
import { startSessionSaving } from "./session";
import {
  handleLinks,
  listenInvitePastes,
  listenTeamEvents,
  markAppLoaded,
  onSessionAdopted,
  setWorkspaceLoader as setTeamWorkspaceLoader,
} from "./team";
import { createStore, type Store } from "./store";
import { listenSyncEvents } from "./sync_events";
import { loadWorkspacesAndSwitch, wakeOnFocus, watchWakeUps } from "./workspaces";

export interface App {
  store: Store;
  actions: Actions;
}

let app: App | null = null;

export function appInstance(): App {
  if (!app) {
    const store = createStore();
    app = { store, actions: bindActions(store) };
    startSessionSaving(app.store);
    // Remote changes and sync notices arrive as events for as long as the window lives.
    listenSyncEvents(app.store);
    listenTeamEvents(app.store, listen);
    const started = app.store;
    // One loader of the workspace list (placeholder, backfill and switch) for sign-in, "Migrate",
    // a created or deleted workspace and an accepted invitation.
    setWorkspaceLoader((store) => loadWorkspacesAndSwitch(store));
    setTeamWorkspaceLoader((store, preferredId) => loadWorkspacesAndSwitch(store, preferredId));
    watchWakeUps(started, typeof window === "undefined" ? null : window);
    listen("window-focused", () => wakeOnFocus(started));
    listen("auth-state-changed", (payload) => {
      applyAuthEvent(started, payload);
      void onSessionAdopted(started);
    });
    // Invitation links (kept pending until the right account signs in) and OAuth callbacks.
    listen("deep-link-received", (links) => void handleLinks(started, links));
    if (typeof document !== "undefined") listenInvitePastes(started);
    // The stored session is restored before the data loads, so the store starts with its user.
    const client = {
      inDesktop: inDesktopShell(),
      userAgent: typeof navigator === "undefined" ? "" : navigator.userAgent,
      platform: typeof navigator === "undefined" ? "" : navigator.platform,
      appVersion: null as string | null,
    };
    void invoke<string>("plugin:app|version")
      .then((v) => (client.appVersion = typeof v === "string" ? v : null))
      .catch(() => undefined)
      .then(() => restoreAccount(started, client))
      .finally(
        () =>
          void hydrate(started)
            .then(() => {
              // A restored session opens its workspace (no migration prompt at start-up).
              if (started.getState().user) return loadWorkspacesAndSwitch(started);
            })
            .finally(() => void markAppLoaded(started)),
      );
  }
  return app;
}
