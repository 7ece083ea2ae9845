// A viewer in a shared workspace may send and explore but not change shared data.
import type { AppState } from "../../state/app_state";
import { canEditTree } from "../../state/records";

export function isViewOnly(state: Pick<AppState, "role" | "workspace">): boolean {
  return state.workspace !== null && !state.workspace.isPersonal && !canEditTree(state.role);
}
