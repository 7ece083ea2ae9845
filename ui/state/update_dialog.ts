// The update dialog's state and the flows that move it: the silent check after start, the
// check and the previous-version look-up asked for from the menu (or the title bar), and the
// two installations. Kept outside the application store: it belongs to the window, not to a
// workspace, and the menu events that start it may come before the store has hydrated.
import { BridgeError, inDesktopShell } from "../bridge";
import { checkForUpdate, installPreviousVersion, installUpdate, lookUpPreviousVersion, relaunch } from "./update";
import { getKnownUpdate, type AvailableUpdate } from "./update_slot";

export type UpdateDialogStatus = "checking" | "current" | "available" | "previous-none" | "previous-available" | "installing" | "error";

export interface UpdateDialogState {
  status: UpdateDialogStatus;
  open: boolean;
  // The update shown: the newer one in `available`, the older one in `previous-available`.
  update: AvailableUpdate | null;
  error: string | null;
  downloadedBytes: number;
  totalBytes: number | null; // null while the download's size is unknown
  installingPrevious: boolean;
}

export const CHECK_FAILED = "Could not check for updates";
export const PREVIOUS_LOOKUP_FAILED = "Could not look up the previous version";
export const UPDATE_FAILED = "Update failed";
export const PREVIOUS_INSTALL_FAILED = "Could not install the previous version";

const CLOSED: UpdateDialogState = {
  status: "checking",
  open: false,
  update: null,
  error: null,
  downloadedBytes: 0,
  totalBytes: null,
  installingPrevious: false,
};

let dialog: UpdateDialogState = CLOSED;
const listeners = new Set<() => void>();
// Each flow takes a number; an answer that arrives after a newer flow started is dropped, so a
// slow check cannot overwrite what the user asked for since.
let flow = 0;

export function getUpdateDialog(): UpdateDialogState {
  return dialog;
}

export function subscribeUpdateDialog(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function patch(change: Partial<UpdateDialogState>): void {
  dialog = { ...dialog, ...change };
  for (const listener of [...listeners]) {
    listener();
  }
}

// A fresh start for the dialog (tests; a window never needs it).
export function resetUpdateDialog(): void {
  dialog = CLOSED;
  flow++;
  listeners.clear();
}

// The host's refusals carry nothing a user can act on; only the message of an error the page
// itself raised is shown, anything else gives way to the step's own wording.
export function failureMessage(error: unknown, fallback: string): string {
  return error instanceof Error && !(error instanceof BridgeError) ? error.message : fallback;
}

// Percent of the download, when its size is known and positive; never above 100.
export function progressPercent(downloaded: number, total: number | null): number | null {
  if (total === null || !(total > 0)) {
    return null;
  }
  return Math.min(100, Math.round((downloaded / total) * 100));
}

export function isInstalling(): boolean {
  return dialog.open && dialog.status === "installing";
}

function show(status: UpdateDialogStatus, change: Partial<UpdateDialogState> = {}): void {
  patch({ status, open: true, error: null, ...change });
}

// Closing is refused while an installation runs: the application is about to be replaced.
export function closeUpdateDialog(): void {
  if (dialog.status === "installing" || !dialog.open) {
    return;
  }
  patch({ open: false });
}

// The silent check shortly after start: only a found update is worth showing, and only when
// the user has not opened the dialog meanwhile.
export async function runAutomaticCheck(): Promise<void> {
  if (!inDesktopShell()) {
    return;
  }
  const mine = flow;
  try {
    const update = await checkForUpdate();
    if (update && mine === flow && !dialog.open) {
      flow++;
      show("available", { update });
    }
  } catch (error) {
    console.warn("zephra: automatic update check failed:", error);
  }
}

// A check the user asked for: a known update is shown at once, without asking the server again.
export async function checkInMenuMode(): Promise<void> {
  if (isInstalling()) {
    return;
  }
  const mine = ++flow;
  if (!inDesktopShell()) {
    show("current", { update: null });
    return;
  }
  const known = getKnownUpdate();
  if (known) {
    show("available", { update: known });
    return;
  }
  show("checking", { update: null, installingPrevious: false });
  try {
    const update = await checkForUpdate();
    if (mine === flow) {
      patch(update ? { status: "available", update } : { status: "current", update: null });
    }
  } catch (error) {
    if (mine === flow) {
      patch({ status: "error", error: failureMessage(error, CHECK_FAILED) });
    }
  }
}

export async function startPreviousVersionFlow(): Promise<void> {
  if (isInstalling()) {
    return;
  }
  const mine = ++flow;
  show("checking", { update: null, installingPrevious: false });
  if (!inDesktopShell()) {
    patch({ status: "previous-none" });
    return;
  }
  try {
    const previous = await lookUpPreviousVersion();
    if (mine === flow) {
      patch(
        previous
          ? { status: "previous-available", update: { version: previous.version, notes: previous.notes, date: null } }
          : { status: "previous-none" },
      );
    }
  } catch (error) {
    if (mine === flow) {
      patch({ status: "error", error: failureMessage(error, PREVIOUS_LOOKUP_FAILED) });
    }
  }
}

// "Update now": download with progress, install, restart into the new version.
export async function updateNow(): Promise<void> {
  if (isInstalling()) {
    return;
  }
  const mine = ++flow;
  show("installing", { installingPrevious: false, downloadedBytes: 0, totalBytes: null });
  try {
    await installUpdate((downloaded, total) => {
      if (mine === flow) {
        patch({ downloadedBytes: downloaded, totalBytes: total });
      }
    });
    await relaunch();
  } catch (error) {
    if (mine === flow) {
      patch({ status: "error", error: failureMessage(error, UPDATE_FAILED) });
    }
  }
}

// "Install {version}" for the release before this one; the host downloads it without progress.
export async function installPrevious(): Promise<void> {
  if (isInstalling()) {
    return;
  }
  const mine = ++flow;
  show("installing", { installingPrevious: true, downloadedBytes: 0, totalBytes: null });
  try {
    await installPreviousVersion();
    await relaunch();
  } catch (error) {
    if (mine === flow) {
      patch({ status: "error", error: failureMessage(error, PREVIOUS_INSTALL_FAILED) });
    }
  }
}
