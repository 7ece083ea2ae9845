import { describe, expect, it } from "vitest";
import { signOut } from "./account";
import {
  CONFIRM_MESSAGE,
  completeOAuth,
  NOT_CONFIGURED,
  oauthCodeOf,
  restoreAccount,
  setAuthOpen,
  signIn,
  signInWithEmail,
  signOutPromptText,
  signUpGreeting,
  signUpWithEmail,
  validateAuthForm,
} from "./cloud_account";
import { createStore } from "./store";
import { fakeCore } from "./test_utils";

const ada = { id: "u1", email: "ada@example.com", displayName: "Ada Lovelace", avatarUrl: null };

describe("validateAuthForm", () => {
  it.each([
    ["blank e-mail first", { email: "  ", password: "", mode: "signin" as const }, "Email is required"],
    ["no domain dot", { email: "ada@example", password: "secret1", mode: "signin" as const }, "Enter a valid email"],
    ["space inside", { email: "a da@example.com", password: "secret1", mode: "signin" as const }, "Enter a valid email"],
    ["short password", { email: "ada@example.com", password: "12345", mode: "signin" as const }, "Password must be at least 6 characters"],
    ["confirmation differs", { email: "ada@example.com", password: "secret1", confirm: "secret2", mode: "signup" as const }, "Passwords do not match"],
    ["confirmation ignored in sign-in", { email: " ada@example.com ", password: "secret1", confirm: "x", mode: "signin" as const }, null],
    ["valid sign-up", { email: "ada@example.com", password: "secret1", confirm: "secret1", mode: "signup" as const }, null],
  ])("%s", (_label, form, expected) => {
    expect(validateAuthForm(form)).toBe(expected);
  });
});

describe("setAuthOpen", () => {
  it("keeps the last mode when opened without one and resets to sign-in when closed", () => {
    const store = createStore(fakeCore().deps);
    setAuthOpen(store, true, "signup");
    setAuthOpen(store, false);
    expect(store.getState()).toMatchObject({ authOpen: false, authMode: "signin" });
    setAuthOpen(store, true, "signup");
    setAuthOpen(store, true);
    expect(store.getState()).toMatchObject({ authOpen: true, authMode: "signup" });
  });
});

describe("sign-in and sign-up", () => {
  it("signs in with the trimmed address, sets the user and greets", async () => {
    const core = fakeCore({ auth_sign_in: () => ({ ok: true, user: ada, pendingMigration: true }) });
    const store = createStore(core.deps);
    setAuthOpen(store, true, "signin");
    expect(await signInWithEmail(store, "  ada@example.com ", "secret1")).toEqual({ ok: true });
    expect(core.callsOf("auth_sign_in")).toEqual([{ email: "ada@example.com", password: "secret1" }]);
    const state = store.getState();
    expect(state).toMatchObject({ user: ada, pendingMigration: true, authOpen: false });
    expect(state.toasts).toMatchObject([
      { title: "Signed in", message: "You're on “Personal”. Switch personal and team workspaces from the title bar.", durationMs: 8000 },
    ]);
  });

  it.each([
    ["the backend's message", () => ({ ok: false, message: "Invalid login credentials", user: null }), "Invalid login credentials"],
    ["no message", () => ({ ok: false, user: null }), "Sign-in failed"],
    ["cloud off", () => ({ ok: false, message: NOT_CONFIGURED, user: null }), NOT_CONFIGURED],
    ["a thrown error", () => { throw "boom"; }, "boom"],
  ])("a failed sign-in shows %s and leaves the user signed out", async (_label, handler, message) => {
    const store = createStore(fakeCore({ auth_sign_in: handler }).deps);
    expect(await signInWithEmail(store, "ada@example.com", "secret1")).toEqual({ ok: false, message });
    expect(store.getState().user).toBeNull();
  });

  it("a sign-up that needs confirmation switches to sign-in and shows the banner", async () => {
    const core = fakeCore({ auth_sign_up: () => ({ ok: false, needsConfirm: true, message: CONFIRM_MESSAGE, user: null }) });
    const store = createStore(core.deps);
    setAuthOpen(store, true, "signup");
    const result = await signUpWithEmail(store, " ada@example.com", "secret1", " Ada ");
    expect(result).toEqual({ ok: false, needsConfirm: true, message: CONFIRM_MESSAGE });
    expect(core.callsOf("auth_sign_up")).toEqual([{ email: "ada@example.com", password: "secret1", name: "Ada" }]);
    expect(store.getState()).toMatchObject({ authOpen: true, authMode: "signin", user: null });
    expect(store.getState().toasts).toMatchObject([
      {
        title: "Confirm your email",
        message: "We sent a confirmation link to ada@example.com. Open it, then sign in to sync your workspace.",
        durationMs: 12000,
      },
    ]);
  });

  it("warns when the keychain could not keep the session", async () => {
    const store = createStore(fakeCore({ auth_sign_up: () => ({ ok: true, user: ada, persistFailed: true }) }).deps);
    expect((await signUpWithEmail(store, "ada@example.com", "secret1", "")).ok).toBe(true);
    expect(store.getState().toasts.map((t) => t.title)).toEqual(["Could not save sign-in", "Account created"]);
  });

  it.each([
    ["Ada Lovelace", "Welcome, Ada. You're on “Team” — collections sync while you're signed in."],
    ["", "Welcome. You're on “Team” — collections sync while you're signed in."],
    [undefined, "Welcome. You're on “Team” — collections sync while you're signed in."],
  ])("sign-up greeting for %j", (name, message) => {
    expect(signUpGreeting(name, "Team")).toEqual({ title: "Account created", message });
  });
});

describe("OAuth", () => {
  it("with cloud off only tells which settings enable it", async () => {
    const core = fakeCore({ cloud_status: () => ({ enabled: false }) });
    const store = createStore(core.deps);
    const opened: string[] = [];
    await signIn(store, "github", async (url) => void opened.push(url));
    expect(opened).toEqual([]);
    expect(core.callsOf("auth_oauth_start")).toEqual([]);
    expect(store.getState().toasts[0].message).toContain("ZEPHRA_BACKEND_ANON_KEY");
  });

  it("opens the authorize URL, and a failed start shows the backend's text", async () => {
    const opened: string[] = [];
    const ok = createStore(fakeCore({ cloud_status: () => ({ enabled: true }), auth_oauth_start: () => ({ url: "https://b/auth" }) }).deps);
    await signIn(ok, "github", async (url) => void opened.push(url));
    expect(opened).toEqual(["https://b/auth"]);
    const failing = createStore(fakeCore({ cloud_status: () => ({ enabled: true }), auth_oauth_start: () => { throw "Unsupported provider"; } }).deps);
    await signIn(failing, "github", async () => undefined);
    expect(failing.getState().toasts[0].message).toBe("Unsupported provider");
  });

  it.each([
    ["orvane-api://auth/callback?code=abc", "abc"],
    ["orvane-api://auth/callback?state=1&code=a%2Bb#x", "a+b"],
    ["orvane-api://invite?token=t&code=zzz", null],
    ["orvane-api://auth/callback?error=denied", null],
    ["orvane-api://auth/callback", null],
  ])("the code of %s", (link, code) => {
    expect(oauthCodeOf(link)).toBe(code);
  });

  it("finishing adopts the session; a refused code shows the message", async () => {
    const core = fakeCore({ auth_oauth_complete: (a) => (a.code === "good" ? { ok: true, user: ada } : { ok: false, message: "invalid flow state, no valid flow state found", user: null }) });
    const store = createStore(core.deps);
    expect(await completeOAuth(store, "bad")).toBe(false);
    expect(store.getState().toasts[0].message).toBe("invalid flow state, no valid flow state found");
    expect(await completeOAuth(store, "good")).toBe(true);
    expect(store.getState().user).toEqual(ada);
  });
});

describe("restore and sign-out", () => {
  it("a restored session never raises the migration prompt; a failing restore stays in guest mode", async () => {
    const client = { inDesktop: true, userAgent: "UA", platform: "Linux x86_64", appVersion: "1.0.0" };
    const core = fakeCore({ auth_restore: () => ({ user: ada, restored: "refreshed" }) });
    const store = createStore(core.deps);
    await restoreAccount(store, client);
    expect(core.callsOf("auth_restore")).toEqual([client]);
    expect(store.getState()).toMatchObject({ user: ada, pendingMigration: false });
    const guest = createStore(fakeCore({ auth_restore: () => { throw "down"; } }).deps);
    await restoreAccount(guest, client);
    expect(guest.getState().user).toBeNull();
  });

  it("signing out asks the core to end the session, even when the core fails", async () => {
    for (const handler of [() => ({ ignored: false, finalPushFinished: false }), () => { throw "offline"; }]) {
      const core = fakeCore({ auth_sign_out: handler, load_snapshot: () => ({ workspaces: [], collections: [], folders: [], requests: [], environments: [], history: [], globals: [] }) });
      const store = createStore(core.deps);
      store.setState({ user: ada });
      await signOut(store);
      expect(core.callsOf("auth_sign_out")).toEqual([{}]);
      expect(store.getState()).toMatchObject({ user: null, signingOut: false });
    }
  });

  it.each([
    [2, true, "You have unsaved changes in 2 request tabs and environment or variable edits. Save now or discard those changes before you sign out."],
    [1, false, "You have unsaved changes in 1 request tab. Save now or discard those changes before you sign out."],
    [0, true, "You have unsaved changes in environment or variable edits. Save now or discard those changes before you sign out."],
    [0, false, "You have unsaved changes. Save now or discard those changes before you sign out."],
  ])("prompt text for %i tabs, variables %s", (tabs, vars, text) => {
    expect(signOutPromptText(tabs, vars)).toBe(text);
  });
});

describe("links and events from the core", () => {
  it("finishes OAuth only for non-invitation links with a code", async () => {
    const core = fakeCore({ auth_oauth_complete: () => ({ ok: true, user: ada }) });
    const store = createStore(core.deps);
    const { handleAuthLinks } = await import("./cloud_account");
    await handleAuthLinks(store, ["orvane-api://invite?token=t", "orvane-api://auth/callback?code=c1", 5, "orvane-api://x"]);
    expect(core.callsOf("auth_oauth_complete")).toEqual([{ code: "c1" }]);
    expect(store.getState().user).toEqual(ada);
  });

  it("a session ended by the core signs the store out", async () => {
    const store = createStore(fakeCore().deps);
    const { applyAuthEvent } = await import("./cloud_account");
    store.setState({ user: ada });
    applyAuthEvent(store, { user: null });
    expect(store.getState().user).toBeNull();
    applyAuthEvent(store, "garbage");
    expect(store.getState().user).toBeNull();
  });
});
