// The one known update and the running version: all that the title bar needs at start. The
// checks, downloads and dialogs that fill them are loaded when first used (update.ts,
// update_dialog.ts), so the first screen does not carry them.
import { inDesktopShell, invoke } from "../bridge";

// What the page calls itself before the shell has told it otherwise, and what it shows outside
// the desktop shell.
export const BUILT_IN_VERSION = "1.0.1";

export interface AvailableUpdate {
  version: string;
  notes: string; // release notes, trimmed; "" when there are none
  date: string | null;
}

type Listener = () => void;

let knownUpdate: AvailableUpdate | null = null;
let currentVersion = BUILT_IN_VERSION;
const updateListeners = new Set<Listener>();
const versionListeners = new Set<Listener>();

export function getKnownUpdate(): AvailableUpdate | null {
  return knownUpdate;
}

export function subscribeKnownUpdate(listener: Listener): () => void {
  updateListeners.add(listener);
  return () => updateListeners.delete(listener);
}

// The host shows the known update in its menu too; a failure there costs nothing on screen.
export function setKnownUpdate(next: AvailableUpdate | null): void {
  if (next === knownUpdate) {
    return;
  }
  knownUpdate = next;
  invoke("set_update_menu", { version: next ? next.version : null }).catch((error: unknown) =>
    console.warn("zephra: update menu not relabelled:", error),
  );
  for (const listener of [...updateListeners]) {
    listener();
  }
}

export function getCurrentVersion(): string {
  return currentVersion;
}

export function subscribeCurrentVersion(listener: Listener): () => void {
  versionListeners.add(listener);
  return () => versionListeners.delete(listener);
}

// Asks the shell once for the application's version; the built-in string stays on failure.
export async function refreshCurrentVersion(): Promise<void> {
  if (!inDesktopShell()) {
    return;
  }
  try {
    const version = await invoke("plugin:app|version", {});
    if (typeof version === "string" && version !== "" && version !== currentVersion) {
      currentVersion = version;
      for (const listener of [...versionListeners]) {
        listener();
      }
    }
  } catch (error) {
    console.warn("zephra: application version not known:", error);
  }
}

// Back to the state of a fresh page. A window never needs this; tests start each case with it.
export function resetUpdateSlot(): void {
  knownUpdate = null;
  currentVersion = BUILT_IN_VERSION;
  updateListeners.clear();
  versionListeners.clear();
}
