import { act } from "react";
import { describe, expect, it } from "vitest";
import { setAuthOpen } from "../../state/cloud_account";
import { createStore } from "../../state/store";
import { fakeCore, makeRequest, storeWithTabs } from "../../state/test_utils";
import { rootPerTest } from "../test_render";
import { MigrationPrompt, SignInDialog, SignOutPrompt, SigningOutOverlay, sidePanelBody } from "./AccountDialogs";

const screen = rootPerTest();

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

function field(label: string): HTMLInputElement {
  const l = [...screen.container.querySelectorAll("label")].find((x) => x.textContent?.startsWith(label));
  return l!.querySelector("input")!;
}

function button(text: string): HTMLButtonElement {
  return [...screen.container.querySelectorAll("button")].find((b) => b.textContent?.trim().startsWith(text)) as HTMLButtonElement;
}

describe("sign-in dialog", () => {
  it.each([
    ["signin" as const, "ada@x.io", { email: "ada@x.io", grant: "password" }],
    ["signup" as const, "", { email: "you@example.com", grant: "password", action: "signup" }],
  ])("the side panel's body in %s mode", (mode, email, body) => {
    expect(JSON.parse(sidePanelBody(email, mode))).toEqual(body);
  });

  it("shows the validation message, never sends a bad form, and keeps the password out of the panel", async () => {
    const core = fakeCore({ cloud_status: () => ({ enabled: true }), auth_sign_in: () => ({ ok: false, message: "Invalid login credentials", user: null }) });
    const store = createStore(core.deps);
    setAuthOpen(store, true, "signin");
    screen.render(store, <SignInDialog />);
    await flush();
    expect(screen.container.textContent).toContain("Sign in to sync");
    type(field("Email"), "ada@example");
    type(field("Password"), "hunter22");
    await act(async () => button("Sign in").closest("form")!.requestSubmit());
    expect(screen.container.querySelector(".auth-error")?.textContent).toBe("Enter a valid email");
    expect(core.callsOf("auth_sign_in")).toEqual([]);
    expect(screen.container.querySelector(".auth-panel")?.textContent).not.toContain("hunter22");

    type(field("Email"), "ada@example.com");
    await act(async () => button("Sign in").closest("form")!.requestSubmit());
    await flush();
    expect(core.callsOf("auth_sign_in")).toEqual([{ email: "ada@example.com", password: "hunter22" }]);
    expect(screen.container.querySelector(".auth-error")?.textContent).toBe("Invalid login credentials");
  });

  it("with cloud off warns and disables the submit button", async () => {
    const store = createStore(fakeCore({ cloud_status: () => ({ enabled: false }) }).deps);
    setAuthOpen(store, true, "signup");
    screen.render(store, <SignInDialog />);
    await flush();
    expect(screen.container.querySelector(".auth-warning")?.textContent).toContain("ZEPHRA_BACKEND_ANON_KEY");
    expect(screen.container.querySelector<HTMLButtonElement>(".auth-submit")!.disabled).toBe(true);
    expect(field("Name").placeholder).toBe("Ada Lovelace");
  });

  it("a sign-up waiting for confirmation shows the information, not an error, in sign-in mode", async () => {
    const core = fakeCore({
      cloud_status: () => ({ enabled: true }),
      auth_sign_up: () => ({ ok: false, needsConfirm: true, message: "Check your email to confirm the account, then sign in", user: null }),
    });
    const store = createStore(core.deps);
    setAuthOpen(store, true, "signup");
    screen.render(store, <SignInDialog />);
    await flush();
    type(field("Email"), "ada@example.com");
    type(field("Password"), "secret1");
    type(field("Confirm password"), "secret1");
    await act(async () => button("Create account").closest("form")!.requestSubmit());
    await flush();
    expect(store.getState().authMode).toBe("signin");
    expect(screen.container.querySelector(".auth-info")?.textContent).toBe("Check your email to confirm the account, then sign in");
    expect(screen.container.querySelector(".auth-error")).toBeNull();
  });
});

describe("prompts", () => {
  it("the sign-out prompt names two dirty tabs and the variables", () => {
    const { store } = storeWithTabs(fakeCore(), [makeRequest(), makeRequest()]);
    store.setState((s) => ({ tabs: s.tabs.map((t) => ({ ...t, dirty: true })), variablesPanelDirty: true, signOutPromptOpen: true }));
    screen.render(store, <SignOutPrompt />);
    expect(screen.container.textContent).toContain(
      "You have unsaved changes in 2 request tabs and environment or variable edits. Save now or discard those changes before you sign out.",
    );
    act(() => button("Cancel").click());
    expect(store.getState().signOutPromptOpen).toBe(false);
  });

  it("the migration prompt's Keep local only clears the flag", () => {
    const store = createStore(fakeCore().deps);
    store.setState({ pendingMigration: true });
    screen.render(store, <MigrationPrompt />);
    expect(screen.container.textContent).toContain("Bring local data into your workspace?");
    act(() => button("Keep local only").click());
    expect(store.getState().pendingMigration).toBe(false);
  });

  it("the overlay shows while signing out", () => {
    const store = createStore(fakeCore().deps);
    store.setState({ signingOut: true });
    screen.render(store, <SigningOutOverlay />);
    expect(screen.container.textContent).toBe(
      "Signing out…Finishing sync and clearing your session. This usually takes a moment.",
    );
  });
});

describe("account menu", () => {
  it.each([
    ["a guest", null, "Account", ["Not signed in", "Local workspace"], ["Sign in", "Create account"]],
    [
      "a signed-in user",
      { id: "u", email: "ada@x.io", displayName: "Ada", avatarUrl: null },
      "Ada",
      ["Ada", "ada@x.io"],
      ["Sign out"],
    ],
    ["a user without e-mail", { id: "u", email: null, displayName: "Bo", avatarUrl: null }, "Bo", ["Bo", "Personal"], ["Sign out"]],
  ])("for %s", async (_label, user, tip, head, items) => {
    const { AccountMenu } = await import("./AccountMenu");
    const store = createStore(fakeCore().deps);
    store.setState({ user });
    screen.render(store, <AccountMenu />);
    const toggle = screen.container.querySelector("button")!;
    expect(toggle.getAttribute("aria-label")).toBe(tip);
    act(() => toggle.click());
    const headTexts = [...screen.container.querySelectorAll(".account-menu-head > *")].map((e) => e.textContent);
    expect(headTexts).toEqual(head);
    expect([...screen.container.querySelectorAll("[role=menuitem]")].map((e) => e.textContent)).toEqual(items);
  });

  it("Create account opens the dialog in sign-up mode", async () => {
    const { AccountMenu } = await import("./AccountMenu");
    const store = createStore(fakeCore().deps);
    screen.render(store, <AccountMenu />);
    act(() => screen.container.querySelector("button")!.click());
    act(() => button("Create account").click());
    expect(store.getState()).toMatchObject({ authOpen: true, authMode: "signup" });
  });
});
