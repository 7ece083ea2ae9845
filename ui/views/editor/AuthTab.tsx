// The auth tab: inherit, none, bearer, basic or API key; other types' fields are kept.
import type { AuthConfig, RequestRecord } from "../../state/records";
import { useActions, useAppState } from "../../state/use_store";
import { useRun } from "../use_run";
import { VariableInput } from "./VariableInput";

const TYPES: { type: AuthConfig["type"]; label: string }[] = [
  { type: "inherit", label: "Inherit" },
  { type: "none", label: "None" },
  { type: "bearer", label: "Bearer" },
  { type: "basic", label: "Basic" },
  { type: "apikey", label: "API Key" },
];

interface Props {
  draft: RequestRecord;
  patch(fields: Partial<RequestRecord>): void;
}

export function AuthTab({ draft, patch }: Props) {
  const actions = useActions();
  const run = useRun();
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
          <button type="button" className="auth-collection" onClick={() => run(() => actions.editCollectionAuth(collection.id, auth))}>
            Edit collection auth…
          </button>
        )}
      </div>
      {auth.type === "inherit" && <p className="auth-note">Inherits {collection?.auth.type ?? "none"} from the collection.</p>}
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
    </div>
  );
}
