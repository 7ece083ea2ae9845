// A loopback relay in front of zephra-cloud for one client: plain HTTP is forwarded and logged
// (when and what was asked), WebSocket upgrades are piped through — or, once `blockSockets()`
// is called, refused and the open ones cut, as a proxy that only speaks HTTP would. The log
// tells a change that came through the realtime socket from one a poll fetched.
// `failRequests(match)` cuts the connection of every HTTP request `match` accepts (a client
// whose network is gone, or only some requests failing); `failRequests(null)` ends that.
import http from "node:http";
import net from "node:net";

export async function startRelay(targetUrl) {
  const target = new URL(targetUrl);
  const requests = []; // {at, method, path}
  const socketData = []; // {at, bytes}: what the server sent down an open socket
  const open = new Set();
  let refuse = false;
  let failing = null;

  const server = http.createServer((req, res) => {
    const entry = { at: Date.now(), method: req.method, path: req.url };
    requests.push(entry);
    if (failing && failing(entry)) {
      entry.failed = true;
      req.socket.destroy();
      return;
    }
    const upstream = http.request(
      { host: target.hostname, port: target.port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on("error", () => res.destroy());
    req.pipe(upstream);
  });

  server.on("upgrade", (req, socket, head) => {
    socket.on("error", () => {});
    if (refuse) {
      socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const upstream = net.connect(Number(target.port), target.hostname, () => {
      let lines = `${req.method} ${req.url} HTTP/1.1\r\n`;
      for (let i = 0; i < req.rawHeaders.length; i += 2) lines += `${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\r\n`;
      upstream.write(`${lines}\r\n`);
      if (head.length) upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on("data", (chunk) => socketData.push({ at: Date.now(), bytes: chunk.length }));
    upstream.on("error", () => socket.destroy());
    socket.on("close", () => upstream.destroy());
    upstream.on("close", () => socket.destroy());
    const pair = { socket, upstream };
    open.add(pair);
    socket.on("close", () => open.delete(pair));
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    socketData,
    openSockets: () => open.size,
    blockSockets() {
      refuse = true;
      for (const { socket, upstream } of open) {
        socket.destroy();
        upstream.destroy();
      }
    },
    failRequests(match) {
      failing = match;
      if (match) server.closeIdleConnections();
    },
    async close() {
      for (const { socket, upstream } of open) {
        socket.destroy();
        upstream.destroy();
      }
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
