// React binding: components read slices of the state and re-render when those change.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { Actions } from "./actions";
import type { AppState } from "./app_state";
import type { App } from "./app_store";

export const AppContext = createContext<App | null>(null);

function useApp(): App {
  const app = useContext(AppContext);
  if (!app) {
    throw new Error("no store: render inside <AppContext.Provider>");
  }
  return app;
}

// The selector must return a value that stays identical while its inputs do (a field of the
// state, not a fresh object), or the component re-renders on every change.
export function useAppState<T>(select: (state: AppState) => T): T {
  const { store } = useApp();
  return useSyncExternalStore(store.subscribe, () => select(store.getState()));
}

export function useActions(): Actions {
  return useApp().actions;
}
