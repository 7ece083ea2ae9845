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

describe("the auth tab's newer types", () => {
  function typeInto(input: HTMLInputElement, value: string) {
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
  }

  it.each([
    ["AWS Signature", "awsv4", "Secret key", "awsSecretKey", ["Access key", "Secret key", "Session token", "Region", "Service"]],
    ["Digest", "digest", "Password", "digestPassword", ["Username", "Password"]],
    ["OAuth 2.0", "oauth2", "Access token", "oauth2AccessToken", ["Access token", "Header prefix"]],
  ])("%s shows its fields, masks the secret one and keeps what is typed", (label, type, secretLabel, field, labels) => {
    const { store, done } = renderAuthTab(true);
    const screen = document.body;
    const typeButton = [...screen.querySelectorAll("button")].find((b) => b.textContent === label)!;
    act(() => typeButton.click());
    const draft = () => Object.values(store.getState().drafts)[0];
    expect(draft().auth.type).toBe(type);
    const fields = [...screen.querySelectorAll(".auth-tab label.field span")].map((s) => s.textContent);
    expect(fields).toEqual(labels);
    const secret = screen.querySelector<HTMLInputElement>(`input[aria-label="${secretLabel}"]`)!;
    expect(secret.type).toBe("password");
    typeInto(secret, "s3cr3t");
    expect((draft().auth as unknown as Record<string, string>)[field]).toBe("s3cr3t");
    // The bearer token typed before stays in the record: switching types loses nothing.
    expect(draft().auth.bearerToken).toBe("{{token}}");
    done();
  });
});
