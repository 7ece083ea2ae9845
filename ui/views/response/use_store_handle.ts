// The store itself, for the response parts that call the core directly (reading a spill file,
// searching it) rather than through an action.
import { useContext } from "react";
import type { Store } from "../../state/store";
import { AppContext } from "../../state/use_store";

export function useStore(): Store {
  const app = useContext(AppContext);
  if (!app) {
    throw new Error("no store: render inside <AppContext.Provider>");
  }
  return app.store;
}
