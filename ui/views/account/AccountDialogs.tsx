// The account's screens: the sign-in dialog with its request side panel, the migration prompt,
// the sign-out prompt and the overlay shown while signing out.
import { useContext, useEffect, useState, type KeyboardEvent } from "react";
import { cancelSignOutPrompt, discardAndSignOut, saveAndSignOut } from "../../state/account";
import {
  migrateAnonymous,
  setAuthOpen,
  signInWithEmail,
  signOutPromptText,
  signUpWithEmail,
  skipMigrate,
  validateAuthForm,
} from "../../state/cloud_account";
import { AppContext, useAppState } from "../../state/use_store";
import type { Store } from "../../state/store";
import { Modal } from "../frame/Modal";
import { currentOs } from "../frame/platform";
import "./AccountDialogs.css";

const EXAMPLE_EMAIL = "you@example.com";

function useStoreHandle(): Store {
  const app = useContext(AppContext);
  if (!app) throw new Error("no store");
  return app.store;
}

// The request body the side panel shows: never the password.
export function sidePanelBody(email: string, mode: "signin" | "signup"): string {
  const body: Record<string, string> = { email: email.trim() || EXAMPLE_EMAIL, grant: "password" };
  if (mode === "signup") body.action = "signup";
  return JSON.stringify(body, null, 2);
}

export function SignInDialog() {
  const store = useStoreHandle();
  const open = useAppState((s) => s.authOpen);
  const mode = useAppState((s) => s.authMode);
  const [enabled, setEnabled] = useState(true);
  const [name, setName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [showConfirm, setShowConfirm] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    store.deps
      .invoke<{ enabled: boolean }>("cloud_status")
      .then((s) => setEnabled(Boolean(s.enabled)))
      .catch(() => setEnabled(false));
  }, [store]);
  // Opening the dialog or switching mode clears the messages, both passwords and the toggles.
  useEffect(() => {
    setPassword("");
    setConfirm("");
    setShowPassword(false);
    setShowConfirm(false);
    setError(null);
    if (!info) setInfo(null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, mode]);

  if (!open) return null;
  const signup = mode === "signup";
  const switchMode = (next: "signin" | "signup") => {
    setInfo(null);
    setAuthOpen(store, true, next);
  };
  const submit = async () => {
    if (!enabled || busy) return;
    const problem = validateAuthForm({ email, password, confirm, mode });
    setInfo(null);
    if (problem) {
      setError(problem);
      return;
    }
    setError(null);
    setBusy(true);
    try {
      if (signup) {
        const r = await signUpWithEmail(store, email, password, name);
        if (r.needsConfirm) setInfo(r.message ?? null);
        else if (!r.ok) setError(r.message ?? "Sign-in failed");
      } else {
        const r = await signInWithEmail(store, email, password);
        if (!r.ok) setError(r.message ?? "Sign-in failed");
      }
    } finally {
      setBusy(false);
    }
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && (event.metaKey || event.ctrlKey)) {
      event.preventDefault();
      void submit();
    }
  };
  const body = sidePanelBody(email, mode);
  const hint = currentOs() === "mac" ? "⌘↵" : "Ctrl+↵";
  return (
    <Modal title={signup ? "Create your workspace" : "Sign in to sync"} onCancel={() => setAuthOpen(store, false)} className="auth-dialog">
      <div className="auth-layout" onKeyDown={onKeyDown}>
        <form
          className="auth-form"
          onSubmit={(e) => {
            e.preventDefault();
            void submit();
          }}
        >
          <div className="auth-mark">Zephra</div>
          <p className="auth-lead">Collections stay on this machine either way. An account backs them up and unlocks shared workspaces.</p>
          <div className="auth-switch" role="tablist">
            <button type="button" role="tab" aria-selected={!signup} onClick={() => switchMode("signin")}>
              Sign in
            </button>
            <button type="button" role="tab" aria-selected={signup} onClick={() => switchMode("signup")}>
              Create account
            </button>
          </div>
          {!enabled && (
            <div className="auth-warning" role="alert">
              Cloud sign-in needs ZEPHRA_BACKEND_URL and ZEPHRA_BACKEND_ANON_KEY set for this build. Guest mode still works.
            </div>
          )}
          {signup && (
            <label>
              Name
              <input value={name} placeholder="Ada Lovelace" onChange={(e) => setName(e.target.value)} />
            </label>
          )}
          <label>
            Email
            <input autoFocus type="email" value={email} placeholder={EXAMPLE_EMAIL} onChange={(e) => setEmail(e.target.value)} />
          </label>
          <label>
            Password
            <span className="auth-secret">
              <input type={showPassword ? "text" : "password"} value={password} onChange={(e) => setPassword(e.target.value)} />
              <button type="button" onClick={() => setShowPassword(!showPassword)}>
                {showPassword ? "Hide password" : "Show password"}
              </button>
            </span>
          </label>
          {signup && (
            <label>
              Confirm password
              <span className="auth-secret">
                <input type={showConfirm ? "text" : "password"} value={confirm} onChange={(e) => setConfirm(e.target.value)} />
                <button type="button" onClick={() => setShowConfirm(!showConfirm)}>
                  {showConfirm ? "Hide confirm password" : "Show confirm password"}
                </button>
              </span>
            </label>
          )}
          {error && (
            <div className="auth-error" role="alert">
              {error}
            </div>
          )}
          {info && (
            <div className="auth-info" role="status">
              {info}
            </div>
          )}
          <button type="submit" className="auth-submit" disabled={!enabled || busy}>
            {signup ? "Create account" : "Sign in"} <kbd>{hint}</kbd>
          </button>
          <p className="auth-footer">
            {signup ? (
              <>
                Already have an account?{" "}
                <u role="button" onClick={() => switchMode("signin")}>
                  Sign in
                </u>
              </>
            ) : (
              <>
                New here?{" "}
                <u role="button" onClick={() => switchMode("signup")}>
                  Create an account
                </u>
                . You can keep working as Guest.
              </>
            )}
          </p>
        </form>
        <aside className="auth-panel" aria-hidden="true">
          <div>
            session handshake · {busy ? "exchanging credentials" : "awaiting credentials"}
          </div>
          <div>
            <b>POST</b> <code>/auth/v1/token</code>
          </div>
          <div className="auth-panel-box">
            <div>
              Request body <span>application/json</span>
            </div>
            <pre>{body}</pre>
          </div>
          <div>
            {busy ? "pending" : "idle"} · 0 ms · {new TextEncoder().encode(body).length} B
          </div>
        </aside>
      </div>
    </Modal>
  );
}

export function MigrationPrompt() {
  const store = useStoreHandle();
  const pending = useAppState((s) => s.pendingMigration);
  if (!pending) return null;
  return (
    <Modal
      title="Bring local data into your workspace?"
      onCancel={() => void skipMigrate(store)}
      footer={
        <>
          <button type="button" onClick={() => void skipMigrate(store)}>
            Keep local only
          </button>
          <button type="button" className="primary" onClick={() => void migrateAnonymous(store)}>
            Migrate
          </button>
        </>
      }
    >
      You have collections saved while signed out. Move them into your personal workspace so they can sync across devices. This is
      not done silently.
    </Modal>
  );
}

export function SignOutPrompt() {
  const store = useStoreHandle();
  const open = useAppState((s) => s.signOutPromptOpen);
  const tabs = useAppState((s) => s.tabs);
  const variablesDirty = useAppState((s) => s.variablesPanelDirty);
  const [saving, setSaving] = useState(false);
  if (!open) return null;
  const dirty = tabs.filter((t) => t.dirty).length;
  return (
    <Modal
      title="Save before signing out?"
      busy={saving}
      onCancel={() => cancelSignOutPrompt(store)}
      footer={
        <>
          <button type="button" onClick={() => void discardAndSignOut(store)}>
            Don't save
          </button>
          <button type="button" onClick={() => cancelSignOutPrompt(store)}>
            Cancel
          </button>
          <button
            type="button"
            className="primary"
            disabled={saving}
            onClick={() => {
              setSaving(true);
              void saveAndSignOut(store).finally(() => setSaving(false));
            }}
          >
            {saving ? "Saving…" : "Save and sign out"}
          </button>
        </>
      }
    >
      {signOutPromptText(dirty, variablesDirty)}
    </Modal>
  );
}

export function SigningOutOverlay() {
  const signingOut = useAppState((s) => s.signingOut);
  if (!signingOut) return null;
  return (
    <div className="signing-out-overlay" role="status">
      <strong>Signing out…</strong>
      <p>Finishing sync and clearing your session. This usually takes a moment.</p>
    </div>
  );
}
