// The auth tab: inherit, none, bearer, basic, API key, AWS Signature, Digest or an OAuth 2.0
// token; other types' fields are kept.
import type { AuthConfig, RequestRecord } from "../../state/records";
import { useActions, useAppState } from "../../state/use_store";
import { VariableInput } from "./VariableInput";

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
      <AuthFields auth={auth} set={set} />
    </div>
  );
}

// The fields of the bearer, basic and API-key types; the request editor and the collection
// settings dialog share them.
export function AuthFields({ auth, set }: { auth: AuthConfig; set(fields: Partial<AuthConfig>): void }) {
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
      {auth.type === "oauth2" && (
        <>
          <SecretField label="Access token" value={auth.oauth2AccessToken ?? ""} onChange={(v) => set({ oauth2AccessToken: v })} />
          <label className="field">
            <span>Header prefix</span>
            <VariableInput ariaLabel="Header prefix" placeholder="Bearer" value={auth.oauth2HeaderPrefix ?? ""} onValueChange={(v) => set({ oauth2HeaderPrefix: v })} />
          </label>
        </>
      )}
    </>
  );
}
