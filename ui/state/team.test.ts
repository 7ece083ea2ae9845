import { afterEach, describe, expect, it } from "vitest";
import type { Workspace } from "./records";
import {
  createSharedWorkspace,
  deleteSharedWorkspace,
  handleAppDeepLinks,
  inviteByEmail,
  listenInvitePastes,
  listenTeamEvents,
  markAppLoaded,
  onMembershipChange,
  onWorkspaceListChange,
  onWorkspaceMetaChange,
  queueWorkspaceInviteToken,
  handleLinks,
  renameSharedWorkspace,
  resetTeamRuntimeForTests,
} from "./team";
import { fakeCore, type Handler, snapshot, storeWith } from "./test_utils";


const ws = (id: string, name: string, isPersonal = false): Workspace => ({ id, name, isPersonal, createdBy: null, createdAt: "" });
const personal = ws("p", "Personal", true);
const acme = ws("a", "Acme");
const user = { id: "u1", displayName: "Ada", avatarUrl: null, email: "ada@example.com" };

// What switching needs from the core, plus the team's own commands.
function core(handlers: Record<string, Handler> = {}) {
  return fakeCore({
    save_workspace: () => null,
    load_snapshot: () => snapshot(),
    vault_refresh: () => ({ catalog: [], valuesByName: {}, deniedNames: [], variables: [], notice: null }),
    ...handlers,
  });
}

afterEach(() => resetTeamRuntimeForTests());

// The role table itself is tested in roles.test.ts against the cases the core runs too; the
// choice of a workspace is the core's (workspace_list).

describe("shared workspaces", () => {
  it("creating checks the name and the user, then loads the list and lands on the new one", async () => {
    const c = core({
      team_create_workspace: () => ({ id: "new", error: null }),
      // the core's list and choice; a role in capitals still reads as the role
      workspaces_load: () => ({
        workspaces: [personal, acme, ws("new", "Zeta")],
        roles: { p: "owner", a: "member", new: "OWNER" },
        chosenId: "new",
        notices: [],
      }),
    });
    const store = storeWith(c, { user: null });
    expect(await createSharedWorkspace(store, "  ")).toBe(false);
    expect(store.getState().toasts.at(-1)?.message).toBe("Enter a workspace name.");
    expect(await createSharedWorkspace(store, "Zeta")).toBe(false);
    expect(store.getState().toasts.at(-1)?.message).toBe("Sign in to create a shared workspace.");
    expect(c.callsOf("team_create_workspace")).toEqual([]);

    store.setState({ user, workspace: acme, workspaces: [personal, acme], role: "member" });
    expect(await createSharedWorkspace(store, "  Zeta ")).toBe(true);
    expect(c.callsOf("team_create_workspace")).toEqual([{ name: "Zeta" }]);
    expect(c.callsOf("workspaces_load")).toEqual([{ preferredId: "new", storedId: null, current: acme }]);
    expect(store.getState().workspace?.id).toBe("new");
    expect(store.getState().role).toBe("owner");
    expect(store.getState().toasts.at(-1)?.message).toBe("Created “Zeta”.");
  });

  it("a refused creation shows the backend's text or the fallback", async () => {
    const store = storeWith(core({ team_create_workspace: () => ({ id: null, error: null }) }), { user });
    await createSharedWorkspace(store, "X");
    expect(store.getState().toasts.at(-1)).toMatchObject({ kind: "danger", message: "Could not create workspace.", durationMs: 8000 });
  });

  it("renaming is for owners and admins; an unchanged name only closes the dialog", async () => {
    const c = core({ team_rename_workspace: () => ({ error: null }) });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "member", workspaceSettingsOpen: true });
    await renameSharedWorkspace(store, "Acme 2");
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: "Can't rename workspace", message: "Only owners and admins can rename a shared workspace." });
    store.setState({ role: "admin" });
    await renameSharedWorkspace(store, " Acme ");
    expect(c.callsOf("team_rename_workspace")).toEqual([]);
    expect(store.getState().workspaceSettingsOpen).toBe(false);
    store.setState({ workspaceSettingsOpen: true });
    await renameSharedWorkspace(store, "Acme 2");
    expect(c.callsOf("team_rename_workspace")).toEqual([{ workspaceId: "a", name: "Acme 2" }]);
    expect(store.getState().workspace?.name).toBe("Acme 2");
    expect(store.getState().workspaces[1].name).toBe("Acme 2");
    expect(store.getState().toasts.at(-1)).toMatchObject({
      title: "Workspace updated",
      message: "This workspace is now “Acme 2”. Everyone on the team will see the new name.",
    });
  });

  it("deleting is for the owner; a failure restarts sync, success lands on Personal", async () => {
    let fail = true;
    const c = core({
      sync_stop_workspace: () => null,
      sync_start_workspace: () => null,
      delete_workspace: () => null,
      team_delete_workspace: () => ({ error: fail ? "not allowed: nope" : null }),
      workspaces_load: () => ({ workspaces: [personal], roles: { p: "owner" }, chosenId: "p", notices: [] }),
    });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "admin" });
    await deleteSharedWorkspace(store);
    expect(store.getState().toasts.at(-1)?.message).toBe("Only the workspace owner can delete it.");
    store.setState({ role: "owner", workspaceSettingsOpen: true });
    await deleteSharedWorkspace(store);
    expect(c.callsOf("sync_start_workspace")).toHaveLength(1);
    expect(store.getState().toasts.at(-1)).toMatchObject({ message: "not allowed: nope", durationMs: 10000 });
    fail = false;
    await deleteSharedWorkspace(store);
    expect(store.getState().workspace?.id).toBe("p");
    expect(store.getState().workspaceSettingsOpen).toBe(false);
    expect(store.getState().toasts.at(-1)?.message).toBe(
      "“Acme” was removed for everyone. You’re now on “Personal” — switch workspaces anytime from the title bar.",
    );
  });
});

describe("changes made by others", () => {
  it("a removal from the current workspace lands on Personal with a notice", async () => {
    const c = core({ team_workspaces: () => ({ workspaces: [personal], roles: { p: "owner" }, error: null }) });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "member" });
    await onWorkspaceListChange(store);
    expect(store.getState().workspace?.id).toBe("p");
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: "Removed from workspace", message: "You no longer have access to “Acme”." });
  });

  it.each([
    [[ws("n", "New")], "New workspace", "You were added to “New”. Use the workspace menu in the title bar to switch."],
    [[ws("n", "New"), ws("m", "More")], "New workspaces", "You were added to 2 shared workspaces. Use the workspace menu to switch."],
  ])("new shared workspaces are announced", async (added, title, message) => {
    const c = core({ team_workspaces: () => ({ workspaces: [personal, acme, ...added], roles: {}, error: null }) });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "member" });
    await onWorkspaceListChange(store);
    expect(store.getState().workspaces).toHaveLength(2 + added.length);
    expect(store.getState().toasts.at(-1)).toMatchObject({ title, message });
  });

  it("a role change reaching the list hook before the membership hook is announced once and handed to the sync", async () => {
    const c = core({
      team_workspaces: () => ({ workspaces: [personal, acme], roles: { p: "owner", a: "viewer" }, error: null }),
      team_own_role: () => ({ role: "viewer", error: null }),
      sync_start_workspace: () => null,
    });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "member" });
    await onWorkspaceListChange(store);
    await onMembershipChange(store);
    expect(store.getState().role).toBe("viewer");
    expect(
      store
        .getState()
        .toasts.filter((t) => t.title === "Role updated")
        .map((t) => t.message),
    ).toEqual(["Your role in “Acme” is now viewer."]);
    // the push rules drop a viewer's queued edits only when the core knows the role
    expect(c.callsOf("sync_start_workspace")).toEqual([{ workspaceId: "a", role: "viewer", workspaceIds: ["p", "a"] }]);
  });

  it("an unchanged role in a refreshed list says nothing and leaves the sync alone", async () => {
    const c = core({
      team_workspaces: () => ({ workspaces: [personal, acme], roles: { p: "owner", a: "member" }, error: null }),
      sync_start_workspace: () => null,
    });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "member" });
    await onWorkspaceListChange(store);
    expect(store.getState().toasts).toEqual([]);
    expect(c.callsOf("sync_start_workspace")).toEqual([]);
  });

  it("a changed own role is set and announced; a missing membership is a removal", async () => {
    let role: string | null = "viewer";
    const c = core({
      team_own_role: () => ({ role, error: null }),
    });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "member" });
    await onMembershipChange(store);
    expect(store.getState().role).toBe("viewer");
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: "Role updated", message: "Your role in “Acme” is now viewer." });
    expect(store.getState().teamDirectoryRevision).toBe(1);
    role = null;
    await onMembershipChange(store);
    expect(store.getState().workspace?.id).toBe("p");
    expect(store.getState().toasts.at(-1)?.title).toBe("Removed from workspace");
  });

  it("a renamed current workspace is announced; other rows and unknown ids are handled quietly", async () => {
    const c = core({ team_workspaces: () => ({ workspaces: [personal, acme], roles: {}, error: null }) });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "member" });
    await onWorkspaceMetaChange(store, "UPDATE", { id: "a", name: null });
    expect(store.getState().toasts).toHaveLength(0);
    await onWorkspaceMetaChange(store, "UPDATE", { id: "a", name: "Acme Inc" });
    expect(store.getState().workspace?.name).toBe("Acme Inc");
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: "Workspace renamed", message: "This workspace is now “Acme Inc”." });
    await onWorkspaceMetaChange(store, "UPDATE", { id: "other", name: "Other" });
    expect(c.callsOf("team_workspaces")).toHaveLength(1);
  });
});

describe("invitations", () => {
  it("by e-mail: the own address and a listed member are caught before the core is asked", async () => {
    const c = core({ invite_by_email: () => ({ error: null, link: "http://x/functions/v1/invite-open?token=t", notice: { tone: "success", title: "Invitation sent", message: "m", durationMs: 14000 }, noticeIfNotCopied: { tone: "info", title: "Invitation created", message: "Copy the invite link from Pending invitations (Copy link).", durationMs: 10000 }, emailFailedNotice: null }) });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "owner" });
    const members = [{ userId: "u2", role: "member" as const, displayName: null, email: "Ben@example.com", name: "", line: "", initials: "", isSelf: false }];
    await inviteByEmail(store, " ADA@example.com ", "member", members);
    expect(store.getState().toasts.at(-1)?.title).toBe("That’s your email");
    await inviteByEmail(store, "ben@example.com", "member", members);
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: "Already on the team", message: "ben@example.com is already a member of “Acme”." });
    expect(c.callsOf("invite_by_email")).toEqual([]);
    await inviteByEmail(store, "cy@example.com", "viewer", members);
    expect(c.callsOf("invite_by_email")).toEqual([{ workspaceId: "a", workspaceName: "Acme", email: "cy@example.com", role: "viewer" }]);
    // jsdom has no clipboard: the notice says where to copy the link from
    expect(store.getState().toasts.at(-1)?.title).toBe("Invitation created");
  });

  it("a token opened before loading waits, then joins once a user is signed in", async () => {
    let pending: string | null = null;
    const c = core({
      invite_queue_token: (args) => {
        pending = String(args.token);
        return { queued: true };
      },
      invite_process_pending: () => (pending ? { state: "joined", workspaceId: "a", workspaceName: "Acme", notice: { tone: "success", title: "You're in", message: "Welcome to “Acme”.", durationMs: 8000 } } : { state: "none" }),
      workspaces_load: (args) => ({
        workspaces: [personal, acme],
        roles: { a: "member" },
        chosenId: args.preferredId,
        notices: [],
      }),
    });
    const store = storeWith(c, { user, workspace: personal, workspaces: [personal], role: "owner" });
    await queueWorkspaceInviteToken(store, "  tok  ");
    expect(c.callsOf("invite_queue_token")).toEqual([{ token: "tok" }]);
    expect(c.callsOf("invite_process_pending")).toEqual([]);
    await markAppLoaded(store);
    expect(store.getState().workspace?.id).toBe("a");
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: "You're in", message: "Welcome to “Acme”." });
  });

  it("signed out, a token opens the sign-in dialog with a notice", async () => {
    const c = core({ invite_queue_token: () => ({ queued: true }), invite_process_pending: () => ({ state: "none" }) });
    const store = storeWith(c, { user: null });
    await markAppLoaded(store);
    await queueWorkspaceInviteToken(store, "tok");
    expect(store.getState().authOpen).toBe(true);
    expect(store.getState().toasts.at(-1)).toMatchObject({ title: "Workspace invitation", message: "Sign in with the invited email to join the team workspace." });
  });

  it("deep links: invitation tokens first, OAuth codes otherwise, other URLs ignored", async () => {
    const c = core({
      invite_token_from_url: (args) => ({ token: String(args.url).includes("invite") ? "tok" : null }),
    });
    const store = storeWith(c);
    const tokens: string[] = [];
    const codes: string[] = [];
    await handleAppDeepLinks(store, ["orvane-api://invite?token=tok", "orvane-api://auth/callback?code=c1", "https://example.com/", "not a url"], {
      onInviteToken: (t) => void tokens.push(t),
      onOAuthCode: (code) => void codes.push(code),
    });
    expect(tokens).toEqual(["tok"]);
    expect(codes).toEqual(["c1"]);
  });
});

describe("the window comes to the front before a deep link is handled", () => {
  const WINDOW = ["plugin:window|show", "plugin:window|unminimize", "plugin:window|set_focus"];
  it.each([
    ["an invitation link", "orvane-api://invite?token=tok", "invite_queue_token"],
    ["a sign-in callback", "orvane-api://auth/callback?code=c1", "auth_oauth_complete"],
  ])("%s: show, un-minimise, focus, then the link's own work", async (_, link, work) => {
    const c = core({
      invite_token_from_url: (args) => ({ token: String(args.url).includes("invite") ? "tok" : null }),
      invite_queue_token: () => ({ queued: true }),
      auth_oauth_complete: () => ({ ok: false, message: "Sign-in failed" }),
      "plugin:window|show": () => null,
      "plugin:window|unminimize": () => null,
      "plugin:window|set_focus": () => null,
    });
    const store = storeWith(c, { user: null });
    await handleLinks(store, [link]);
    const order = c.calls.map((call) => call.command).filter((name) => WINDOW.includes(name) || name === work);
    if (work === "invite_queue_token") expect(order).toEqual([work, ...WINDOW]);
    else expect(order).toEqual([...WINDOW, work]);
  });

  it("a host without windows (a browser tab) refuses the window commands; the link is still handled", async () => {
    const c = core({
      invite_token_from_url: () => ({ token: "tok" }),
      invite_queue_token: () => ({ queued: true }),
      invite_process_pending: () => ({ state: "none" }),
    });
    const store = storeWith(c, { user, workspace: personal, workspaces: [personal], role: "owner" });
    await markAppLoaded(store);
    await handleLinks(store, ["orvane-api://invite?token=tok"]);
    expect(c.callsOf("plugin:window|set_focus")).toEqual([{}]);
    expect(c.callsOf("invite_process_pending").length).toBe(2);
  });
});

describe("pasted invitation links", () => {
  it("a link pasted outside a text field is queued; pastes into fields and other text are left alone", async () => {
    const c = core({
      invite_token_from_url: (args) => ({ token: String(args.url).includes("invite-open?token=") ? "tok" : null }),
      invite_queue_token: () => ({ queued: true }),
    });
    const store = storeWith(c, { user: null });
    const page = document.createElement("div");
    const field = document.createElement("input");
    page.append(field);
    listenInvitePastes(store, page as unknown as Document);
    const paste = (text: string, on: HTMLElement) => {
      const event = new Event("paste", { bubbles: true });
      Object.defineProperty(event, "clipboardData", { value: { getData: () => text } });
      on.dispatchEvent(event);
    };
    paste("http://127.0.0.1:1/functions/v1/invite-open?token=field", field);
    paste("plain words", page);
    paste("see http://127.0.0.1:1/functions/v1/invite-open?token=tok", page);
    await new Promise((r) => setTimeout(r, 0));
    expect(c.callsOf("invite_token_from_url")).toEqual([{ url: "see http://127.0.0.1:1/functions/v1/invite-open?token=tok" }]);
    expect(c.callsOf("invite_queue_token")).toEqual([{ token: "tok" }]);
  });
});

describe("the sync engine's team events", () => {
  it("each kind runs its hook, in arrival order", async () => {
    const handlers = new Map<string, (payload: unknown) => void>();
    const c = core({
      team_own_role: () => ({ role: "admin", error: null }),
      team_workspaces: () => ({ workspaces: [personal, acme], roles: {}, error: null }),
    });
    const store = storeWith(c, { user, workspace: acme, workspaces: [personal, acme], role: "member" });
    listenTeamEvents(store, (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    });
    const emit = handlers.get("sync-workspace-event")!;
    emit({ kind: "membership" });
    emit({ kind: "invitations" });
    emit({ kind: "secrets" });
    emit({ kind: "workspaceMeta", event: "UPDATE", row: { id: "a", name: "Acme 2" } });
    emit({ kind: "unknown" });
    await new Promise((r) => setTimeout(r, 20));
    expect(store.getState().role).toBe("admin");
    expect(store.getState().teamDirectoryRevision).toBe(2);
    expect(store.getState().workspaceSecretsRevision).toBe(1);
    expect(c.callsOf("vault_refresh")).toHaveLength(1);
    expect(store.getState().workspace?.name).toBe("Acme 2");
    expect(store.getState().toasts.map((t) => t.title)).toEqual(["Role updated", "Workspace renamed"]);
  });
});
