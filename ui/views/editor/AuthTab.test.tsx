import { act } from "react";
import { describe, expect, it } from "vitest";
import { fakeCore, makeCollection, makeRequest, settle, storeWithTabs } from "../../state/test_utils";
import { renderWith } from "../test_render";
import { RequestEditor } from "./RequestEditor";

function renderAuthTab(inCollection: boolean) {
  const core = fakeCore({ save_collection: () => null, parse_query_rows: () => [] });
  const collection = makeCollection({ auth: { type: "basic", basicUsername: "u" } });
  const draft = makeRequest({ collectionId: inCollection ? collection.id : "", auth: { type: "bearer", bearerToken: "{{token}}" } });
  const { store } = storeWithTabs(core, [draft], { state: { collections: [collection], editorTab: "auth" } });
  const screen = renderWith(store, <RequestEditor />);
  const button = () => [...screen.container.querySelectorAll("button")].find((b) => b.textContent === "Edit collection auth…");
  return { core, store, collection, button, done: screen.unmount };
}

describe("the auth tab's Edit collection auth…", () => {
  it("copies the request's auth to its collection when clicked", async () => {
    const { core, store, collection, button, done } = renderAuthTab(true);
    expect(button()).toBeDefined();
    await act(async () => {
      button()!.click();
      await settle();
    });
    expect(core.callsOf("save_collection").map((a) => a.collection)).toMatchObject([{ id: collection.id, auth: { type: "bearer", bearerToken: "{{token}}" } }]);
    expect(store.getState().collections[0].auth).toEqual({ type: "bearer", bearerToken: "{{token}}" });
    done();
  });

  it("is not offered for a request outside any collection", () => {
    const { button, done } = renderAuthTab(false);
    expect(button()).toBeUndefined();
    done();
  });
});
