import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { bindActions } from "../../state/actions";
import { fakeCore, makeCollection, makeRequest, settle, storeWithTabs } from "../../state/test_utils";
import { AppContext } from "../../state/use_store";
import { RequestEditor } from "./RequestEditor";

declare global {
  // eslint-disable-next-line no-var
  var IS_REACT_ACT_ENVIRONMENT: boolean;
}

function renderAuthTab(inCollection: boolean) {
  globalThis.IS_REACT_ACT_ENVIRONMENT = true;
  const core = fakeCore({ save_collection: () => null, parse_query_rows: () => [] });
  const collection = makeCollection({ auth: { type: "basic", basicUsername: "u" } });
  const draft = makeRequest({ collectionId: inCollection ? collection.id : "", auth: { type: "bearer", bearerToken: "{{token}}" } });
  const { store } = storeWithTabs(core, [draft], { state: { collections: [collection], editorTab: "auth" } });
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  act(() => root.render(<AppContext.Provider value={{ store, actions: bindActions(store) }}><RequestEditor /></AppContext.Provider>));
  const button = () => [...container.querySelectorAll("button")].find((b) => b.textContent === "Edit collection auth…");
  return { core, store, collection, button, done: () => (act(() => root.unmount()), container.remove()) };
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
