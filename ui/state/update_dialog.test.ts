import { beforeEach, describe, expect, it } from "vitest";
import { resetUpdateState, UPDATE_PROGRESS_EVENT } from "./update";
import { getKnownUpdate } from "./update_slot";
import {
  checkInMenuMode,
  closeUpdateDialog,
  failureMessage,
  getUpdateDialog,
  installPrevious,
  progressPercent,
  resetUpdateDialog,
  runAutomaticCheck,
  startPreviousVersionFlow,
  updateNow,
  type UpdateDialogState,
} from "./update_dialog";
import { installFakeShell, type ShellHandler } from "./update_test_host";
import { deferred, settle } from "./test_utils";

// The desktop shell's commands cannot run here (see update_test_host.ts).
const shell = installFakeShell();

const FOUND = { rid: 3, version: "1.2.0", currentVersion: "1.0.1", date: null, body: "Notes" };
const UPDATE = { version: "1.2.0", notes: "Notes", date: null };

const fail = (error: unknown): ShellHandler => () => {
  throw error;
};

function withHandlers(handlers: Record<string, ShellHandler>): void {
  shell.reset({ set_update_menu: () => null, "plugin:process|restart": () => null, ...handlers });
}

const dialog = (): Pick<UpdateDialogState, "status" | "open" | "update" | "error"> => {
  const { status, open, update, error } = getUpdateDialog();
  return { status, open, update, error };
};

beforeEach(() => {
  resetUpdateState();
  resetUpdateDialog();
  withHandlers({});
});

describe("failure texts", () => {
  it.each([
    ["a host string", "connection refused", "fallback"],
    ["an error object", new Error("Signature mismatch"), "Signature mismatch"],
    ["an empty error object", new Error(""), ""],
    ["nothing at all", undefined, "fallback"],
    ["a plain object with a message", { message: "not an error" }, "fallback"],
  ])("%s gives %j", (_name, error, expected) => {
    expect(failureMessage(error, "fallback")).toBe(expected);
  });
});

describe("progress percent", () => {
  it.each([
    [0, 1000, 0],
    [333, 1000, 33],
    [335, 1000, 34],
    [1000, 1000, 100],
    [1500, 1000, 100],
    [10, null, null],
    [10, 0, null],
    [0, 0, null],
  ])("%d of %s is %s", (downloaded, total, expected) => {
    expect(progressPercent(downloaded, total)).toBe(expected);
  });
});

describe("automatic check", () => {
  it("opens the dialog on a found update", async () => {
    withHandlers({ "plugin:updater|check": () => FOUND });
    await runAutomaticCheck();
    expect(dialog()).toEqual({ status: "available", open: true, update: UPDATE, error: null });
  });

  it.each([
    ["no update", () => null],
    ["a failed check", fail("offline")],
    ["a failed check with an error object", fail(new Error("offline"))],
  ])("stays silent on %s", async (_name, handler) => {
    withHandlers({ "plugin:updater|check": handler });
    await runAutomaticCheck();
    expect(getUpdateDialog().open).toBe(false);
  });

  it("does nothing outside the desktop shell", async () => {
    withHandlers({ "plugin:updater|check": () => FOUND });
    shell.setDesktop(false);
    await runAutomaticCheck();
    expect(getUpdateDialog().open).toBe(false);
    expect(shell.calls).toEqual([]);
  });

  it("leaves a dialog the user opened meanwhile alone", async () => {
    const answer = deferred<unknown>();
    withHandlers({ "plugin:updater|check": () => answer.promise });
    const auto = runAutomaticCheck();
    await startPreviousVersionFlow();
    shell.handlers.check_previous_update = () => null;
    answer.resolve(FOUND);
    await auto;
    expect(getUpdateDialog().status).not.toBe("available");
    // The update is still known, for the title bar.
    expect(getKnownUpdate()?.version).toBe("1.2.0");
  });
});

describe("check in menu mode", () => {
  it("shows up to date outside the desktop shell without asking", async () => {
    shell.setDesktop(false);
    await checkInMenuMode();
    expect(dialog()).toEqual({ status: "current", open: true, update: null, error: null });
    expect(shell.calls).toEqual([]);
  });

  it.each([
    { name: "a found update", handler: (() => FOUND) as ShellHandler, expected: { status: "available", open: true, update: UPDATE, error: null } },
    { name: "no update", handler: (() => null) as ShellHandler, expected: { status: "current", open: true, update: null, error: null } },
    { name: "a host failure", handler: fail("error sending request"), expected: { status: "error", open: true, update: null, error: "Could not check for updates" } },
    { name: "an error object", handler: fail(new Error("Bad manifest")), expected: { status: "error", open: true, update: null, error: "Bad manifest" } },
  ])("goes through checking to the answer for $name", async ({ handler, expected }) => {
    const answer = deferred<void>();
    withHandlers({ "plugin:updater|check": async (args) => { await answer.promise; return handler(args); } });
    const check = checkInMenuMode();
    expect(dialog()).toEqual({ status: "checking", open: true, update: null, error: null });
    answer.resolve();
    await check;
    expect(dialog()).toEqual(expected);
  });

  it("shows a known update at once, without checking again", async () => {
    withHandlers({ "plugin:updater|check": () => FOUND });
    await runAutomaticCheck();
    closeUpdateDialog();
    await checkInMenuMode();
    expect(dialog()).toEqual({ status: "available", open: true, update: UPDATE, error: null });
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("drops the answer of a check overtaken by a newer flow", async () => {
    const slow = deferred<unknown>();
    withHandlers({ "plugin:updater|check": () => slow.promise, check_previous_update: () => null });
    const check = checkInMenuMode();
    await startPreviousVersionFlow();
    slow.resolve(FOUND);
    await check;
    expect(dialog().status).toBe("previous-none");
  });
});

describe("previous-version flow", () => {
  it.each([
    { name: "no older build", handler: (() => null) as ShellHandler, expected: { status: "previous-none", update: null, error: null } },
    {
      name: "an older build",
      handler: (() => ({ version: "1.0.0", notes: "Old" })) as ShellHandler,
      expected: { status: "previous-available", update: { version: "1.0.0", notes: "Old", date: null }, error: null },
    },
    { name: "a host failure", handler: fail("manifest unreadable"), expected: { status: "error", update: null, error: "Could not look up the previous version" } },
    { name: "an error object", handler: fail(new Error("Bad target")), expected: { status: "error", update: null, error: "Bad target" } },
  ])("shows $name", async ({ handler, expected }) => {
    withHandlers({ check_previous_update: handler });
    const flow = startPreviousVersionFlow();
    expect(dialog()).toMatchObject({ status: "checking", open: true, error: null });
    expect(getUpdateDialog().installingPrevious).toBe(false);
    await flow;
    expect(dialog()).toEqual({ ...expected, open: true });
  });

  it("ends at no previous version outside the desktop shell", async () => {
    shell.setDesktop(false);
    await startPreviousVersionFlow();
    expect(dialog().status).toBe("previous-none");
    expect(shell.calls).toEqual([]);
  });

  it("comes from up to date's Previous version button with the error cleared", async () => {
    withHandlers({ "plugin:updater|check": fail("offline"), check_previous_update: () => null });
    await checkInMenuMode();
    expect(dialog().error).toBe("Could not check for updates");
    await startPreviousVersionFlow();
    expect(dialog()).toEqual({ status: "previous-none", open: true, update: null, error: null });
  });

  it.each([
    { name: "installs and relaunches", handler: (() => null) as ShellHandler, status: "installing", error: null, relaunched: 1 },
    { name: "reports a host failure", handler: fail("Download request failed with status: 404"), status: "error", error: "Could not install the previous version", relaunched: 0 },
    { name: "reports an error object", handler: fail(new Error("No previous version is ready to install")), status: "error", error: "No previous version is ready to install", relaunched: 0 },
  ])("Install {version} $name", async ({ handler, status, error, relaunched }) => {
    const installed = deferred<void>();
    withHandlers({ check_previous_update: () => ({ version: "1.0.0", notes: "" }), install_previous_update: async (args) => { await installed.promise; return handler(args); } });
    await startPreviousVersionFlow();
    const install = installPrevious();
    expect(getUpdateDialog()).toMatchObject({ status: "installing", installingPrevious: true });
    installed.resolve();
    await install;
    expect(dialog()).toMatchObject({ status, error });
    expect(shell.callsOf("plugin:process|restart")).toHaveLength(relaunched);
  });
});

describe("Update now", () => {
  async function available(download: ShellHandler) {
    withHandlers({ "plugin:updater|check": () => FOUND, "plugin:updater|download_and_install": download });
    await runAutomaticCheck();
  }

  it("shows the download's progress, then relaunches", async () => {
    const done = deferred<null>();
    await available(() => done.promise);
    const install = updateNow();
    await settle();
    expect(getUpdateDialog()).toMatchObject({ status: "installing", installingPrevious: false, downloadedBytes: 0, totalBytes: null });
    shell.emit(UPDATE_PROGRESS_EVENT, { rid: 3, event: "Started", data: { contentLength: 200 } });
    shell.emit(UPDATE_PROGRESS_EVENT, { rid: 3, event: "Progress", data: { chunkLength: 50 } });
    expect(getUpdateDialog()).toMatchObject({ downloadedBytes: 50, totalBytes: 200 });
    expect(shell.callsOf("plugin:process|restart")).toEqual([]);
    done.resolve(null);
    await install;
    expect(shell.callsOf("plugin:process|restart")).toEqual([{}]);
    expect(shell.callsOf("plugin:updater|download_and_install")).toEqual([{ rid: 3 }]);
  });

  it.each([
    ["a host failure", fail("signature verification failed"), "Update failed"],
    ["an error object", fail(new Error("Disk full")), "Disk full"],
  ])("turns %s into the error state", async (_name, download, expected) => {
    await available(download);
    await updateNow();
    expect(dialog()).toMatchObject({ status: "error", open: true, error: expected });
    expect(shell.callsOf("plugin:process|restart")).toEqual([]);
  });

  it("fails with No update is available when the server withdrew it", async () => {
    withHandlers({ "plugin:updater|check": () => null });
    await updateNow();
    expect(dialog()).toMatchObject({ status: "error", error: "No update is available" });
  });
});

describe("closing", () => {
  it("closes in every state but installing", async () => {
    const done = deferred<null>();
    withHandlers({ "plugin:updater|check": () => FOUND, "plugin:updater|download_and_install": () => done.promise });
    await checkInMenuMode();
    const install = updateNow();
    closeUpdateDialog();
    expect(dialog()).toMatchObject({ status: "installing", open: true });
    // Neither may a menu event take the dialog away from a running installation.
    await checkInMenuMode();
    await startPreviousVersionFlow();
    expect(dialog()).toMatchObject({ status: "installing", open: true });

    done.reject("broken package");
    await install;
    expect(dialog().status).toBe("error");
    closeUpdateDialog();
    expect(getUpdateDialog().open).toBe(false);
  });
});
