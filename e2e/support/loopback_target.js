// The HTTP servers the page's sends go to: node:http on 127.0.0.1 at a port the system picks.
import http from "node:http";

// Serves `handler` and resolves with `{ port, close() }`. `close` runs `beforeClose` first (to
// end responses held open on purpose), then stops the server.
export function listenOnLoopback(handler, { beforeClose = () => {} } = {}) {
  const server = http.createServer(handler);
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      resolve({
        port: server.address().port,
        close: () =>
          new Promise((done) => {
            beforeClose();
            server.close(done);
          }),
      });
    });
  });
}
