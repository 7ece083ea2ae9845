// Fills a data folder with a small, realistic workspace for the README screenshots: a
// collection with a few requests open in tabs, an active environment, a stored response for the
// active tab, a couple of history entries, and the theme preference.
//
//   node scripts/seed_screenshot_data.mjs DATA_DIR light|dark   (ZEPHRA_BIN: the zephra executable)
import { randomUUID } from "node:crypto";
import { seedRequestTabs } from "../e2e/support/seeded_tabs.js";
import { mustInvoke, startServe } from "../e2e/support/zephra_serve.js";

const [dataDir, theme] = process.argv.slice(2);
if (!dataDir || !["light", "dark"].includes(theme)) {
  console.error("usage: seed_screenshot_data.mjs DATA_DIR light|dark");
  process.exit(2);
}

const body = JSON.stringify(
  {
    data: [
      { id: 101, name: "Ada Lovelace", email: "ada@example.com", roles: ["admin"], active: true },
      { id: 102, name: "Alan Turing", email: "alan@example.com", roles: ["editor"], active: true },
      { id: 103, name: "Grace Hopper", email: "grace@example.com", roles: [], active: false },
    ],
    page: 1,
    total: 3,
  },
  null,
  2,
);

const server = await startServe({ dataDir });
try {
  const requests = await seedRequestTabs(
    server,
    [
      { name: "List users", url: "{{baseUrl}}/v1/users?page=1&limit=20", postResponse: 'pm.test("Status is 200", () => pm.expect(pm.response.code).to.equal(200));' },
      { name: "Create user", url: "{{baseUrl}}/v1/users", method: "POST" },
      { name: "Delete user", url: "{{baseUrl}}/v1/users/{{userId}}", method: "DELETE" },
    ],
    "Users API",
  );
  const collectionId = requests[0].collectionId;
  for (const [i, name] of ["Get user", "Update user", "Health"].entries()) {
    const request = { ...requests[0], id: randomUUID(), name, method: ["GET", "PATCH", "GET"][i], url: `{{baseUrl}}/v1/${name.toLowerCase().replace(" ", "/")}`, sortOrder: 10 + i };
    await mustInvoke(server, "save_request", { request, enqueue: false });
  }
  const environment = {
    id: randomUUID(),
    collectionId,
    name: "Local",
    variables: [
      { id: randomUUID(), key: "baseUrl", value: "http://127.0.0.1:8080", enabled: true, secret: false },
      { id: randomUUID(), key: "userId", value: "101", enabled: true, secret: false },
    ],
    isActive: true,
    createdAt: new Date().toISOString(),
    updatedAt: new Date().toISOString(),
  };
  await mustInvoke(server, "save_environment", { environment });
  await mustInvoke(server, "set_active_environment", { environmentId: environment.id });

  const response = {
    status: 200,
    statusText: "OK",
    headers: [
      ["content-type", "application/json; charset=utf-8"],
      ["cache-control", "no-store"],
      ["x-request-id", "7f3c2a9e"],
    ],
    body,
    bodyEncoding: "utf8",
    bodyBytes: Buffer.byteLength(body),
    bodyTruncated: false,
    latencyMs: 42,
    timestamp: new Date().toISOString(),
    contentType: "application/json; charset=utf-8",
    finalUrl: "http://127.0.0.1:8080/v1/users?page=1&limit=20",
  };
  const preferences = await mustInvoke(server, "preferences_load", {});
  const session = JSON.parse(preferences["orvane.uiSession"]);
  session.responses = { [session.activeTabId]: response };
  // The query rows follow the URL, as the editor keeps them.
  for (const request of requests) {
    request.queryParams = await mustInvoke(server, "parse_query_rows", { url: request.url, previousRows: [] });
    await mustInvoke(server, "save_request", { request, enqueue: false });
    const tab = session.tabs.find((t) => t.requestId === request.id);
    session.drafts[tab.id] = request;
  }
  await mustInvoke(server, "preference_set", { key: "orvane.uiSession", value: JSON.stringify(session) });
  for (const [i, request] of requests.entries()) {
    await mustInvoke(server, "insert_history", {
      entry: {
        id: randomUUID(),
        method: request.method,
        url: request.url.replace("{{baseUrl}}", "http://127.0.0.1:8080").replace("{{userId}}", "101"),
        request,
        response: { ...response, status: [200, 201, 404][i], latencyMs: [42, 57, 12][i] },
        createdAt: new Date(Date.now() - i * 60000).toISOString(),
      },
    });
  }
  await mustInvoke(server, "preference_set", { key: "orvane.theme", value: theme });
} finally {
  await server.stop();
}
