import { act } from "react";
import { describe, expect, it } from "vitest";
import { fakeCore, makeCollection, makeRequest, settle, storeWithTabs } from "../../state/test_utils";
import { renderWith } from "../test_render";
import { CollectionSettingsDialog } from "./CollectionSettingsDialog";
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
  it("opens the collection's settings instead of copying the request's auth, and saves what is chosen there", async () => {
    const { core, store, collection, button, done } = renderAuthTab(true);
    expect(button()).toBeDefined();
    await act(async () => {
      button()!.click();
      await settle();
    });
    // Nothing is saved by opening: the request's bearer token does not become the collection's.
    expect(core.callsOf("save_collection")).toEqual([]);
    expect(store.getState().collectionSettingsId).toBe(collection.id);
    done();
  });

  it("names the collection an inheriting request takes its auth from", () => {
    const core = fakeCore({ parse_query_rows: () => [] });
    const collection = makeCollection({ name: "Demo", auth: { type: "bearer", bearerToken: "t" } });
    const draft = makeRequest({ collectionId: collection.id, auth: { type: "inherit" } });
    const { store } = storeWithTabs(core, [draft], { state: { collections: [collection], editorTab: "auth" } });
    const screen = renderWith(store, <RequestEditor />);
    expect(screen.container.querySelector(".auth-note")?.textContent).toBe("Inherits bearer from \u201cDemo\u201d");
    screen.unmount();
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
    ["OAuth 2.0", "oauth2", "Access token", "oauth2AccessToken", ["Grant type", "Access token", "Header prefix"]],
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

describe("the auth tab's OAuth 2.0 grants", () => {
  function setup(answer: (args: Record<string, unknown>) => unknown, verifyTls = true) {
    const core = fakeCore({
      parse_query_rows: () => [],
      oauth2_token_status: () => ({ hasToken: false }),
      oauth2_get_token: answer,
      oauth2_clear_token: () => null,
    });
    const draft = makeRequest({
      auth: { type: "oauth2", oauth2GrantType: "client_credentials", oauth2TokenUrl: "http://127.0.0.1:9/token", oauth2ClientId: "cid", oauth2ClientSecret: "csec" },
      settings: { followRedirects: true, timeoutMs: 30000, verifyTls },
    });
    const { store } = storeWithTabs(core, [draft], { state: { editorTab: "auth" } });
    const screen = renderWith(store, <RequestEditor />);
    const button = (name: string) => [...screen.container.querySelectorAll("button")].find((b) => b.textContent === name)!;
    const text = (selector: string) => screen.container.querySelector(selector)?.textContent ?? null;
    return { core, draft, screen, button, text };
  }

  it.each([
    ["authorization_code", ["Grant type", "Authorization URL", "Access token URL", "Client ID", "Client secret", "Scope", "Client authentication", "Header prefix"]],
    ["client_credentials", ["Grant type", "Access token URL", "Client ID", "Client secret", "Scope", "Client authentication", "Header prefix"]],
    ["password", ["Grant type", "Access token URL", "Client ID", "Client secret", "Scope", "Username", "Password", "Client authentication", "Header prefix"]],
  ])("%s shows the fields it needs", (grant, labels) => {
    const { screen } = setup(() => ({ hasToken: false }));
    const select = screen.container.querySelector<HTMLSelectElement>('select[aria-label="Grant type"]')!;
    act(() => {
      select.value = grant;
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    const fields = [...screen.container.querySelectorAll(".auth-tab label.field span")].map((s) => s.textContent);
    expect(fields).toEqual(labels);
    expect(screen.container.querySelector<HTMLInputElement>('input[aria-label="Client secret"]')!.type).toBe("password");
    screen.unmount();
  });

  it("asks for the token with the request's own choice to skip TLS verification", async () => {
    const { core, button, screen } = setup(() => ({ hasToken: true, tokenType: "Bearer", hasRefreshToken: false }), false);
    await act(async () => settle());
    await act(async () => {
      button("Get new access token").click();
      await settle();
    });
    expect(core.callsOf("oauth2_get_token")).toMatchObject([{ ownerKind: "req", verifyTls: false }]);
    screen.unmount();
  });

  it("gets a new token for the request's own cache and shows until when; a failure shows the server's words", async () => {
    const expiresAt = Date.UTC(2030, 0, 1);
    let fail = false;
    const { core, draft, screen, button, text } = setup(() => {
      if (fail) throw "Token request failed: invalid_client (Client authentication failed)";
      return { hasToken: true, tokenType: "Bearer", expiresAt, hasRefreshToken: false };
    });
    await act(async () => settle());
    expect(text('[role="status"]')).toBe("No token");
    expect(button("Clear token").disabled).toBe(true);
    await act(async () => {
      button("Get new access token").click();
      await settle();
    });
    const [call] = core.callsOf("oauth2_get_token") as Record<string, unknown>[];
    expect(call).toMatchObject({ ownerKind: "req", ownerId: draft.id, verifyTls: true, auth: { oauth2ClientSecret: "csec", oauth2GrantType: "client_credentials" } });
    expect(text('[role="status"]')).toBe(`Token valid until ${new Date(expiresAt).toLocaleString()}`);

    await act(async () => {
      button("Clear token").click();
      await settle();
    });
    expect(core.callsOf("oauth2_clear_token")).toEqual([{ ownerKind: "req", ownerId: draft.id }]);
    expect(text('[role="status"]')).toBe("No token");

    fail = true;
    await act(async () => {
      button("Get new access token").click();
      await settle();
    });
    expect(text('[role="alert"]')).toBe("Token request failed: invalid_client (Client authentication failed)");
    screen.unmount();
  });
});

function type(element: HTMLInputElement, text: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(element, text);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function openSettings(core: ReturnType<typeof fakeCore>) {
  const collection = makeCollection({
    name: "Demo",
    auth: { type: "none" },
    variables: [
      { id: "v1", key: "baseUrl", value: "https://x", enabled: true, secret: false },
      { id: "v2", key: "token", value: "", enabled: true, secret: true },
    ],
  });
  const { store } = storeWithTabs(core, [], { state: { collections: [collection], collectionSettingsId: collection.id } });
  const screen = renderWith(store, <CollectionSettingsDialog />);
  const dialog = screen.container.querySelector('[role="dialog"]')!;
  const press = async (name: string, within: Element = dialog) =>
    act(async () => {
      [...within.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name)!.click();
      await settle();
    });
  const row = (label: string) => dialog.querySelector(`[aria-label="Collection variables"] [role="group"][aria-label="${label}"]`)!;
  const input = (label: string, field: string) => row(label).querySelector<HTMLInputElement>(`input[aria-label="${field}"]`)!;
  return { store, collection, dialog, press, row, input, done: screen.unmount };
}

const savedVariables = (core: ReturnType<typeof fakeCore>) =>
  core.callsOf("variables_save_collection_variables").map((a) => (a.variables as { key: string; value: string; enabled: boolean; secret: boolean }[]).map((r) => [r.key, r.value, r.enabled, r.secret]));

describe("the collection settings dialog", () => {
  it("edits and saves the collection's auth", async () => {
    const core = fakeCore({ save_collection: () => null });
    const { store, dialog, press, done } = openSettings(core);
    expect(dialog.textContent).toContain("\u201cDemo\u201d settings");
    await press("Bearer");
    const token = dialog.querySelector<HTMLInputElement>('input[aria-label="Token"]')!;
    expect(token).not.toBeNull();
    await press("Save");
    expect(core.callsOf("save_collection").map((a) => (a.collection as { auth: unknown }).auth)).toEqual([{ type: "bearer" }]);
    // Untouched variables are not saved again.
    expect(core.callsOf("variables_save_collection_variables")).toEqual([]);
    expect(store.getState().collectionSettingsId).toBeNull();
    done();
  });

  it("edits the collection's variables in place and saves them with the auth", async () => {
    const core = fakeCore({
      save_collection: () => null,
      variables_save_collection_variables: (args) => ({ saved: true, collection: null, environment: null, notice: null, args }),
      load_secret_values: (args) => (args.variables as { id: string }[]).map((r) => ({ ...r, value: "from-keychain" })),
    });
    const { store, press, row, input, done } = openSettings(core);
    // Each variable is an editable row; the secret is masked until shown, read from the keychain.
    expect(input("Variable baseUrl", "Variable value").value).toBe("https://x");
    expect(input("Variable token", "Variable value").type).toBe("password");
    expect(input("Variable token", "Variable value").value).toBe("");
    await press("Show value", row("Variable token"));
    expect(core.callsOf("load_secret_values")).toEqual([{ scope: "col", ownerId: store.getState().collections[0].id, variables: [expect.objectContaining({ id: "v2", key: "token" })] }]);
    expect(input("Variable token", "Variable value").type).toBe("text");
    expect(input("Variable token", "Variable value").value).toBe("from-keychain");

    type(input("Variable baseUrl", "Variable value"), "http://127.0.0.1:8080");
    type(input("New variable", "Variable name"), "{{userId}}");
    type(input("Variable userId", "Variable value"), "7");
    await act(async () => {
      input("Variable token", "Enabled").click();
      await settle();
    });
    // Nothing is saved before Save.
    expect(core.callsOf("variables_save_collection_variables")).toEqual([]);
    await press("Save");
    expect(savedVariables(core)).toEqual([
      [
        ["baseUrl", "http://127.0.0.1:8080", true, false],
        ["token", "from-keychain", false, true],
        ["userId", "7", true, false],
      ],
    ]);
    expect(store.getState().collectionSettingsId).toBeNull();
    done();
  });

  it("deletes a variable, and stays open when the variables are refused", async () => {
    const core = fakeCore({ save_collection: () => null, variables_save_collection_variables: () => ({ saved: false }) });
    const { store, dialog, press, row, done } = openSettings(core);
    await press("Delete variable", row("Variable baseUrl"));
    expect(dialog.querySelector('[aria-label="Collection variables"] [aria-label="Variable baseUrl"]')).toBeNull();
    await press("Save");
    expect(savedVariables(core)).toEqual([[["token", "", true, true]]]);
    expect(store.getState().collectionSettingsId).not.toBeNull();
    done();
  });
});
