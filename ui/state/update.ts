// Updating from the page's side: the calls that check, download and install, go back one
// release, and restart, with the host's handle for the update found last (the update itself is
// kept in update_slot.ts). Everything here reaches the host through the desktop shell's
// commands; outside the shell the screens do not call these (see update_dialog.ts), except
// where noted.
import { inDesktopShell, invoke, listen } from "../bridge";
import { isRecord } from "../transport";
import { BUILT_IN_VERSION, resetUpdateSlot, setKnownUpdate, type AvailableUpdate } from "./update_slot";

export const UPDATE_PROGRESS_EVENT = "updater-download-progress";

export interface PreviousVersion {
  version: string;
  notes: string;
}

// The updater's answer keeps a resource id on the host side; installing uses it, so that a
// second check (and a second download of the manifest) is not needed.
interface UpdateHandle {
  rid: unknown;
  update: AvailableUpdate;
}

let handle: UpdateHandle | null = null;

// Back to the state of a fresh page. A window never needs this; tests start each case with it.
export function resetUpdateState(): void {
  handle = null;
  resetUpdateSlot();
}

// ---- checking and installing ----

function readUpdate(raw: Record<string, unknown>): AvailableUpdate {
  return {
    version: raw.version as string,
    notes: typeof raw.body === "string" ? raw.body.trim() : "",
    date: typeof raw.date === "string" ? raw.date : null,
  };
}

// Asks the updater for a newer release; the answer (or its absence) becomes the known update.
// Failures propagate as the host gave them (a string).
export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  const answer = await invoke("plugin:updater|check", {});
  if (answer === null || answer === undefined) {
    handle = null;
    setKnownUpdate(null);
    return null;
  }
  if (!isRecord(answer) || typeof answer.version !== "string") {
    throw "the updater answered without a version";
  }
  const update = readUpdate(answer);
  handle = { rid: answer.rid, update };
  setKnownUpdate(update);
  return update;
}

// The release before the running one, when the host finds one; never outside the shell.
export async function lookUpPreviousVersion(): Promise<PreviousVersion | null> {
  if (!inDesktopShell()) {
    return null;
  }
  const answer = await invoke("check_previous_update", {});
  if (!isRecord(answer) || typeof answer.version !== "string") {
    return null;
  }
  return { version: answer.version, notes: typeof answer.notes === "string" ? answer.notes : "" };
}

export type ProgressCallback = (downloaded: number, total: number | null) => void;

function nonNegative(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;
}

// Downloads and installs the known update (checking again when none is kept), reporting the
// bytes so far and the total (null while unknown) after each progress event of this download.
export async function installUpdate(onProgress: ProgressCallback): Promise<void> {
  if (!handle) {
    await checkForUpdate();
  }
  const current = handle;
  if (!current) {
    throw new Error("No update is available");
  }
  let downloaded = 0;
  let total: number | null = null;
  // Subscribed before the download starts, so its first event cannot be missed.
  const unlisten = listen(UPDATE_PROGRESS_EVENT, (payload) => {
    if (!isRecord(payload) || payload.rid !== current.rid) {
      return;
    }
    const data = isRecord(payload.data) ? payload.data : {};
    if (payload.event === "Started") {
      total = nonNegative(data.contentLength);
      downloaded = 0;
    } else if (payload.event === "Progress") {
      downloaded += nonNegative(data.chunkLength) ?? 0;
    } else {
      return;
    }
    onProgress(downloaded, total);
  });
  try {
    await invoke("plugin:updater|download_and_install", { rid: current.rid });
  } finally {
    unlisten();
  }
}

export async function installPreviousVersion(): Promise<void> {
  if (!inDesktopShell()) {
    throw new Error("Previous version can only be installed in the desktop app");
  }
  await invoke("install_previous_update", {});
}

export async function relaunch(): Promise<void> {
  await invoke("plugin:process|restart", {});
}

// ---- where the application runs from ----

export type InstallLocation = "running_from_dmg" | "running_translocated" | "not_in_applications";

// Builds made on a developer's machine run from their output folders and are never meant to
// sit in Applications: Rust-style `target`, this project's `build`, and the package folder.
const DEVELOPMENT_FOLDERS = ["/target/", "/build/", "/node_modules/"];

export const INSTALL_LOCATION_TITLE = "Install to Applications";
export const INSTALL_LOCATION_TOAST_MS = 20000;

export const INSTALL_LOCATION_TEXTS: Record<InstallLocation, string> = {
  running_from_dmg:
    "Zephra is running from the disk image, not Applications. Quit, drag Zephra onto Applications in the dmg, eject the volume, then launch from Applications.",
  running_translocated:
    "macOS opened Zephra from a temporary copy. Quit, drag Zephra to Applications, eject any mounted dmg, then launch from Applications.",
  not_in_applications:
    "Zephra is not in /Applications. For reliable sync and updates, move Zephra.app to Applications and launch it from there.",
};

// The disk image test comes first: a volume may well carry its own Applications folder.
export function classifyInstallLocation(executablePath: string): InstallLocation | null {
  const path = executablePath.replace(/\\/g, "/");
  if (DEVELOPMENT_FOLDERS.some((folder) => path.includes(folder))) {
    return null;
  }
  if (path.includes("/Volumes/")) {
    return "running_from_dmg";
  }
  if (path.includes("/AppTranslocation/")) {
    return "running_translocated";
  }
  if (path.includes("/Applications/")) {
    return null;
  }
  return "not_in_applications";
}

export interface InstallLocationNotice {
  kind: "infoBanner";
  title: string;
  message: string;
  durationMs: number;
}

// Asks the host where the executable is and returns the banner to show, if any: only the macOS
// desktop application can sit in the wrong place. Updates cannot replace an application running
// from a disk image or a translocated copy, which is why the warning exists at all; a failure
// to tell is not worth a word to the user.
export async function installLocationNotice(os: string): Promise<InstallLocationNotice | null> {
  if (os !== "mac" || !inDesktopShell()) {
    return null;
  }
  try {
    const path = await invoke("executable_path", {});
    if (typeof path !== "string") {
      return null;
    }
    const location = classifyInstallLocation(path);
    return location
      ? { kind: "infoBanner", title: INSTALL_LOCATION_TITLE, message: INSTALL_LOCATION_TEXTS[location], durationMs: INSTALL_LOCATION_TOAST_MS }
      : null;
  } catch (error) {
    console.warn("zephra: install location not checked:", error);
    return null;
  }
}

// ---- the About dialog's versions ----

export interface AboutVersions {
  version: string;
  shellVersion: string;
}

export async function fetchAboutVersions(): Promise<AboutVersions> {
  if (!inDesktopShell()) {
    return { version: BUILT_IN_VERSION, shellVersion: "web" };
  }
  try {
    const [version, shellVersion] = await Promise.all([invoke("plugin:app|version", {}), invoke("plugin:app|shell_version", {})]);
    if (typeof version !== "string" || typeof shellVersion !== "string") {
      throw "the shell answered its versions without text";
    }
    return { version, shellVersion };
  } catch (error) {
    console.warn("zephra: versions not known:", error);
    return { version: BUILT_IN_VERSION, shellVersion: "unknown" };
  }
}
