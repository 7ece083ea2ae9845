// The bridge of `zephra serve` over plain HTTP: who may call it, what bad requests get, and
// that the event stream reaches its listeners.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";
import { httpRequest, invokeCommand, makeTempDir, removeDir, startServe } from "./support/zephra_serve.js";

let dataDir;
let server;

before(async () => {
  dataDir = await makeTempDir("bridge");
  server = await startServe({ dataDir });
});

after(async () => {
  try {
    if (server) {
      assert.deepEqual(await server.stop(), { code: 0, signal: null }, `stderr: ${server.stderr}`);
      assert.deepEqual(server.stdoutLines, [server.stdoutLines[0]], "serve prints exactly one line");
    }
  } finally {
    await removeDir(dataDir);
  }
});

function post(body, headers = {}) {
  return httpRequest(server, {
    method: "POST",
    path: "/bridge/invoke",
    headers: { "Content-Type": "application/json", "X-Zephra-Token": server.token, ...headers },
    body,
  });
}

const setProbe = (value) => JSON.stringify({ command: "preference_set", args: { key: "e2e.probe", value } });

async function storedProbe() {
  const answer = await invokeCommand(server, "preferences_load");
  assert.equal(answer.ok, true);
  return answer.result["e2e.probe"];
}

describe("a bridge call", () => {
  test("with the token runs the command", async () => {
    const response = await post(setProbe("allowed"));
    assert.equal(response.status, 200);
    assert.deepEqual(response.json, { ok: true, result: null });
    assert.equal(await storedProbe(), "allowed");
  });

  const UNAUTHORIZED = [
    { name: "no token", headers: () => ({}) },
    { name: "a wrong token", headers: () => ({ "X-Zephra-Token": "0".repeat(32) }) },
    { name: "the token with one character more", headers: () => ({ "X-Zephra-Token": `${server.token}0` }) },
    { name: "an empty token", headers: () => ({ "X-Zephra-Token": "" }) },
    { name: "the token only in the query", headers: () => ({}), query: () => `?token=${server.token}` },
  ];
  for (const { name, headers, query } of UNAUTHORIZED) {
    test(`with ${name} gets 401 and runs nothing`, async () => {
      const response = await httpRequest(server, {
        method: "POST",
        path: `/bridge/invoke${query ? query() : ""}`,
        headers: { "Content-Type": "application/json", ...headers() },
        body: setProbe(`sneaked in with ${name}`),
      });
      assert.equal(response.status, 401);
      assert.equal(response.json?.ok, false);
      assert.match(response.json.error, /unauthorized/);
      assert.equal(await storedProbe(), "allowed");
    });
  }

  const FORBIDDEN = [
    { name: "a foreign Origin", headers: () => ({ Origin: "http://evil.example" }) },
    { name: "the Origin of another local port", headers: () => ({ Origin: `http://127.0.0.1:${server.port + 1}` }) },
    { name: "an opaque Origin", headers: () => ({ Origin: "null" }) },
    { name: "an https Origin", headers: () => ({ Origin: `https://127.0.0.1:${server.port}` }) },
    { name: "a foreign Host (DNS rebinding)", headers: () => ({ Host: `evil.example:${server.port}` }) },
  ];
  for (const { name, headers } of FORBIDDEN) {
    test(`from ${name} gets 403 and runs nothing`, async () => {
      const response = await post(setProbe(`sneaked in from ${name}`), headers());
      assert.equal(response.status, 403);
      assert.equal(response.json?.ok, false);
      assert.match(response.json.error, /forbidden/);
      assert.equal(await storedProbe(), "allowed");
    });
  }

  test("from the server's own origin, by either loopback name, is served", async () => {
    for (const name of ["127.0.0.1", "localhost"]) {
      const response = await post(JSON.stringify({ command: "preferences_load" }), {
        Host: `${name}:${server.port}`,
        Origin: `http://${name}:${server.port}`,
      });
      assert.equal(response.status, 200, name);
      assert.equal(response.json.ok, true, name);
    }
  });

  const MALFORMED = [
    { name: "broken JSON", body: '{"command": "preferences_load"', error: /^malformed JSON body: / },
    { name: "an empty body", body: "", error: /^malformed JSON body: / },
    { name: "a JSON array", body: "[]", error: /"command"/ },
    { name: "no command", body: '{"args": {}}', error: /"command"/ },
    { name: "a command that is not a string", body: '{"command": 5}', error: /"command"/ },
  ];
  for (const { name, body, error } of MALFORMED) {
    test(`with ${name} gets 400 and a clear error`, async () => {
      const response = await post(body);
      assert.equal(response.status, 400);
      assert.equal(response.json?.ok, false);
      assert.match(response.json.error, error);
    });
  }

  test("to an unknown command fails by name", async () => {
    const response = await post(JSON.stringify({ command: "no_such_command", args: {} }));
    assert.equal(response.status, 200);
    assert.deepEqual(response.json, { ok: false, error: "command no_such_command not found", code: "not_found" });
  });

  test("with arguments that do not fit is refused before it runs", async () => {
    const answer = await invokeCommand(server, "preference_set", { key: "e2e.probe", value: 7 });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /^invalid args `value` for command `preference_set`: /);
    assert.equal(await storedProbe(), "allowed");
  });

  // One body length over the limit, announced up front or sent in chunks with no length.
  const LIMIT = 256 * 1024 * 1024;
  const OVERSIZE = [
    { name: "an announced length", headers: { "Content-Length": String(LIMIT + 1) } },
    { name: "chunks", headers: { "Transfer-Encoding": "chunked" } },
  ];
  for (const { name, headers } of OVERSIZE) {
    test(`larger than the limit in ${name} gets 413 and the server carries on`, async () => {
      const chunk = Buffer.alloc(1024 * 1024, 0x20);
      async function* oversize() {
        for (let sent = 0; sent < LIMIT; sent += chunk.length) {
          yield chunk;
        }
        yield Buffer.from(" ");
      }
      const response = await post(oversize(), headers);
      assert.equal(response.status, 413);
      assert.deepEqual(response.json, { ok: false, error: "request body too large" });
      assert.equal(await storedProbe(), "allowed");
    });
  }
});

describe("the served page", () => {
  test("needs no token, carries the serve marker and never the token", async () => {
    const response = await httpRequest(server, { path: "/" });
    assert.equal(response.status, 200);
    assert.match(response.headers["content-type"], /^text\/html/);
    assert.match(response.text, /<meta name="zephra-transport" content="serve"/);
    assert.ok(!response.text.includes(server.token));
    const script = /<script[^>]+src="\.?(\/assets\/[^"]+\.js)"/.exec(response.text);
    assert.ok(script, "the page loads a bundled script");
    const asset = await httpRequest(server, { path: script[1] });
    assert.equal(asset.status, 200);
    assert.match(asset.headers["content-type"], /javascript/);
  });

  test("from a foreign Host is refused too", async () => {
    const response = await httpRequest(server, { path: "/", headers: { Host: `evil.example:${server.port}` } });
    assert.equal(response.status, 403);
  });
});

// Reads `data:` lines off a Server-Sent Events stream.
function openEventStream({ query = "", headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get(
      { host: "127.0.0.1", port: server.port, path: `/bridge/events${query}`, headers, agent: false },
      (response) => {
        const waiting = [];
        const events = [];
        let buffered = "";
        response.setEncoding("utf8");
        response.on("data", (text) => {
          buffered += text;
          let end;
          while ((end = buffered.indexOf("\n\n")) >= 0) {
            const block = buffered.slice(0, end);
            buffered = buffered.slice(end + 2);
            for (const line of block.split("\n")) {
              if (line.startsWith("data: ")) {
                events.push(JSON.parse(line.slice(6)));
              }
            }
          }
          while (waiting.length && events.length) {
            waiting.shift()(events.shift());
          }
        });
        resolve({
          status: response.statusCode,
          contentType: response.headers["content-type"],
          next: (limitMs = 5000) =>
            new Promise((ok, fail) => {
              if (events.length) {
                ok(events.shift());
                return;
              }
              const timer = setTimeout(() => fail(new Error(`no event within ${limitMs} ms`)), limitMs);
              waiting.push((event) => {
                clearTimeout(timer);
                ok(event);
              });
            }),
          close: () => request.destroy(),
        });
      },
    );
    request.on("error", (error) => {
      if (error.code !== "ECONNRESET") {
        reject(error);
      }
    });
  });
}

describe("the event stream", () => {
  const ACCESS = [
    { name: "the token in the query", query: () => `?token=${server.token}`, status: 200 },
    { name: "the token in the header", headers: () => ({ "X-Zephra-Token": server.token }), status: 200 },
    { name: "no token", status: 401 },
    { name: "a wrong token", query: () => "?token=nope", status: 401 },
  ];
  for (const access of ACCESS) {
    test(`with ${access.name} answers ${access.status}`, async () => {
      const stream = await openEventStream({ query: access.query?.(), headers: access.headers?.() });
      try {
        assert.equal(stream.status, access.status);
        if (access.status === 200) {
          assert.match(stream.contentType, /^text\/event-stream/);
        }
      } finally {
        stream.close();
      }
    });
  }

  // `ui_ready` announces itself to every window as `ui-ready`, which makes it a real event
  // to watch for.
  test("delivers an event to every open stream", async () => {
    const first = await openEventStream({ query: `?token=${server.token}` });
    const second = await openEventStream({ headers: { "X-Zephra-Token": server.token } });
    try {
      assert.deepEqual(await invokeCommand(server, "ui_ready"), { ok: true, result: null });
      for (const stream of [first, second]) {
        assert.deepEqual(await stream.next(), { event: "ui-ready", payload: { window: "main" } });
      }
    } finally {
      first.close();
      second.close();
    }
  });
});
