// The cookies dialog: the workspace's jar listed by domain, each cookie editable and deletable,
// a domain or the whole jar cleared at once, and a cookie added by hand. Responses fill the jar;
// what is shown is read afresh from the core each time the dialog opens or changes something.
import { useCallback, useEffect, useState } from "react";
import type { Cookie, CookieDomain } from "../../state/cookies";
import { useActions, useAppState } from "../../state/use_store";
import { Modal } from "../frame/Modal";
import "./CookiesDialog.css";

type Draft = Omit<Cookie, "id"> & { id?: string };

const EMPTY: Draft = {
  domain: "",
  hostOnly: true,
  path: "/",
  name: "",
  value: "",
  expires: 0,
  secure: false,
  httpOnly: false,
  sameSite: "",
};

export function CookiesDialog() {
  const open = useAppState((s) => s.cookiesOpen);
  return open ? <CookiesList /> : null;
}

// "2030-01-31T12:00" in the user's time zone, for a datetime-local field ("" for a session cookie).
export function expiresToField(expires: number): string {
  if (!expires) {
    return "";
  }
  const d = new Date(expires * 1000);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function fieldToExpires(text: string): number | null {
  if (text.trim() === "") {
    return 0;
  }
  const ms = new Date(text).getTime();
  return Number.isNaN(ms) ? null : Math.floor(ms / 1000);
}

export function expiresLabel(expires: number): string {
  return expires ? new Date(expires * 1000).toLocaleString() : "Session";
}

function CookiesList() {
  const actions = useActions();
  const [domains, setDomains] = useState<CookieDomain[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<Draft | null>(null);
  const [confirmAll, setConfirmAll] = useState(false);
  const close = () => actions.setCookiesOpen(false);

  const reload = useCallback(async () => {
    try {
      setDomains(await actions.listCookies());
      setError(null);
    } catch (e) {
      setError(String(e instanceof Error ? e.message : e));
    }
  }, [actions]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const act = async (work: () => Promise<unknown>) => {
    try {
      await work();
      setError(null);
    } catch (e) {
      setError(String(e instanceof Error ? e.message : e));
      return false;
    }
    await reload();
    return true;
  };

  const count = domains?.reduce((n, d) => n + d.cookies.length, 0) ?? 0;
  return (
    <Modal
      title="Cookies"
      onCancel={() => (editing ? setEditing(null) : close())}
      className="cookies-dialog"
      footer={
        <>
          <button type="button" onClick={() => setEditing({ ...EMPTY, domain: domains?.[0]?.domain ?? "" })} disabled={editing !== null}>
            Add cookie
          </button>
          {confirmAll ? (
            <button
              type="button"
              className="danger"
              onClick={() => void act(() => actions.clearCookies()).then(() => setConfirmAll(false))}
            >
              Delete {count} cookie{count === 1 ? "" : "s"}
            </button>
          ) : (
            <button type="button" onClick={() => setConfirmAll(true)} disabled={count === 0}>
              Delete all
            </button>
          )}
          <button type="button" className="primary" onClick={close}>
            Close
          </button>
        </>
      }
    >
      {error && (
        <p role="alert" className="cookies-error">
          {error}
        </p>
      )}
      {editing && (
        <CookieForm
          initial={editing}
          onCancel={() => setEditing(null)}
          onSave={async (cookie) => {
            if (await act(() => actions.saveCookie(cookie))) {
              setEditing(null);
            }
          }}
        />
      )}
      {domains === null ? null : domains.length === 0 ? (
        <p className="cookies-empty">No cookies yet. Cookies that responses set are kept here for this workspace.</p>
      ) : (
        domains.map((group) => (
          <section key={group.domain} aria-label={`Cookies of ${group.domain}`} className="cookies-domain">
            <header>
              <h3>{group.domain}</h3>
              <button type="button" aria-label={`Delete all cookies of ${group.domain}`} onClick={() => void act(() => actions.clearCookies(group.domain))}>
                Clear
              </button>
            </header>
            <table>
              <thead>
                <tr>
                  <th>Name</th>
                  <th>Value</th>
                  <th>Path</th>
                  <th>Expires</th>
                  <th>Flags</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {group.cookies.map((c) => (
                  <tr key={c.id} aria-label={`Cookie ${c.name}`}>
                    <td>
                      <code>{c.name}</code>
                    </td>
                    <td className="cookie-value">
                      <code>{c.value}</code>
                    </td>
                    <td>{c.path}</td>
                    <td>{expiresLabel(c.expires)}</td>
                    <td>
                      {[c.hostOnly ? "" : "Subdomains", c.secure ? "Secure" : "", c.httpOnly ? "HttpOnly" : "", c.sameSite ? `SameSite=${c.sameSite}` : ""]
                        .filter(Boolean)
                        .join(" · ")}
                    </td>
                    <td className="cookie-actions">
                      <button type="button" aria-label={`Edit cookie ${c.name}`} onClick={() => setEditing({ ...c })}>
                        Edit
                      </button>
                      <button type="button" aria-label={`Delete cookie ${c.name}`} onClick={() => void act(() => actions.deleteCookie(c.id))}>
                        Delete
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        ))
      )}
    </Modal>
  );
}

function CookieForm({ initial, onCancel, onSave }: { initial: Draft; onCancel: () => void; onSave: (cookie: Draft) => Promise<void> }) {
  const [cookie, setCookie] = useState<Draft>(initial);
  const [expiresText, setExpiresText] = useState(expiresToField(initial.expires));
  const [problem, setProblem] = useState<string | null>(null);
  const set = (fields: Partial<Draft>) => setCookie((c) => ({ ...c, ...fields }));
  const submit = () => {
    const expires = fieldToExpires(expiresText);
    if (expires === null) {
      setProblem("Expires is not a date and time");
      return;
    }
    setProblem(null);
    void onSave({ ...cookie, expires });
  };
  return (
    <form
      className="cookie-form"
      aria-label={initial.id ? `Edit cookie ${initial.name}` : "New cookie"}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <label>
        <span>Domain</span>
        <input value={cookie.domain} onChange={(e) => set({ domain: e.target.value })} />
      </label>
      <label>
        <span>Name</span>
        <input value={cookie.name} onChange={(e) => set({ name: e.target.value })} />
      </label>
      <label>
        <span>Value</span>
        <input value={cookie.value} onChange={(e) => set({ value: e.target.value })} />
      </label>
      <label>
        <span>Path</span>
        <input value={cookie.path} onChange={(e) => set({ path: e.target.value })} />
      </label>
      <label>
        <span>Expires</span>
        <input type="datetime-local" value={expiresText} onChange={(e) => setExpiresText(e.target.value)} />
      </label>
      <label>
        <span>SameSite</span>
        <select value={cookie.sameSite} onChange={(e) => set({ sameSite: e.target.value as Draft["sameSite"] })}>
          <option value="">(not set)</option>
          <option value="Strict">Strict</option>
          <option value="Lax">Lax</option>
          <option value="None">None</option>
        </select>
      </label>
      <label className="check">
        <input type="checkbox" checked={!cookie.hostOnly} onChange={(e) => set({ hostOnly: !e.target.checked })} />
        Include subdomains
      </label>
      <label className="check">
        <input type="checkbox" checked={cookie.secure} onChange={(e) => set({ secure: e.target.checked })} />
        Secure
      </label>
      <label className="check">
        <input type="checkbox" checked={cookie.httpOnly} onChange={(e) => set({ httpOnly: e.target.checked })} />
        HttpOnly
      </label>
      {problem && (
        <p role="alert" className="cookies-error">
          {problem}
        </p>
      )}
      <div className="cookie-form-buttons">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="primary">
          Save cookie
        </button>
      </div>
    </form>
  );
}
