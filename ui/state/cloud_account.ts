// Signing in and out of the team backend from the UI's side. The session itself (tokens, the
// keychain, refresh, the installation's registration) lives in the core's cloud client; the
// store only hears the profile and decides what to show.
import type { AuthMode } from "./app_state";
import type { User } from "./records";
import type { Store } from "./store";
import { toast } from "./toasts";

export const NOT_CONFIGURED = "Cloud sign-in is not configured on this build";
export const CONFIRM_MESSAGE = "Check your email to confirm the account, then sign in";
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export interface AuthForm {
  email: string;
  password: string;
  confirm?: string;
  mode: AuthMode;
}

// The first problem of the form, checked before any request; null when it may be sent.
export function validateAuthForm(form: AuthForm): string | null {
  const email = form.email.trim();
  if (!email) return "Email is required";
  if (!EMAIL_PATTERN.test(email)) return "Enter a valid email";
  if (form.password.length < 6) return "Password must be at least 6 characters";
  if (form.mode === "signup" && form.confirm !== form.password) return "Passwords do not match";
  return null;
}

export function setAuthOpen(store: Store, open: boolean, mode?: AuthMode): void {
  if (!open) {
    store.setState({ authOpen: false, authMode: "signin" });
    return;
  }
  store.setState((s) => ({ authOpen: true, authMode: mode ?? s.authMode }));
}

interface CoreAnswer {
  ok: boolean;
  needsConfirm?: boolean;
  message?: string;
  persistFailed?: boolean;
  user: User | null;
  pendingMigration?: boolean;
}

function workspaceName(store: Store): string {
  return store.getState().workspace?.name || "Personal";
}

export function signInGreeting(workspace: string): { title: string; message: string } {
  return {
    title: "Signed in",
    message: `You're on “${workspace}”. Switch personal and team workspaces from the title bar.`,
  };
}

export function signUpGreeting(displayName: string | undefined, workspace: string): { title: string; message: string } {
  const first = (displayName ?? "").trim().split(/\s+/)[0];
  return {
    title: "Account created",
    message: first
      ? `Welcome, ${first}. You're on “${workspace}” — collections sync while you're signed in.`
      : `Welcome. You're on “${workspace}” — collections sync while you're signed in.`,
  };
}

// After the core adopted a session: the profile, the migration flag, the keychain warning.
function adopted(store: Store, answer: CoreAnswer): void {
  if (answer.persistFailed) {
    toast(store, {
      kind: "danger",
      title: "Could not save sign-in",
      message: "This device could not store your session securely. You may need to sign in again after restart.",
      durationMs: 10000,
    });
  }
  store.setState({ user: answer.user, pendingMigration: Boolean(answer.pendingMigration) });
}

// Unless the migration prompt is up, a new session opens a workspace before the greeting names it.
async function openWorkspaces(store: Store, answer: CoreAnswer): Promise<void> {
  if (answer.pendingMigration || !loadWorkspacesAndSwitch) return;
  try {
    await loadWorkspacesAndSwitch(store);
  } catch (error) {
    console.error("zephra: loading workspaces failed:", error);
  }
}

function errorText(error: unknown, fallback: string): string {
  if (typeof error === "string" && error) return error;
  if (error instanceof Error && error.message) return error.message;
  return fallback;
}

export async function signInWithEmail(store: Store, email: string, password: string): Promise<{ ok: boolean; message?: string }> {
  try {
    const answer = await store.deps.invoke<CoreAnswer>("auth_sign_in", { email: email.trim(), password });
    if (!answer.ok) return { ok: false, message: answer.message || "Sign-in failed" };
    adopted(store, answer);
    setAuthOpen(store, false);
    await openWorkspaces(store, answer);
    toast(store, { kind: "successBanner", ...signInGreeting(workspaceName(store)), durationMs: 8000 });
    return { ok: true };
  } catch (error) {
    return { ok: false, message: errorText(error, "Sign-in failed") };
  }
}

export async function signUpWithEmail(
  store: Store,
  email: string,
  password: string,
  name: string,
): Promise<{ ok: boolean; needsConfirm?: boolean; message?: string }> {
  try {
    const args: Record<string, unknown> = { email: email.trim(), password };
    if (name.trim()) args.name = name.trim();
    const answer = await store.deps.invoke<CoreAnswer>("auth_sign_up", args);
    if (answer.needsConfirm) {
      toast(store, {
        kind: "infoBanner",
        title: "Confirm your email",
        message: `We sent a confirmation link to ${email.trim()}. Open it, then sign in to sync your workspace.`,
        durationMs: 12000,
      });
      store.setState({ authMode: "signin" });
      return { ok: false, needsConfirm: true, message: CONFIRM_MESSAGE };
    }
    if (!answer.ok) return { ok: false, message: answer.message || "Sign-up failed" };
    adopted(store, answer);
    setAuthOpen(store, false);
    await openWorkspaces(store, answer);
    toast(store, { kind: "successBanner", ...signUpGreeting(answer.user?.displayName, workspaceName(store)), durationMs: 8000 });
    return { ok: true };
  } catch (error) {
    return { ok: false, message: errorText(error, "Sign-in failed") };
  }
}

// Starts an OAuth sign-in in the system browser; the deep link back finishes it.
export async function signIn(store: Store, provider: string, openUrl: (url: string) => Promise<void>): Promise<void> {
  const enabled = await store.deps
    .invoke<{ enabled: boolean }>("cloud_status")
    .then((s) => s.enabled)
    .catch(() => false);
  if (!enabled) {
    toast(store, {
      kind: "info",
      message: "Set ZEPHRA_BACKEND_URL and ZEPHRA_BACKEND_ANON_KEY to enable Google/GitHub sign-in.",
    });
    return;
  }
  try {
    const { url } = await store.deps.invoke<{ url: string }>("auth_oauth_start", { provider });
    await openUrl(url);
  } catch (error) {
    toast(store, { kind: "danger", message: errorText(error, "OAuth start failed") });
  }
}

export async function completeOAuth(store: Store, code: string): Promise<boolean> {
  try {
    const answer = await store.deps.invoke<CoreAnswer>("auth_oauth_complete", { code });
    if (!answer.ok) {
      toast(store, { kind: "danger", message: answer.message || "Sign-in failed" });
      return false;
    }
    adopted(store, answer);
    setAuthOpen(store, false);
    await openWorkspaces(store, answer);
    toast(store, { kind: "successBanner", ...signInGreeting(workspaceName(store)), durationMs: 8000 });
    return true;
  } catch (error) {
    toast(store, { kind: "danger", message: errorText(error, "Sign-in failed") });
    return false;
  }
}

// The OAuth code of a deep link that is not an invitation link, or null.
export function oauthCodeOf(link: string): string | null {
  if (link.includes("invite")) return null;
  const query = link.indexOf("?");
  if (query < 0) return null;
  const code = new URLSearchParams(link.slice(query + 1).split("#")[0]).get("code");
  return code ? code : null;
}

// Start-up: the core restores the stored session (never prompting for migration) and
// registers the installation. Failures are the core's to log; the UI stays in guest mode.
export async function restoreAccount(store: Store, client: { inDesktop: boolean; userAgent: string; platform: string; appVersion: string | null }): Promise<void> {
  try {
    const answer = await store.deps.invoke<{ user: User | null; persistFailed?: boolean }>("auth_restore", client);
    if (answer.user) adopted(store, { ok: true, user: answer.user, persistFailed: answer.persistFailed, pendingMigration: false });
  } catch {
    // guest mode for this run
  }
}

// The sign-out prompt's sentence for what would be lost.
export function signOutPromptText(dirtyTabs: number, variablesDirty: boolean): string {
  const parts: string[] = [];
  if (dirtyTabs > 0) parts.push(dirtyTabs === 1 ? "1 request tab" : `${dirtyTabs} request tabs`);
  if (variablesDirty) parts.push("environment or variable edits");
  let sentence = "You have unsaved changes.";
  if (parts.length > 0) {
    const joined = parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
    sentence = `You have unsaved changes in ${joined}.`;
  }
  return `${sentence} Save now or discard those changes before you sign out.`;
}

// Loading the user's workspaces and switching to one belongs to the workspace sync; it plugs
// itself in here. Until it does, "Migrate" can only close the prompt.
type WorkspaceLoader = (store: Store) => Promise<void>;
let loadWorkspacesAndSwitch: WorkspaceLoader | null = null;
export function setWorkspaceLoader(loader: WorkspaceLoader | null): void {
  loadWorkspacesAndSwitch = loader;
}

export async function migrateAnonymous(store: Store): Promise<void> {
  if (loadWorkspacesAndSwitch) await loadWorkspacesAndSwitch(store);
  store.setState({ pendingMigration: false });
}

export function skipMigrate(store: Store): void {
  store.setState({ pendingMigration: false });
}

// Links the program was opened with: each one that is not an invitation and carries a `code`
// finishes an OAuth sign-in (the host brings the window forward when it hands links over).
export async function handleAuthLinks(store: Store, links: unknown): Promise<void> {
  if (!Array.isArray(links)) return;
  for (const link of links) {
    if (typeof link !== "string") continue;
    const code = oauthCodeOf(link);
    if (code) await completeOAuth(store, code);
  }
}

// The core reports every change of the signed-in user (a refused refresh ends the session).
export function applyAuthEvent(store: Store, payload: unknown): void {
  if (typeof payload !== "object" || payload === null || !("user" in payload)) return;
  const user = (payload as { user: User | null }).user;
  store.setState({ user: user ?? null });
}
