// The title bar's account button and its menu.
import { useContext, useState } from "react";
import { requestSignOut } from "../../state/account";
import { setAuthOpen } from "../../state/cloud_account";
import { AppContext, useAppState } from "../../state/use_store";
import "./AccountDialogs.css";

export function AccountMenu() {
  const app = useContext(AppContext);
  const user = useAppState((s) => s.user);
  const workspace = useAppState((s) => s.workspace);
  const signingOut = useAppState((s) => s.signingOut);
  const [open, setOpen] = useState(false);
  if (!app) return null;
  const store = app.store;
  const tip = user?.displayName || "Account";
  return (
    <div className="account-menu">
      <button type="button" className="title-icon-button" aria-label={tip} title={tip} onClick={() => setOpen(!open)}>
        {user?.avatarUrl ? (
          <img src={user.avatarUrl} alt="" width={18} height={18} />
        ) : (
          <svg viewBox="0 0 16 16" aria-hidden="true">
            <circle cx="8" cy="5.5" r="2.5" />
            <path d="M3 14c0-2.8 2.2-4.5 5-4.5s5 1.7 5 4.5" />
          </svg>
        )}
      </button>
      {open && (
        <div className="account-menu-list" role="menu">
          <div className="account-menu-head">
            <strong>{user ? user.displayName || "User" : "Not signed in"}</strong>
            <span>{user ? user.email || workspace?.name || "Personal" : "Local workspace"}</span>
          </div>
          {user ? (
            <button
              type="button"
              role="menuitem"
              disabled={signingOut}
              onClick={() => {
                setOpen(false);
                void requestSignOut(store);
              }}
            >
              {signingOut ? "Signing out…" : "Sign out"}
            </button>
          ) : (
            <>
              <button type="button" role="menuitem" onClick={() => (setOpen(false), setAuthOpen(store, true, "signin"))}>
                Sign in
              </button>
              <button type="button" role="menuitem" onClick={() => (setOpen(false), setAuthOpen(store, true, "signup"))}>
                Create account
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}
