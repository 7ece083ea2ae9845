// The auth tab: inherit, none, bearer, basic, API key, AWS Signature, Digest or an OAuth 2.0
// token; other types' fields are kept.
import { useContext, useEffect, useState } from "react";
import type { AuthConfig, RequestRecord } from "../../state/records";
import { AppContext, useActions, useAppState } from "../../state/use_store";
import { useDraftScope } from "./editor_context";
import { VariableInput } from "./VariableInput";

// Whose token cache an auth block uses: the request's own or its collection's.
export interface TokenOwner {
  kind: "req" | "col";
  id: string;
}

interface TokenStatus {
  hasToken: boolean;
  tokenType?: string;
  expiresAt?: number | null;
  hasRefreshToken?: boolean;
  scope?: string;
}

const TYPES: { type: AuthConfig["type"]; label: string }[] = [
  { type: "inherit", label: "Inherit" },
  { type: "none", label: "None" },
  { type: "bearer", label: "Bearer" },
  { type: "basic", label: "Basic" },
  { type: "apikey", label: "API Key" },
  { type: "awsv4", label: "AWS Signature" },
  { type: "digest", label: "Digest" },
  { type: "oauth2", label: "OAuth 2.0" },
];

// Secret fields are masked like the Basic password; `{{variables}}` work in all of them.
function SecretField({ label, value, onChange }: { label: string; value: string; onChange(v: string): void }) {
  return (
    <label className="field">
      <span>{label}</span>
      <input type="password" aria-label={label} autoComplete="off" value={value} onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

interface Props {
  draft: RequestRecord;
  patch(fields: Partial<RequestRecord>): void;
}

export function AuthTab({ draft, patch }: Props) {
  const actions = useActions();
  const collection = useAppState((s) => s.collections.find((c) => c.id === draft.collectionId) ?? null);
  const auth = draft.auth;
  const set = (fields: Partial<AuthConfig>) => patch({ auth: { ...auth, ...fields } });
  return (
    <div className="auth-tab">
      <div className="auth-types" role="group" aria-label="Auth type">
        {TYPES.map((t) => (
          <button key={t.type} type="button" aria-pressed={auth.type === t.type} className={auth.type === t.type ? "selected" : ""} onClick={() => set({ type: t.type })}>
            {t.label}
          </button>
        ))}
        {draft.collectionId && collection && (
          <button type="button" className="auth-collection" onClick={() => actions.openCollectionSettings(collection.id)}>
            Edit collection auth…
          </button>
        )}
      </div>
      {auth.type === "inherit" && (
        <p className="auth-note">
          {collection ? `Inherits ${collection.auth.type} from \u201c${collection.name}\u201d` : "Inherits none: the request is in no collection"}
        </p>
      )}
      <AuthFields auth={auth} set={set} owner={{ kind: "req", id: draft.id }} />
    </div>
  );
}

// The fields of the bearer, basic and API-key types; the request editor and the collection
// settings dialog share them.
export function AuthFields({ auth, set, owner }: { auth: AuthConfig; set(fields: Partial<AuthConfig>): void; owner?: TokenOwner }) {
  return (
    <>
      {auth.type === "bearer" && (
        <label className="field">
          <span>Token</span>
          <VariableInput ariaLabel="Token" placeholder="{{token}}" value={auth.bearerToken ?? ""} onValueChange={(v) => set({ bearerToken: v })} />
        </label>
      )}
      {auth.type === "basic" && (
        <>
          <label className="field">
            <span>Username</span>
            <VariableInput ariaLabel="Username" value={auth.basicUsername ?? ""} onValueChange={(v) => set({ basicUsername: v })} />
          </label>
          <label className="field">
            <span>Password</span>
            <input type="password" aria-label="Password" autoComplete="off" value={auth.basicPassword ?? ""} onChange={(e) => set({ basicPassword: e.target.value })} />
          </label>
        </>
      )}
      {auth.type === "apikey" && (
        <>
          <label className="field">
            <span>Key</span>
            <VariableInput ariaLabel="Key" value={auth.apiKeyName ?? ""} onValueChange={(v) => set({ apiKeyName: v })} />
          </label>
          <label className="field">
            <span>Value</span>
            <VariableInput ariaLabel="Value" placeholder="{{apiKey}}" value={auth.apiKeyValue ?? ""} onValueChange={(v) => set({ apiKeyValue: v })} />
          </label>
          <label className="field">
            <span>Add to</span>
            <select aria-label="Add to" value={auth.apiKeyIn ?? "header"} onChange={(e) => set({ apiKeyIn: e.target.value as "header" | "query" })}>
              <option value="header">Header</option>
              <option value="query">Query</option>
            </select>
          </label>
        </>
      )}
      {auth.type === "awsv4" && (
        <>
          <label className="field">
            <span>Access key</span>
            <VariableInput ariaLabel="Access key" value={auth.awsAccessKey ?? ""} onValueChange={(v) => set({ awsAccessKey: v })} />
          </label>
          <SecretField label="Secret key" value={auth.awsSecretKey ?? ""} onChange={(v) => set({ awsSecretKey: v })} />
          <SecretField label="Session token" value={auth.awsSessionToken ?? ""} onChange={(v) => set({ awsSessionToken: v })} />
          <label className="field">
            <span>Region</span>
            <VariableInput ariaLabel="Region" placeholder="us-east-1" value={auth.awsRegion ?? ""} onValueChange={(v) => set({ awsRegion: v })} />
          </label>
          <label className="field">
            <span>Service</span>
            <VariableInput ariaLabel="Service" placeholder="execute-api" value={auth.awsService ?? ""} onValueChange={(v) => set({ awsService: v })} />
          </label>
        </>
      )}
      {auth.type === "digest" && (
        <>
          <label className="field">
            <span>Username</span>
            <VariableInput ariaLabel="Username" value={auth.digestUsername ?? ""} onValueChange={(v) => set({ digestUsername: v })} />
          </label>
          <SecretField label="Password" value={auth.digestPassword ?? ""} onChange={(v) => set({ digestPassword: v })} />
        </>
      )}
      {auth.type === "oauth2" && <OAuth2Fields auth={auth} set={set} owner={owner} />}
    </>
  );
}

const GRANTS: { value: NonNullable<AuthConfig["oauth2GrantType"]> | ""; label: string }[] = [
  { value: "", label: "Token only (obtained elsewhere)" },
  { value: "authorization_code", label: "Authorization code (with PKCE)" },
  { value: "client_credentials", label: "Client credentials" },
  { value: "password", label: "Password" },
];

function OAuth2Fields({ auth, set, owner }: { auth: AuthConfig; set(fields: Partial<AuthConfig>): void; owner?: TokenOwner }) {
  const grant = auth.oauth2GrantType ?? "";
  const text = (label: string, key: keyof AuthConfig, placeholder?: string) => (
    <label className="field">
      <span>{label}</span>
      <VariableInput ariaLabel={label} placeholder={placeholder} value={(auth[key] as string | undefined) ?? ""} onValueChange={(v) => set({ [key]: v })} />
    </label>
  );
  return (
    <>
      <label className="field">
        <span>Grant type</span>
        <select aria-label="Grant type" value={grant} onChange={(e) => set({ oauth2GrantType: (e.target.value || undefined) as AuthConfig["oauth2GrantType"] })}>
          {GRANTS.map((g) => (
            <option key={g.value} value={g.value}>
              {g.label}
            </option>
          ))}
        </select>
      </label>
      {grant === "" && <SecretField label="Access token" value={auth.oauth2AccessToken ?? ""} onChange={(v) => set({ oauth2AccessToken: v })} />}
      {grant === "authorization_code" && text("Authorization URL", "oauth2AuthUrl", "https://…/authorize")}
      {grant !== "" && (
        <>
          {text("Access token URL", "oauth2TokenUrl", "https://…/token")}
          {text("Client ID", "oauth2ClientId")}
          <SecretField label="Client secret" value={auth.oauth2ClientSecret ?? ""} onChange={(v) => set({ oauth2ClientSecret: v })} />
          {text("Scope", "oauth2Scope", "read write")}
        </>
      )}
      {grant === "password" && (
        <>
          {text("Username", "oauth2Username")}
          <SecretField label="Password" value={auth.oauth2Password ?? ""} onChange={(v) => set({ oauth2Password: v })} />
        </>
      )}
      {grant !== "" && (
        <label className="field">
          <span>Client authentication</span>
          <select aria-label="Client authentication" value={auth.oauth2ClientAuth ?? "header"} onChange={(e) => set({ oauth2ClientAuth: e.target.value as "header" | "body" })}>
            <option value="header">Send as Basic auth header</option>
            <option value="body">Send client credentials in body</option>
          </select>
        </label>
      )}
      <label className="field">
        <span>Header prefix</span>
        <VariableInput ariaLabel="Header prefix" placeholder="Bearer" value={auth.oauth2HeaderPrefix ?? ""} onValueChange={(v) => set({ oauth2HeaderPrefix: v })} />
      </label>
      {grant !== "" && owner && <TokenActions auth={auth} owner={owner} />}
    </>
  );
}

function describeStatus(status: TokenStatus | null): string {
  if (!status || !status.hasToken) {
    return "No token";
  }
  if (typeof status.expiresAt === "number") {
    const expired = status.expiresAt <= Date.now();
    const when = new Date(status.expiresAt).toLocaleString();
    return expired ? `Token expired ${when}${status.hasRefreshToken ? " (refreshed on the next send)" : ""}` : `Token valid until ${when}`;
  }
  return "Token stored";
}

// "Get new access token" runs the grant in the core (the browser opens for the authorization
// code); the token stays in the keychain, the tab only learns whether there is one.
function TokenActions({ auth, owner }: { auth: AuthConfig; owner: TokenOwner }) {
  const app = useContext(AppContext);
  const invoke = <T,>(command: string, args: object) =>
    app ? app.store.deps.invoke<T>(command, args) : Promise.reject<T>("no store");
  const scope = useDraftScope();
  // The token request follows the request's own "verify TLS" choice, as its send does; a
  // collection's token has no such setting and always verifies.
  const verifyTls = useAppState((s) =>
    owner.kind === "req" && s.activeTabId ? s.drafts[s.activeTabId]?.settings?.verifyTls !== false : true,
  );
  const [status, setStatus] = useState<TokenStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ownerArgs = { ownerKind: owner.kind, ownerId: owner.id };
  useEffect(() => {
    let live = true;
    invoke<TokenStatus>("oauth2_token_status", ownerArgs)
      .then((s) => live && setStatus(s))
      .catch(() => live && setStatus(null));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [owner.kind, owner.id]);
  const getToken = async () => {
    setBusy(true);
    setError(null);
    try {
      setStatus(await invoke<TokenStatus>("oauth2_get_token", { ...ownerArgs, auth, scope, verifyTls }));
    } catch (e) {
      setError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };
  const clearToken = async () => {
    setError(null);
    try {
      await invoke("oauth2_clear_token", ownerArgs);
      setStatus({ hasToken: false });
    } catch (e) {
      setError(typeof e === "string" ? e : String(e));
    }
  };
  return (
    <div className="oauth2-token" aria-label="Access token">
      <div className="oauth2-token-actions">
        <button type="button" disabled={busy} onClick={getToken}>
          {busy ? "Waiting for the authorization server…" : "Get new access token"}
        </button>
        <button type="button" disabled={busy || !status?.hasToken} onClick={clearToken}>
          Clear token
        </button>
      </div>
      <p className="auth-note" role="status">
        {describeStatus(status)}
      </p>
      {error && (
        <p className="auth-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
