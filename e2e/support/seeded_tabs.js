// Puts a collection with requests into a fresh `zephra serve` data folder through the bridge, and
// a saved UI session that has each request open in a tab, so a page loaded afterwards starts
// with those tabs (the store restores them at hydration) without driving the editor or sidebar.
// The record builders are exported for tests that seed records of their own.
import { randomUUID } from "node:crypto";
import { mustInvoke } from "./zephra_serve.js";

const STAMP = "2024-05-01T10:00:00.000Z";

export function keyValueRow(key = "", value = "", fields = {}) {
  return { id: randomUUID(), key, value, enabled: true, ...fields };
}

export function collectionRecord(fields = {}) {
  return {
    id: randomUUID(),
    workspaceId: null,
    ownerId: null,
    name: "Collection",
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
    ...fields,
  };
}

export function requestRecord(fields = {}) {
  return {
    id: randomUUID(),
    workspaceId: null,
    ownerId: null,
    collectionId: "",
    folderId: null,
    name: "Request",
    method: "GET",
    url: "",
    headers: [keyValueRow()],
    queryParams: [keyValueRow()],
    body: { mode: "none", rawLanguage: "json", raw: "" },
    auth: { type: "none" },
    settings: { followRedirects: true, timeoutMs: 30000, verifyTls: true },
    scripts: { preRequest: "", postResponse: "" },
    sortOrder: 0,
    createdBy: null,
    updatedBy: null,
    createdAt: STAMP,
    updatedAt: STAMP,
    deletedAt: null,
    ...fields,
  };
}

// Saves the UI session that has each of `records` open in a clean tab, the one at `active`
// selected and `collectionId` expanded. Resolves with the tab ids, in order.
export async function saveTabsSession(server, records, { collectionId, active = 0 }) {
  const tabs = records.map((request) => ({ id: randomUUID(), requestId: request.id, dirty: false }));
  const session = {
    version: 1,
    tabs,
    drafts: Object.fromEntries(tabs.map((tab, i) => [tab.id, records[i]])),
    activeTabId: tabs[active]?.id ?? null,
    activeCollectionId: collectionId,
    expandedCollectionIds: [collectionId],
    responses: {},
  };
  await mustInvoke(server, "preference_set", { key: "orvane.uiSession", value: JSON.stringify(session) });
  return tabs.map((tab) => tab.id);
}

// `requests`: [{ name, url, method?, postResponse?, preRequest? }]. Resolves with the request
// records, in order; the first one's tab is active.
export async function seedRequestTabs(server, requests, collectionName = "Viewer") {
  const collection = collectionRecord({ name: collectionName });
  await mustInvoke(server, "save_collection", { collection, enqueue: false });
  const records = requests.map((r, index) =>
    requestRecord({
      collectionId: collection.id,
      name: r.name,
      method: r.method ?? "GET",
      url: r.url,
      auth: { type: "inherit" },
      scripts: { preRequest: r.preRequest ?? "", postResponse: r.postResponse ?? "" },
      sortOrder: index,
    }),
  );
  for (const request of records) {
    await mustInvoke(server, "save_request", { request, enqueue: false });
  }
  await saveTabsSession(server, records, { collectionId: collection.id });
  return records;
}
