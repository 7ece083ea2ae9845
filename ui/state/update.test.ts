import { beforeEach, describe, expect, it } from "vitest";
import {
  checkForUpdate,
  classifyInstallLocation,
  fetchAboutVersions,
  INSTALL_LOCATION_TEXTS,
  installLocationNotice,
  installPreviousVersion,
  installUpdate,
  lookUpPreviousVersion,
  relaunch,
  resetUpdateState,
  UPDATE_PROGRESS_EVENT,
} from "./update";
import { BUILT_IN_VERSION, getCurrentVersion, getKnownUpdate, refreshCurrentVersion, subscribeKnownUpdate } from "./update_slot";
import { installFakeShell, type ShellHandler } from "./update_test_host";
import { deferred, settle } from "./test_utils";

// The desktop shell's commands cannot run here (see update_test_host.ts).
const shell = installFakeShell();

const FOUND = { rid: 7, version: "1.2.0", currentVersion: "1.0.1", date: "2026-01-05T10:00:00Z", body: "\n  Faster sends.\n" };

beforeEach(() => {
  resetUpdateState();
  shell.reset();
});

describe("the known update", () => {
  it("keeps what a check found, trims the notes, and tells the host's menu", async () => {
    shell.handlers["plugin:updater|check"] = () => FOUND;
    shell.handlers.set_update_menu = () => null;
    let told = 0;
    subscribeKnownUpdate(() => told++);

    const found = await checkForUpdate();

    expect(found).toEqual({ version: "1.2.0", notes: "Faster sends.", date: "2026-01-05T10:00:00Z" });
    expect(getKnownUpdate()).toEqual(found);
    expect(shell.callsOf("plugin:updater|check")).toEqual([{}]);
    expect(shell.callsOf("set_update_menu")).toEqual([{ version: "1.2.0" }]);
    expect(told).toBe(1);
  });

  it.each([
    ["no notes and no date", { rid: 1, version: "2.0.0", currentVersion: "1.0.1", date: null }, { version: "2.0.0", notes: "", date: null }],
    ["blank notes", { rid: 1, version: "2.0.0", currentVersion: "1.0.1", date: null, body: "  \n" }, { version: "2.0.0", notes: "", date: null }],
  ])("reads an answer with %s", async (_name, answer, expected) => {
    shell.handlers["plugin:updater|check"] = () => answer;
    shell.handlers.set_update_menu = () => null;
    expect(await checkForUpdate()).toEqual(expected);
  });

  it("clears the slot (and the menu) when a later check finds nothing", async () => {
    let answer: unknown = FOUND;
    shell.handlers["plugin:updater|check"] = () => answer;
    shell.handlers.set_update_menu = () => null;
    await checkForUpdate();
    answer = null;

    expect(await checkForUpdate()).toBeNull();

    expect(getKnownUpdate()).toBeNull();
    expect(shell.callsOf("set_update_menu")).toEqual([{ version: "1.2.0" }, { version: null }]);
  });

  it("does not tell the menu when nothing changed", async () => {
    shell.handlers["plugin:updater|check"] = () => null;
    shell.handlers.set_update_menu = () => null;
    await checkForUpdate();
    expect(shell.callsOf("set_update_menu")).toEqual([]);
  });

  it("keeps the update when the menu cannot be relabelled", async () => {
    shell.handlers["plugin:updater|check"] = () => FOUND;
    shell.handlers.set_update_menu = () => {
      throw "menu gone";
    };
    await expect(checkForUpdate()).resolves.toMatchObject({ version: "1.2.0" });
    await settle();
    expect(getKnownUpdate()?.version).toBe("1.2.0");
  });

  it("passes a failed check on as the host gave it, keeping the slot", async () => {
    shell.handlers["plugin:updater|check"] = () => FOUND;
    shell.handlers.set_update_menu = () => null;
    await checkForUpdate();
    shell.handlers["plugin:updater|check"] = () => {
      throw "network down";
    };
    await expect(checkForUpdate()).rejects.toBe("network down");
    expect(getKnownUpdate()?.version).toBe("1.2.0");
  });
});

describe("installUpdate", () => {
  const progress = (rid: unknown, event: string, data: object) => ({ rid, event, data });

  function installing() {
    const done = deferred<null>();
    shell.handlers["plugin:updater|check"] = () => FOUND;
    shell.handlers.set_update_menu = () => null;
    shell.handlers["plugin:updater|download_and_install"] = () => done.promise;
    return done;
  }

  it.each([
    {
      name: "a known size",
      events: [progress(7, "Started", { contentLength: 1000 }), progress(7, "Progress", { chunkLength: 400 }), progress(7, "Progress", { chunkLength: 600 })],
      seen: [[0, 1000], [400, 1000], [1000, 1000]],
    },
    {
      name: "no size",
      events: [progress(7, "Started", {}), progress(7, "Progress", { chunkLength: 10 }), progress(7, "Progress", { chunkLength: 5 })],
      seen: [[0, null], [10, null], [15, null]],
    },
    {
      name: "another download's events and a Finished event mixed in",
      events: [
        progress(7, "Started", { contentLength: 50 }),
        progress(8, "Progress", { chunkLength: 999 }),
        progress(7, "Progress", { chunkLength: 20 }),
        progress(7, "Finished", {}),
      ],
      seen: [[0, 50], [20, 50]],
    },
    {
      name: "a restarted download",
      events: [progress(7, "Started", { contentLength: 50 }), progress(7, "Progress", { chunkLength: 30 }), progress(7, "Started", { contentLength: 60 })],
      seen: [[0, 50], [30, 50], [0, 60]],
    },
  ])("reports progress for $name", async ({ events, seen }) => {
    const done = installing();
    await checkForUpdate();
    const reported: [number, number | null][] = [];
    const install = installUpdate((downloaded, total) => reported.push([downloaded, total]));
    await settle();
    expect(shell.listeners(UPDATE_PROGRESS_EVENT)).toBe(1);
    for (const event of events) {
      shell.emit(UPDATE_PROGRESS_EVENT, event);
    }
    done.resolve(null);
    await install;

    expect(reported).toEqual(seen);
    expect(shell.listeners(UPDATE_PROGRESS_EVENT)).toBe(0);
    // The kept handle is used: no second check.
    expect(shell.callsOf("plugin:updater|check")).toHaveLength(1);
    expect(shell.callsOf("plugin:updater|download_and_install")).toEqual([{ rid: 7 }]);
  });

  it("listens before the download starts", async () => {
    installing();
    await checkForUpdate();
    let listenersAtStart = -1;
    shell.handlers["plugin:updater|download_and_install"] = () => {
      listenersAtStart = shell.listeners(UPDATE_PROGRESS_EVENT);
      return null;
    };
    await installUpdate(() => undefined);
    expect(listenersAtStart).toBe(1);
  });

  it("checks again when no update is kept", async () => {
    const done = installing();
    done.resolve(null);
    await installUpdate(() => undefined);
    expect(shell.calls.map((c) => c.command)).toEqual(["plugin:updater|check", "set_update_menu", "plugin:updater|download_and_install"]);
  });

  it("fails with an error object when there is nothing to install", async () => {
    shell.handlers["plugin:updater|check"] = () => null;
    const failure = await installUpdate(() => undefined).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe("No update is available");
    expect(shell.callsOf("plugin:updater|download_and_install")).toEqual([]);
  });

  it("stops listening when the installation fails", async () => {
    const done = installing();
    await checkForUpdate();
    const install = installUpdate(() => undefined);
    await settle();
    done.reject("signature mismatch");
    await expect(install).rejects.toBe("signature mismatch");
    expect(shell.listeners(UPDATE_PROGRESS_EVENT)).toBe(0);
  });
});

describe("previous version, relaunch and the running version", () => {
  it.each([
    ["an older release", { version: "1.0.0", notes: "Old" }, { version: "1.0.0", notes: "Old" }],
    ["one without notes", { version: "1.0.0" }, { version: "1.0.0", notes: "" }],
    ["none", null, null],
  ])("looks up %s through the host", async (_name, answer, expected) => {
    shell.handlers.check_previous_update = () => answer;
    expect(await lookUpPreviousVersion()).toEqual(expected);
    expect(shell.callsOf("check_previous_update")).toEqual([{}]);
  });

  it("finds no previous version outside the desktop shell, without asking", async () => {
    shell.setDesktop(false);
    expect(await lookUpPreviousVersion()).toBeNull();
    await expect(installPreviousVersion()).rejects.toThrow("Previous version can only be installed in the desktop app");
    expect(shell.calls).toEqual([]);
  });

  it("installs the previous version and relaunches through the host", async () => {
    shell.handlers.install_previous_update = () => null;
    shell.handlers["plugin:process|restart"] = () => null;
    await installPreviousVersion();
    await relaunch();
    expect(shell.calls.map((c) => c.command)).toEqual(["install_previous_update", "plugin:process|restart"]);
  });

  it.each([
    ["the shell's answer", () => "1.4.2", "1.4.2"],
    ["the built-in version on failure", () => { throw "no app plug-in"; }, BUILT_IN_VERSION],
  ])("takes %s as the running version", async (_name, handler, expected) => {
    shell.handlers["plugin:app|version"] = handler;
    expect(getCurrentVersion()).toBe("1.0.1");
    await refreshCurrentVersion();
    expect(getCurrentVersion()).toBe(expected);
  });
});

describe("install location", () => {
  it.each([
    ["/Applications/Zephra.app/Contents/MacOS/zephra", null],
    ["/Volumes/Zephra 1.0.1/Zephra.app/Contents/MacOS/zephra", "running_from_dmg"],
    // The disk image comes first, even when the volume has an Applications folder.
    ["/Volumes/Zephra/Applications/Zephra.app/Contents/MacOS/zephra", "running_from_dmg"],
    ["/private/var/folders/x/AppTranslocation/1234/d/Zephra.app/Contents/MacOS/zephra", "running_translocated"],
    ["/Users/ada/Downloads/Zephra.app/Contents/MacOS/zephra", "not_in_applications"],
    ["/Users/ada/Applications/Zephra.app/Contents/MacOS/zephra", null],
    ["/Users/ada/zephra/target/debug/zephra", null],
    ["/Users/ada/zephra/build/src/cli/zephra", null],
    ["/Users/ada/zephra/ui/node_modules/.bin/zephra", null],
    // Development folders win over everything else.
    ["/Volumes/dev/zephra/target/release/zephra", null],
    ["C:\\Users\\ada\\Downloads\\Zephra\\zephra.exe", "not_in_applications"],
    ["C:\\Volumes\\Zephra\\zephra.exe", "running_from_dmg"],
    ["D:\\src\\zephra\\build\\zephra.exe", null],
  ])("%s is %s", (path, expected) => {
    expect(classifyInstallLocation(path)).toBe(expected);
  });

  it("warns on macOS in the desktop shell with the class's text", async () => {
    shell.handlers.executable_path = () => "/Volumes/Zephra/Zephra.app/Contents/MacOS/zephra";
    expect(await installLocationNotice("mac")).toEqual({
      kind: "infoBanner",
      title: "Install to Applications",
      message: INSTALL_LOCATION_TEXTS.running_from_dmg,
      durationMs: 20000,
    });
  });

  it.each([
    ["on Linux", "linux", true, () => "/home/ada/Downloads/zephra"],
    ["outside the desktop shell", "mac", false, () => "/Users/ada/Downloads/Zephra.app/Contents/MacOS/zephra"],
    ["when the host cannot tell", "mac", true, () => { throw "no path"; }],
    ["for an installed copy", "mac", true, () => "/Applications/Zephra.app/Contents/MacOS/zephra"],
  ])("says nothing %s", async (_name, os, desktop, handler) => {
    shell.handlers.executable_path = handler;
    shell.setDesktop(desktop);
    expect(await installLocationNotice(os)).toBeNull();
    if (os !== "mac" || !desktop) {
      expect(shell.calls).toEqual([]);
    }
  });
});

describe("About versions", () => {
  it.each([
    {
      name: "in the desktop shell, the shell's answers",
      desktop: true,
      handlers: { "plugin:app|version": () => "1.3.0", "plugin:app|shell_version": () => "2.9.1" },
      expected: { version: "1.3.0", shellVersion: "2.9.1" },
    },
    { name: "in a browser, the built-in version and web", desktop: false, handlers: {} as Record<string, ShellHandler>, expected: { version: "1.0.1", shellVersion: "web" } },
    {
      name: "when a query fails, the built-in version and unknown",
      desktop: true,
      handlers: { "plugin:app|version": () => "1.3.0", "plugin:app|shell_version": () => { throw "no such query"; } },
      expected: { version: "1.0.1", shellVersion: "unknown" },
    },
  ])("are $name", async ({ desktop, handlers, expected }) => {
    shell.reset(handlers);
    shell.setDesktop(desktop);
    expect(await fetchAboutVersions()).toEqual(expected);
  });
});
