// Starts `zephra-cloud --data-dir <tmp>` (a private PostgreSQL cluster in that folder) for the
// cloud tests, reads its one start line and stops it with SIGTERM (`halt` keeps its folder, to
// play a server that went away).
import { spawn } from "node:child_process";
import { constants } from "node:fs";
import { access } from "node:fs/promises";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { makeTempDir, removeDir } from "./zephra_serve.js";

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const CLOUD_BIN = process.env.ZEPHRA_CLOUD_BIN || path.resolve(REPO_ROOT, "build", "src", "cloud_server", "zephra-cloud");
const START_LINE = /^Zephra Cloud at (http:\/\/127\.0\.0\.1:(\d+)) anon key (\S+)$/;
const START_LIMIT_MS = 90000;

const running = new Set();
process.on("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

export async function startCloud() {
  await access(CLOUD_BIN, constants.X_OK).catch(() => {
    throw new Error(`no zephra-cloud executable at ${CLOUD_BIN}: build it first or set ZEPHRA_CLOUD_BIN`);
  });
  const dir = await makeTempDir("cloud");
  // Any free port: the default one may be held by another test's server.
  const child = spawn(CLOUD_BIN, ["--data-dir", path.join(dir, "data"), "--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  running.add(child);
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => (stderr += text));
  const ended = new Promise((resolve) => child.on("exit", (code, signal) => (running.delete(child), resolve({ code, signal }))));
  const lines = readline.createInterface({ input: child.stdout });
  let timer;
  const line = await Promise.race([
    new Promise((resolve) => lines.on("line", (l) => START_LINE.test(l) && resolve(l))),
    ended.then(({ code, signal }) => {
      throw new Error(`zephra-cloud ended (code ${code}, signal ${signal}) before starting; stderr: ${stderr}`);
    }),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`zephra-cloud did not start; stderr: ${stderr}`)), START_LIMIT_MS))),
  ]).finally(() => clearTimeout(timer));
  const [, url, , anonKey] = START_LINE.exec(line);
  return {
    url,
    anonKey,
    // What a client needs to use this server.
    env: { ZEPHRA_BACKEND_URL: url, ZEPHRA_BACKEND_ANON_KEY: anonKey },
    get stderr() {
      return stderr;
    },
    // Shuts the server (and its cluster) down but keeps its folder: a backend that went away.
    async halt() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await ended;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await ended;
      await removeDir(dir);
    },
  };
}
