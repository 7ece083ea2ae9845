// Puts a collection with requests into a fresh `zephra serve` data folder through the bridge, and
// a saved UI session that has each request open in a tab, so a page loaded afterwards starts
// with those tabs (the store restores them at hydration) without driving the editor or sidebar.
import { randomUUID } from "node:crypto";
import { invokeCommand } from "./zephra_serve.js";

const STAMP = "2024-05-01T10:00:00.000Z";

function row(key = "", value = "") {
  return { id: randomUUID(), key, value, enabled: true };
}

async function ok(server, command, args) {
  const answer = await invokeCommand(server, command, args);
  if (!answer.ok) {
    throw new Error(`${command} failed: ${JSON.stringify(answer)}`);
  }
  return answer.result;
}

// `requests`: [{ name, url, method?, postResponse?, preRequest? }]. Resolves with the request
// records, in order; the first one's tab is active.
export async function seedRequestTabs(server, requests, collectionName = "Viewer") {
  const collection = {
    id: randomUUID(),
    workspaceId: null,
    ownerId: null,
    name: collectionName,
    description: "",
    auth: { type: "none" },
    variables: [],
    sortOrder: 0,
    favorite: false,
    createdBy: null,
    updatedBy: null,
    createdAt: STAMP,
    updatedAt: STAMP,
    deletedAt: null,
  };
  await ok(server, "save_collection", { collection, enqueue: false });
  const records = requests.map((r, index) => ({
    id: randomUUID(),
    workspaceId: null,
    ownerId: null,
    collectionId: collection.id,
    folderId: null,
    name: r.name,
    method: r.method ?? "GET",
    url: r.url,
    headers: [row()],
    queryParams: [row()],
    body: { mode: "none", rawLanguage: "json", raw: "" },
    auth: { type: "inherit" },
    settings: { followRedirects: true, timeoutMs: 30000, verifyTls: true },
    scripts: { preRequest: r.preRequest ?? "", postResponse: r.postResponse ?? "" },
    sortOrder: index,
    createdBy: null,
    updatedBy: null,
    createdAt: STAMP,
    updatedAt: STAMP,
    deletedAt: null,
  }));
  for (const request of records) {
    await ok(server, "save_request", { request, enqueue: false });
  }
  const tabs = records.map((request) => ({ id: randomUUID(), requestId: request.id, dirty: false }));
  const session = {
    version: 1,
    tabs,
    drafts: Object.fromEntries(tabs.map((tab, i) => [tab.id, records[i]])),
    activeTabId: tabs[0]?.id ?? null,
    activeCollectionId: collection.id,
    expandedCollectionIds: [collection.id],
    responses: {},
  };
  await ok(server, "preference_set", { key: "orvane.uiSession", value: JSON.stringify(session) });
  return records;
}
