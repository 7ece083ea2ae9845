// The shared secrets of a workspace: the list, the add form, a secret's detail with reveal,
// rotation and deletion, and who has access. Values are shown only after "Reveal".
import { useCallback, useEffect, useMemo, useState } from "react";
import type { MemberRow } from "../../state/team";
import { useActions, useAppState } from "../../state/use_store";
import { vaultSecretName, type SecretAccessEntry, type SecretCatalogEntry } from "../../state/vault";
import { Modal } from "../frame/Modal";
import { unlessConfirming } from "./confirming";
import { DangerConfirm } from "./DangerConfirm";
import "./Team.css";

function AddForm({ onSaved }: { onSaved: (id: string) => void }) {
  const actions = useActions();
  const [name, setName] = useState("");
  const [value, setValue] = useState("");
  const [saving, setSaving] = useState(false);
  const save = async () => {
    if (!name.trim() || !value || saving) return;
    setSaving(true);
    const id = await actions.addSecret(name, value);
    setSaving(false);
    if (id) {
      setName("");
      setValue("");
      onSaved(id);
    }
  };
  return (
    <div className="team-section" aria-label="Add sensitive secret">
      <h3>Add sensitive secret</h3>
      <label className="team-field">
        Name
        <input placeholder="API_TOKEN" value={name} onChange={(e) => setName(vaultSecretName(e.target.value))} />
      </label>
      <label className="team-field">
        Value
        <input type="password" placeholder="Paste secret value" autoComplete="off" value={value} onChange={(e) => setValue(e.target.value)} />
      </label>
      <button type="button" className="primary" disabled={!name.trim() || !value || saving} onClick={() => void save()}>
        {saving ? "Saving…" : "Save to vault"}
      </button>
    </div>
  );
}

function SecretDetail({ secret, managing, members }: { secret: SecretCatalogEntry; managing: boolean; members: MemberRow[] }) {
  const actions = useActions();
  const workspace = useAppState((s) => s.workspace);
  const [revealed, setRevealed] = useState<string | null>(null);
  const [updating, setUpdating] = useState(false);
  const [updateValue, setUpdateValue] = useState("");
  const [loadingValue, setLoadingValue] = useState(false);
  const [showValue, setShowValue] = useState(false);
  const [busyUpdate, setBusyUpdate] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [access, setAccess] = useState<SecretAccessEntry[]>([]);
  const [changing, setChanging] = useState<string | null>(null);

  const loadAccess = useCallback(async () => {
    if (!managing) return;
    const entries = await actions.listSecretAccess(secret.id);
    if (entries) setAccess(entries);
  }, [actions, managing, secret.id]);

  useEffect(() => {
    setRevealed(null);
    setUpdating(false);
    setUpdateValue("");
    void loadAccess();
  }, [secret.id, loadAccess]);

  const openUpdate = async () => {
    setUpdating(true);
    if (revealed !== null) {
      setUpdateValue(revealed);
      return;
    }
    setLoadingValue(true);
    const value = await actions.revealSecret(secret.id);
    setLoadingValue(false);
    if (value === null) {
      setUpdating(false);
      return;
    }
    setUpdateValue(value);
  };

  return (
    <div className="vault-detail">
      <h3>{secret.name}</h3>
      <p>
        In requests use <code>{`{{${secret.name}}}`}</code>
      </p>
      <div className="vault-buttons">
        {secret.canRead && (
          <button
            type="button"
            onClick={async () => {
              if (revealed !== null) setRevealed(null);
              else setRevealed(await actions.revealSecret(secret.id));
            }}
          >
            {revealed !== null ? "Hide" : "Reveal"}
          </button>
        )}
        {managing && secret.canManage && (
          <button type="button" onClick={() => void openUpdate()}>
            Update
          </button>
        )}
        {managing && (
          <button type="button" className="danger" onClick={() => setConfirmDelete(true)}>
            Delete
          </button>
        )}
      </div>
      {!secret.canRead && <p>You don't have access to this secret yet.</p>}
      {revealed !== null && <code className="vault-value">{revealed}</code>}
      {updating && (
        <div className="team-section" aria-label="Update value">
          <h4>Update value</h4>
          <p className="team-hint">
            {`Replace the encrypted value (key rotation). The name stays the same — requests keep using {{${secret.name}}}. Access grants are unchanged.`}
          </p>
          <label className="team-field">
            Secret value
            <input
              type={showValue ? "text" : "password"}
              value={loadingValue ? "Loading…" : updateValue}
              disabled={loadingValue}
              onChange={(e) => setUpdateValue(e.target.value)}
            />
          </label>
          <button type="button" onClick={() => setShowValue(!showValue)}>
            {showValue ? "Hide value" : "Show value"}
          </button>
          <button
            type="button"
            className="primary"
            disabled={!updateValue.trim() || busyUpdate || loadingValue}
            onClick={async () => {
              setBusyUpdate(true);
              const ok = await actions.rotateSecret(secret, updateValue);
              setBusyUpdate(false);
              if (ok) {
                setUpdating(false);
                setUpdateValue("");
                setRevealed(null);
              }
            }}
          >
            {busyUpdate ? "Updating…" : "Update secret"}
          </button>
        </div>
      )}
      {managing && (
        <div className="team-section" aria-label="Team access">
          <h4>Team access</h4>
          <p className="team-hint">
            Owners and admins always have access. Grant teammates who need this secret in requests. After granting, use Revoke on their row to remove access.
          </p>
          <ul className="team-rows">
            {members
              .filter((m) => !m.isSelf)
              .map((m) => {
                const granted = access.some((a) => a.userId === m.userId);
                return (
                  <li key={m.userId} className="team-row" data-member={m.email ?? m.userId}>
                    <span className="team-name">{m.name}</span>
                    {changing === m.userId ? (
                      <span>Updating…</span>
                    ) : granted ? (
                      <>
                        <span className="team-pill" title={`${m.displayName || m.email || "Member"} can use this secret`}>
                          Access granted
                        </span>
                        <button
                          type="button"
                          onClick={async () => {
                            setChanging(m.userId);
                            await actions.setSecretAccess(secret, m, false);
                            await loadAccess();
                            setChanging(null);
                          }}
                        >
                          Revoke
                        </button>
                      </>
                    ) : (
                      <button
                        type="button"
                        onClick={async () => {
                          setChanging(m.userId);
                          await actions.setSecretAccess(secret, m, true);
                          await loadAccess();
                          setChanging(null);
                        }}
                      >
                        Grant access
                      </button>
                    )}
                  </li>
                );
              })}
          </ul>
        </div>
      )}
      {confirmDelete && (
        <DangerConfirm
          title="Delete shared secret?"
          actionLabel="Delete secret"
          busyLabel="Deleting…"
          onConfirm={() => actions.deleteSecret(secret)}
          onClose={() => setConfirmDelete(false)}
        >
          <p>{`${secret.name} will be removed from the vault for everyone in ${workspace?.name ?? ""}. Requests using {{${secret.name}}} will stop working.`}</p>
        </DangerConfirm>
      )}
    </div>
  );
}

export function VaultDialog() {
  const actions = useActions();
  const open = useAppState((s) => s.workspaceSecretsOpen);
  const workspace = useAppState((s) => s.workspace);
  const role = useAppState((s) => s.role);
  const revision = useAppState((s) => s.workspaceSecretsRevision);
  const catalog = useAppState((s) => s.workspaceSecretsCatalog) as SecretCatalogEntry[];
  const managing = role === "owner" || role === "admin";
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [filter, setFilter] = useState("");
  const [members, setMembers] = useState<MemberRow[]>([]);

  useEffect(() => {
    if (!open) return;
    let alive = true;
    setLoading(true);
    void (async () => {
      await actions.refreshWorkspaceSecrets();
      if (managing) {
        const directory = await actions.loadTeamDirectory();
        if (alive && directory) setMembers(directory.members);
      }
      if (alive) setLoading(false);
    })();
    return () => {
      alive = false;
    };
  }, [open, revision, managing, actions]);

  const visible = useMemo(
    () => catalog.filter((s) => s.name.toLowerCase().includes(filter.trim().toLowerCase())),
    [catalog, filter],
  );
  useEffect(() => {
    if (!adding && catalog.length > 0 && !catalog.some((s) => s.id === selected)) setSelected(catalog[0].id);
  }, [catalog, selected, adding]);

  if (!open || !workspace || workspace.isPersonal) return null;
  const secret = catalog.find((s) => s.id === selected) ?? null;
  return (
    <Modal title="Shared secrets" className="team-dialog vault-dialog" onCancel={unlessConfirming(() => actions.setWorkspaceSecretsOpen(false))}>
      <p className="team-kicker">Encrypted vault · {workspace.name}</p>
      <p className="team-lead">Store API keys and tokens here — encrypted in Supabase. Normal variables like URLs stay unchanged. Use {"{{NAME}}"} in requests.</p>
      {loading && catalog.length === 0 ? (
        <p>Loading secrets…</p>
      ) : catalog.length === 0 ? (
        <div className="team-empty">
          <strong>No shared secrets yet</strong>
          {managing ? (
            <>
              <p>Add a sensitive value below, then grant access to teammates.</p>
              <AddForm onSaved={(id) => setSelected(id)} />
            </>
          ) : (
            <p>An admin can add secrets and grant you access.</p>
          )}
        </div>
      ) : (
        <div className="vault-layout">
          <aside className="vault-list" aria-label="Secrets">
            <header>
              <span>Secrets</span> <span className="team-badge">{catalog.length}</span>
              {managing && (
                <button type="button" onClick={() => setAdding(true)}>
                  New
                </button>
              )}
            </header>
            {catalog.length > 4 && <input placeholder="Filter…" value={filter} onChange={(e) => setFilter(e.target.value)} />}
            {visible.length === 0 ? (
              <p>No matches</p>
            ) : (
              <ul>
                {visible.map((s) => (
                  <li key={s.id}>
                    <button
                      type="button"
                      aria-pressed={s.id === selected && !adding}
                      onClick={() => {
                        setAdding(false);
                        setSelected(s.id);
                      }}
                    >
                      {s.name}
                      {!s.canRead && <small> No access</small>}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </aside>
          <div className="vault-main">
            {adding ? (
              <>
                <h3>New secret</h3>
                <p className="team-hint">Values are encrypted in the workspace vault before they reach Supabase.</p>
                <AddForm
                  onSaved={(id) => {
                    setAdding(false);
                    setSelected(id);
                  }}
                />
              </>
            ) : secret ? (
              <SecretDetail secret={secret} managing={managing} members={members} />
            ) : (
              <p>Select a secret from the list</p>
            )}
          </div>
        </div>
      )}
    </Modal>
  );
}
