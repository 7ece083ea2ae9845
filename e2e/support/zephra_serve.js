// Starts `zephra serve` as a child process and talks to it over plain HTTP, for the tests
// that drive the served page and the bridge end to end.
import { spawn } from "node:child_process";
import { constants } from "node:fs";
import { access, mkdtemp, rm } from "node:fs/promises";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const ZEPHRA_BIN = process.env.ZEPHRA_BIN || path.resolve(REPO_ROOT, "build", "src", "cli", "zephra");
// A Vite output folder to serve instead of the UI built into the executable (development).
const UI_DIR = process.env.ZEPHRA_UI_DIR || "";

const ADDRESS_LINE = /^Zephra serving at (http:\/\/127\.0\.0\.1:(\d+))\/\?token=(\S+)$/;
const START_LIMIT_MS = 15000;
// Generous for a busy machine; a process that truly hangs still fails the test, with its error
// output in the message.
const STOP_LIMIT_MS = 60000;

// Servers still running when the test process ends (a failed test skipped its clean-up).
const running = new Set();
process.on("exit", () => {
  for (const child of running) {
    child.kill("SIGKILL");
  }
});

export async function makeTempDir(label) {
  return mkdtemp(path.join(os.tmpdir(), `zephra-e2e-${label}-`));
}

export async function removeDir(dir) {
  if (dir) {
    await rm(dir, { recursive: true, force: true });
  }
}

function withTimeout(promise, ms, message) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(message())), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Runs `zephra serve --port 0 --data-dir DIR --secrets memory` and waits for its one address
// line. `stop()` sends SIGTERM and resolves with how the process ended.
// `env` adds variables to the child's environment (the backend settings of the cloud tests);
// `secrets: "system"` keeps tokens in the Secret Service that `env` points at (support/keychain.js).
export async function startServe({ dataDir, extraArgs = [], env = {}, secrets = "memory" }) {
  try {
    await access(ZEPHRA_BIN, constants.X_OK);
  } catch {
    throw new Error(`no zephra executable at ${ZEPHRA_BIN}: build it first or set ZEPHRA_BIN`);
  }
  const args = ["serve", "--port", "0", "--data-dir", dataDir, "--secrets", secrets, ...extraArgs];
  if (UI_DIR) {
    args.push("--ui-dir", UI_DIR);
  }
  const child = spawn(ZEPHRA_BIN, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...env } });
  running.add(child);
  let stderr = "";
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (text) => {
    stderr += text;
  });
  const ended = new Promise((resolve) => {
    child.on("exit", (code, signal) => {
      running.delete(child);
      resolve({ code, signal });
    });
  });
  child.on("error", () => {}); // reported through `ended` / the start limit

  const stdoutLines = [];
  const lines = readline.createInterface({ input: child.stdout });
  const firstLine = new Promise((resolve) => lines.once("line", resolve));
  lines.on("line", (line) => stdoutLines.push(line));

  let line;
  try {
    line = await withTimeout(
      Promise.race([
        firstLine,
        ended.then(({ code, signal }) => {
          throw new Error(`zephra serve ended (code ${code}, signal ${signal}) before its address line; stderr: ${stderr}`);
        }),
      ]),
      START_LIMIT_MS,
      () => `zephra serve printed no address line within ${START_LIMIT_MS} ms; stderr: ${stderr}`,
    );
  } catch (error) {
    child.kill("SIGKILL");
    throw error;
  }
  const match = ADDRESS_LINE.exec(line);
  if (!match) {
    child.kill("SIGKILL");
    throw new Error(`unexpected first line from zephra serve: ${JSON.stringify(line)}`);
  }

  return {
    url: match[0].slice("Zephra serving at ".length),
    origin: match[1],
    port: Number(match[2]),
    token: match[3],
    dataDir,
    stdoutLines,
    get stderr() {
      return stderr;
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
      }
      try {
        return await withTimeout(
          ended,
          STOP_LIMIT_MS,
          () => `zephra serve did not stop within ${STOP_LIMIT_MS} ms of SIGTERM; stderr: ${stderr.slice(-2000)}`,
        );
      } catch (error) {
        child.kill("SIGKILL");
        throw error;
      }
    },
  };
}

// One HTTP exchange with full control over the headers (Host and Origin included), which
// fetch does not give. `body` is a string, a Buffer, or an async iterable of Buffers.
export function httpRequest(server, { method = "GET", path: target = "/", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request(
      { host: "127.0.0.1", port: server.port, method, path: target, headers, agent: false },
      (response) => {
        const chunks = [];
        response.on("data", (chunk) => chunks.push(chunk));
        response.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          let json;
          try {
            json = JSON.parse(text);
          } catch {
            json = undefined;
          }
          resolve({ status: response.statusCode, headers: response.headers, text, json });
        });
        response.on("error", reject);
      },
    );
    // A server that refuses a body may answer and close before it has read all of it; the
    // answer is what counts then, not the broken upload.
    let answered = false;
    request.on("response", () => (answered = true));
    request.on("error", (error) => {
      if (!answered) {
        reject(error);
      }
    });
    if (body === undefined || typeof body === "string" || Buffer.isBuffer(body)) {
      request.end(body);
      return;
    }
    (async () => {
      for await (const chunk of body) {
        if (request.destroyed) {
          return;
        }
        if (!request.write(chunk)) {
          await new Promise((ok) => {
            const resume = () => {
              request.off("drain", resume);
              request.off("close", resume);
              ok();
            };
            request.on("drain", resume);
            request.on("close", resume);
          });
        }
      }
      request.end();
    })();
  });
}

// A bridge call the way the page makes it; resolves with the JSON answer of a 200.
export async function invokeCommand(server, command, args = {}) {
  const response = await httpRequest(server, {
    method: "POST",
    path: "/bridge/invoke",
    headers: { "Content-Type": "application/json", "X-Zephra-Token": server.token },
    body: JSON.stringify({ command, args }),
  });
  if (response.status !== 200) {
    throw new Error(`${command} answered HTTP ${response.status}: ${response.text}`);
  }
  return response.json;
}

// A bridge call that must succeed; resolves with its result.
export async function mustInvoke(server, command, args = {}) {
  const answer = await invokeCommand(server, command, args);
  if (!answer.ok) {
    throw new Error(`${command} failed: ${JSON.stringify(answer)}`);
  }
  return answer.result;
}
