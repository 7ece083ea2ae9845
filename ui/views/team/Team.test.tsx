import { act } from "react";
import { describe, expect, it } from "vitest";
import type { Workspace } from "../../state/records";
import { fakeCore, storeWith } from "../../state/test_utils";
import { rootPerTest } from "../test_render";
import { TeamDialog } from "./TeamDialog";
import { VaultDialog } from "./VaultDialog";
import { VariablesPanel } from "../variables/VariablesPanel";
import { WorkspaceSettingsDialog } from "./WorkspaceSettingsDialog";
import { WorkspaceMenu } from "../account/WorkspaceMenu";

const screen = rootPerTest();
const personal: Workspace = { id: "p", name: "Personal", isPersonal: true, createdBy: null, createdAt: "" };
const acme: Workspace = { id: "a", name: "Acme", isPersonal: false, createdBy: null, createdAt: "" };
const user = { id: "u1", displayName: "Ada", avatarUrl: null, email: "ada@example.com" };

async function flush() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

function buttons(): string[] {
  return [...screen.container.querySelectorAll("button")].map((b) => b.textContent?.trim() ?? "");
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const members = [
  { userId: "u0", role: "owner", displayName: "Olga", email: "olga@example.com", name: "Olga", line: "olga@example.com", initials: "OL", isSelf: false },
  { userId: "u1", role: "admin", displayName: "Ada", email: "ada@example.com", name: "Ada (you)", line: "ada@example.com", initials: "AD", isSelf: true },
  { userId: "u2", role: "viewer", displayName: null, email: "cy@example.com", name: "cy@example.com", line: "cy@example.com", initials: "CY", isSelf: false },
];

function teamCore() {
  return fakeCore({
    team_members: () => ({ members, error: null, fromFallback: false }),
    invite_list: () => ({
      invitations: [{ id: "i1", email: null, role: "member", createdAt: "", expiresAt: "", invitedByEmail: null, expiryLabel: "6d left" }],
      error: null,
    }),
  });
}

describe("team dialog", () => {
  it("owners and admins get Invite, Pending and Members; Remove only on rows they may change", async () => {
    const core = teamCore();
    const store = storeWith(core, { user, workspace: acme, role: "admin", workspaceMembersOpen: true });
    screen.render(store, <TeamDialog />);
    await flush();
    expect(screen.container.textContent).toContain("Team & invitations");
    expect(screen.container.textContent).toContain("Invite teammate");
    const tabs = [...screen.container.querySelectorAll('[role="tab"]')].map((t) => t.querySelector("span")?.textContent);
    expect(tabs).toEqual(["Invite", "Pending", "Members"]);
    act(() => (screen.container.querySelectorAll('[role="tab"]')[1] as HTMLButtonElement).click());
    expect(screen.container.textContent).toContain("Shareable link");
    expect(screen.container.textContent).toContain("6d left");
    act(() => (screen.container.querySelectorAll('[role="tab"]')[2] as HTMLButtonElement).click());
    const rows = [...screen.container.querySelectorAll(".team-row")];
    expect(rows.map((r) => r.querySelector("button")?.textContent ?? null)).toEqual([null, null, "Remove"]);
    // an admin may not change the owner's role nor their own
    expect(rows.map((r) => r.querySelector("select") !== null)).toEqual([false, false, true]);
    expect(core.callsOf("invite_list")).toEqual([{ workspaceId: "a" }]);
  });

  it("Escape closes the removal confirmation first, then the dialog", async () => {
    const store = storeWith(teamCore(), { user, workspace: acme, role: "owner", workspaceMembersOpen: true });
    screen.render(store, <TeamDialog />);
    await flush();
    act(() => (screen.container.querySelectorAll('[role="tab"]')[2] as HTMLButtonElement).click());
    act(() => [...screen.container.querySelectorAll("button")].find((b) => b.textContent === "Remove")!.click());
    expect(screen.container.textContent).toContain("Remove from workspace?");
    expect(screen.container.textContent).toContain(
      "cy@example.com will lose access to Acme. Their Zephra account is not deleted; they can be invited again later.",
    );
    const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    escape();
    expect(screen.container.textContent).not.toContain("Remove from workspace?");
    expect(store.getState().workspaceMembersOpen).toBe(true);
    escape();
    expect(store.getState().workspaceMembersOpen).toBe(false);
  });

  it("others see the members only and no invitations are asked for", async () => {
    const core = teamCore();
    const store = storeWith(core, { user, workspace: acme, role: "viewer", workspaceMembersOpen: true });
    screen.render(store, <TeamDialog />);
    await flush();
    expect([...screen.container.querySelectorAll('[role="tab"]')]).toHaveLength(1);
    expect(buttons()).not.toContain("Remove");
    expect(core.callsOf("invite_list")).toEqual([]);
  });
});

describe("workspace menu", () => {
  // The entries a role gets once the menu is open: the team's items live in the same menu as
  // the list of workspaces, so an owner can reach members and settings from the title bar.
  it.each([
    ["an owner of a shared workspace", acme, "owner", ["Manage members", "Shared secrets", "Workspace settings", "New shared workspace"]],
    ["an admin of a shared workspace", acme, "admin", ["Manage members", "Shared secrets", "Workspace settings", "New shared workspace"]],
    ["a viewer of a shared workspace", acme, "viewer", ["Shared secrets", "New shared workspace"]],
    ["the personal workspace", personal, "owner", ["New shared workspace"]],
  ] as const)("%s", (_, workspace, role, entries) => {
    const store = storeWith(fakeCore({}), { user, workspace, workspaces: [personal, acme], role });
    screen.render(store, <WorkspaceMenu />);
    act(() => (screen.container.querySelector(".workspace-menu-button") as HTMLButtonElement).click());
    const items = [...screen.container.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent?.trim());
    expect(items).toEqual(entries);
  });

  it("an entry opens its dialog and closes the menu", () => {
    const store = storeWith(fakeCore({}), { user, workspace: acme, workspaces: [personal, acme], role: "owner" });
    screen.render(store, <WorkspaceMenu />);
    act(() => (screen.container.querySelector(".workspace-menu-button") as HTMLButtonElement).click());
    act(() => [...screen.container.querySelectorAll("button")].find((b) => b.textContent === "Workspace settings")!.click());
    expect(store.getState().workspaceSettingsOpen).toBe(true);
    expect(screen.container.querySelector('[role="menu"]')).toBeNull();
  });
});

describe("workspace settings", () => {
  it("members read that they cannot change settings; the owner gets the danger zone", async () => {
    const store = storeWith(fakeCore({}), { user, workspace: acme, role: "member", workspaceSettingsOpen: true });
    screen.render(store, <WorkspaceSettingsDialog />);
    expect(screen.container.textContent).toContain("You can view this workspace but cannot change its settings.");
    expect(buttons()).not.toContain("Delete workspace…");
    act(() => store.setState({ role: "owner" }));
    expect(buttons()).toContain("Delete workspace…");
    const save = [...screen.container.querySelectorAll("button")].find((b) => b.textContent === "Save")!;
    expect(save.disabled).toBe(true); // the name has not changed
  });
});

describe("vault dialog", () => {
  const catalog = [
    { id: "s1", name: "API_KEY", updatedAt: "", canRead: true, canManage: true },
    { id: "s2", name: "OTHER", updatedAt: "", canRead: false, canManage: false },
  ];

  it("is never shown for the personal workspace", () => {
    const store = storeWith(fakeCore({}), { user, workspace: personal, workspaceSecretsOpen: true });
    screen.render(store, <VaultDialog />);
    expect(screen.container.textContent).toBe("");
  });

  it("lists the secrets, marks the unreadable ones and turns spaces in a new name into underscores", async () => {
    const core = fakeCore({
      vault_refresh: () => ({ catalog, valuesByName: { API_KEY: "v" }, deniedNames: ["OTHER"], variables: [], notice: null }),
      team_members: () => ({ members, error: null }),
      invite_list: () => ({ invitations: [], error: null }),
      vault_access: () => ({ entries: [], error: null }),
    });
    const store = storeWith(core, { user, workspace: acme, role: "owner", workspaceSecretsOpen: true });
    screen.render(store, <VaultDialog />);
    await flush();
    expect(screen.container.textContent).toContain("Encrypted vault · Acme");
    expect(screen.container.textContent).toContain("OTHER No access");
    expect(screen.container.textContent).toContain("{{API_KEY}}");
    // the value is not on screen before "Reveal"
    expect(screen.container.querySelector(".vault-value")).toBeNull();
    act(() => [...screen.container.querySelectorAll("button")].find((b) => b.textContent === "New")!.click());
    const name = screen.container.querySelector('input[placeholder="API_TOKEN"]') as HTMLInputElement;
    type(name, "API TOKEN");
    expect(name.value).toBe("API_TOKEN");
  });
});

describe("view-only note of the variables panel", () => {
  it.each([
    ["viewer", acme, true],
    ["member", acme, false],
    ["viewer", personal, false],
  ] as const)("a %s in %s", (role, workspace, shown) => {
    const store = storeWith(fakeCore({}), { user, workspace, role });
    screen.render(store, <VariablesPanel />);
    const text = screen.container.textContent?.replace(/\s+/g, " ") ?? "";
    expect(text.includes(
      "View-only — environment names are fixed. You can edit variable values to try requests here; they apply on this device only and are not saved for the team. Globals still sync to your account.",
    )).toBe(shown);
  });
});
