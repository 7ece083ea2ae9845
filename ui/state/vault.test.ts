import { describe, expect, it } from "vitest";
import type { Workspace } from "./records";
import { fakeCore, storeWith } from "./test_utils";
import {
  addSecret,
  forgetVaultAtSignOut,
  refreshWorkspaceSecrets,
  rotateSecret,
  setSecretAccess,
  setWorkspaceSecretsOpen,
  vaultForSend,
  vaultSecretName,
} from "./vault";

const personal: Workspace = { id: "p", name: "Personal", isPersonal: true, createdBy: null, createdAt: "" };
const acme: Workspace = { id: "a", name: "Acme", isPersonal: false, createdBy: null, createdAt: "" };
const user = { id: "u1", displayName: "Ada", avatarUrl: null, email: "ada@example.com" };
const entry = { id: "s1", name: "API_KEY", updatedAt: "2026-01-01T00:00:00Z", canRead: true, canManage: true };
const answer = {
  catalog: [entry, { ...entry, id: "s2", name: "DENIED", canRead: false, canManage: false }],
  valuesByName: { API_KEY: "v1" },
  deniedNames: ["DENIED"],
  variables: [],
  notice: null,
};

describe("the vault state", () => {
  it.each([
    ["signed out", null, acme],
    ["in the personal workspace", user, personal],
    ["without a workspace", user, null],
  ])("%s it is empty and the core is not asked", async (_label, u, workspace) => {
    const core = fakeCore({});
    const store = storeWith(core, { user: u, workspace, workspaceSecretValuesByName: { OLD: "x" }, workspaceSecretDeniedNames: ["D"] });
    await refreshWorkspaceSecrets(store);
    expect(store.getState().workspaceSecretValuesByName).toEqual({});
    expect(store.getState().workspaceSecretDeniedNames).toEqual([]);
    expect(core.calls).toEqual([]);
  });

  it("a refresh sets the catalog, the values and the denied names; a failure empties them with the notice", async () => {
    let fail = false;
    const core = fakeCore({
      vault_refresh: () =>
        fail
          ? { catalog: [], valuesByName: {}, deniedNames: [], variables: [], notice: { tone: "danger", title: "", message: "Could not load workspace secrets: boom", durationMs: 8000 } }
          : answer,
    });
    const store = storeWith(core, { user, workspace: acme });
    await refreshWorkspaceSecrets(store);
    expect(core.callsOf("vault_refresh")).toEqual([{ workspaceId: "a", personal: false }]);
    expect(store.getState().workspaceSecretValuesByName).toEqual({ API_KEY: "v1" });
    expect(store.getState().workspaceSecretDeniedNames).toEqual(["DENIED"]);
    fail = true;
    await refreshWorkspaceSecrets(store);
    expect(store.getState().workspaceSecretValuesByName).toEqual({});
    expect(store.getState().toasts.at(-1)).toMatchObject({ kind: "danger", message: "Could not load workspace secrets: boom", durationMs: 8000 });
  });

  it("a send gets the freshly refreshed values as secret rows and the denied names", async () => {
    let value = "v1";
    const core = fakeCore({ vault_refresh: () => ({ ...answer, valuesByName: { API_KEY: value } }) });
    const store = storeWith(core, { user, workspace: acme });
    expect(await vaultForSend(store)).toEqual({
      readable: [{ id: "vault:API_KEY", key: "API_KEY", value: "v1", secret: true, enabled: true }],
      denied: ["DENIED"],
    });
    value = "v2"; // rotated elsewhere
    expect((await vaultForSend(store)).readable[0].value).toBe("v2");
  });

  it("outside a shared workspace a send gets no vault, even with values left in the store", async () => {
    const core = fakeCore({});
    const store = storeWith(core, { user, workspace: personal, workspaceSecretValuesByName: { API_KEY: "stale" }, workspaceSecretDeniedNames: ["X"] });
    expect(await vaultForSend(store)).toEqual({ readable: [], denied: [] });
    expect(core.calls).toEqual([]);
  });

  it("sign-out on a shared workspace forgets every cached secret of the catalog", async () => {
    const core = fakeCore({ vault_forget: () => ({ error: null }) });
    const store = storeWith(core, { user, workspace: acme, workspaceSecretsCatalog: answer.catalog });
    await forgetVaultAtSignOut(store);
    expect(core.callsOf("vault_forget")).toEqual([{ workspaceId: "a", secretIds: ["s1", "s2"] }]);
  });

  it("the dialog never opens for the personal workspace", () => {
    const store = storeWith(fakeCore({}), { user, workspace: personal });
    setWorkspaceSecretsOpen(store, true);
    expect(store.getState().workspaceSecretsOpen).toBe(false);
    store.setState({ workspace: acme });
    setWorkspaceSecretsOpen(store, true);
    expect(store.getState().workspaceSecretsOpen).toBe(true);
  });
});

describe("vault dialog actions", () => {
  it.each([
    ["API TOKEN", "API_TOKEN"],
    ["a\tb  c", "a_b__c"],
    ["PLAIN", "PLAIN"],
  ])("the name %j is typed as %j", (typed, name) => {
    expect(vaultSecretName(typed)).toBe(name);
  });

  it("adding, rotating and granting show their notices; errors show the text or the fallback", async () => {
    let saveAnswer: object = { id: null, error: null };
    const core = fakeCore({
      vault_save: () => saveAnswer,
      vault_refresh: () => answer,
      vault_grant: () => ({ error: null }),
      vault_revoke: () => ({ error: "not allowed" }),
    });
    const store = storeWith(core, { user, workspace: acme, role: "owner" });
    expect(await addSecret(store, "API KEY", "v")).toBeNull();
    expect(store.getState().toasts.at(-1)?.message).toBe("Save failed");
    saveAnswer = { id: "s9", error: null };
    expect(await addSecret(store, "API KEY", "v")).toBe("s9");
    expect(core.callsOf("vault_save").at(-1)).toEqual({ workspaceId: "a", name: "API_KEY", value: "v", secretId: null });
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: "Secret saved", message: "“API_KEY” is encrypted in the vault. Grant teammates who need it." });
    await rotateSecret(store, entry, "v2");
    expect(core.callsOf("vault_save").at(-1)).toEqual({ workspaceId: "a", name: "API_KEY", value: "v2", secretId: "s1" });
    expect(store.getState().toasts.at(-1)?.message).toBe(
      "New value saved for “API_KEY”. Teammates pick it up on the next request send (same {{API_KEY}}).",
    );
    await setSecretAccess(store, entry, { userId: "u2", displayName: null, email: "ben@example.com" }, true);
    expect(store.getState().toasts.at(-1)?.message).toBe("ben@example.com can use {{API_KEY}} in requests. Use Revoke on their row to remove access.");
    expect(await setSecretAccess(store, entry, { userId: "u2" }, false)).toBe(false);
    expect(store.getState().toasts.at(-1)).toMatchObject({ kind: "danger", message: "not allowed" });
  });
});
