// The window's one store, created on first use with the real bridge, hydrated once, with its
// UI session saved from then on, and the sync engine's events heard.
import { bindActions, type Actions } from "./actions";
import { hydrate } from "./hydrate";
import { startSessionSaving } from "./session";
import { createStore, type Store } from "./store";
import { listenSyncEvents } from "./sync_events";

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
    void hydrate(app.store);
  }
  return app;
}
