// What the update dialog says and offers in each of its states: title, text, buttons, the mark
// beside the text, and the download bar.
import { progressPercent, type UpdateDialogState } from "../../state/update_dialog";

export type UpdateDialogAction = "close" | "previous" | "update-now" | "install-previous" | "try-again";

export interface UpdateDialogButton {
  label: string;
  action: UpdateDialogAction;
  primary?: boolean;
}

export type UpdateDialogMark = "check" | "icon" | "busy";

export interface UpdateDialogContent {
  title: string;
  text: string;
  buttons: UpdateDialogButton[];
  mark: UpdateDialogMark;
  // Width of the download bar in percent; null when there is no bar.
  bar: number | null;
  // Whether the close button, the backdrop and Escape close the dialog.
  closable: boolean;
}

// The bar's width while the download's size is unknown: enough to show that something moves.
export const UNKNOWN_PROGRESS_BAR = 15;

const SERVER_UNREACHABLE = "The update server could not be reached. Try again later.";

export function updateDialogContent(dialog: UpdateDialogState, current: string): UpdateDialogContent {
  const version = dialog.update?.version ?? "";
  switch (dialog.status) {
    case "checking":
      return { title: "Checking for updates", text: "Looking for a Zephra build…", buttons: [], mark: "busy", bar: null, closable: true };
    case "current":
      return {
        title: "You’re up to date",
        text: `Zephra ${current} is the latest version. No update is available.`,
        buttons: [
          { label: "Previous version", action: "previous" },
          { label: "OK", action: "close", primary: true },
        ],
        mark: "check",
        bar: null,
        closable: true,
      };
    case "previous-none":
      return {
        title: "No previous version",
        text: `Zephra ${current} is the earliest build on the update server. There is nothing older to install.`,
        buttons: [{ label: "OK", action: "close", primary: true }],
        mark: "busy",
        bar: null,
        closable: true,
      };
    case "previous-available":
      return {
        title: "Install previous version",
        text: `This will replace Zephra ${current} with ${version}. Collections stay on this Mac. If the newer app changed data, the older build might not open it.`,
        buttons: [
          { label: "Cancel", action: "close" },
          { label: `Install ${version}`, action: "install-previous", primary: true },
        ],
        mark: "icon",
        bar: null,
        closable: true,
      };
    case "available":
      return {
        title: "Update available",
        text: `Zephra ${version} is ready. You have ${current}.`,
        buttons: [
          { label: "Later", action: "close" },
          { label: "Update now", action: "update-now", primary: true },
        ],
        mark: "icon",
        bar: null,
        closable: true,
      };
    case "installing": {
      if (dialog.installingPrevious) {
        return {
          title: "Installing previous version",
          text: "Downloading the older Zephra build…",
          buttons: [],
          mark: "busy",
          bar: null,
          closable: false,
        };
      }
      const percent = progressPercent(dialog.downloadedBytes, dialog.totalBytes);
      return {
        title: "Installing update",
        text: percent === null ? "Downloading the new version…" : `Downloading ${percent}%`,
        buttons: [],
        mark: "busy",
        bar: percent ?? UNKNOWN_PROGRESS_BAR,
        closable: false,
      };
    }
    case "error":
      return {
        title: "Couldn’t check for updates",
        text: dialog.error || SERVER_UNREACHABLE,
        buttons: [
          { label: "Close", action: "close" },
          { label: "Try again", action: "try-again", primary: true },
        ],
        mark: "icon",
        bar: null,
        closable: true,
      };
  }
}
