// A real Secret Service for the tests that need sessions to outlive `zephra serve`: a private
// session bus and a gnome-keyring daemon unlocked with a throw-away password, in a throw-away
// home. `env` is what a `zephra serve --secrets system` child needs to store its entries there;
// the keyring outlives the clients started with it, the way a desktop keychain outlives the app.
import { execFile, spawn } from "node:child_process";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import readline from "node:readline";
import { promisify } from "node:util";
import { until } from "./page_session.js";
import { makeTempDir, removeDir } from "./zephra_serve.js";

const run = promisify(execFile);
const START_LIMIT_MS = 15000;

const running = new Set();
process.on("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

function track(child) {
  running.add(child);
  const ended = new Promise((resolve) => child.on("exit", () => (running.delete(child), resolve())));
  child.on("error", () => {});
  return async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    await ended;
  };
}

export async function startKeychain(label = "keychain") {
  const home = await makeTempDir(label);
  const runtimeDir = path.join(home, "run");
  await mkdir(runtimeDir, { mode: 0o700 });
  const stops = [];
  const stop = async () => {
    for (const halt of stops.reverse()) await halt();
    await removeDir(home);
  };
  try {
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "pipe"] });
    stops.push(track(bus));
    const lines = readline.createInterface({ input: bus.stdout });
    let timer;
    const address = await Promise.race([
      new Promise((resolve) => lines.once("line", resolve)),
      new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("dbus-daemon printed no address")), START_LIMIT_MS))),
    ]).finally(() => clearTimeout(timer));
    const env = { HOME: home, XDG_RUNTIME_DIR: runtimeDir, DBUS_SESSION_BUS_ADDRESS: address.trim() };
    const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
      stdio: ["pipe", "ignore", "pipe"],
      env: { ...process.env, ...env },
    });
    stops.push(track(keyring));
    keyring.stdin.end("throw-away");
    const hasOwner = async () => {
      const { stdout } = await run(
        "dbus-send",
        ["--session", "--dest=org.freedesktop.DBus", "--print-reply", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        { env: { ...process.env, ...env } },
      ).catch(() => ({ stdout: "" }));
      return stdout.includes("boolean true");
    };
    await until(hasOwner, "the Secret Service on the private bus", { waitMs: START_LIMIT_MS });
    return { env, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}
