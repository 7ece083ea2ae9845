// The team dialog: Invite / Pending / Members for owners and admins, Members for everyone else.
// Loads when it opens, when the team directory's revision rises and on "Refresh".
import { useCallback, useEffect, useState } from "react";
import type { Role } from "../../state/records";
import { GRANTABLE_ROLES, ROLE_DESCRIPTIONS, ROLE_LABELS, type InvitationRow, type MemberRow, type TeamDirectory } from "../../state/team";
import { useActions, useAppState } from "../../state/use_store";
import { Modal } from "../frame/Modal";
import { Icon } from "../icons";
import { unlessConfirming } from "./confirming";
import { DangerConfirm } from "./DangerConfirm";
import "./Team.css";

type Section = "invite" | "pending" | "members";

function RoleSelect({ value, onChange, label, disabled }: { value: Role; onChange: (role: Role) => void; label: string; disabled?: boolean }) {
  return (
    <select aria-label={label} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value as Role)}>
      {GRANTABLE_ROLES.map((r) => (
        <option key={r} value={r}>
          {ROLE_LABELS[r]}
        </option>
      ))}
    </select>
  );
}

function InviteSection({ members, onInviteDone }: { members: MemberRow[]; onInviteDone: () => void }) {
  const actions = useActions();
  const [role, setRole] = useState<Role>("member");
  const [email, setEmail] = useState("");
  const [sending, setSending] = useState(false);
  const [shareLink, setShareLink] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);

  const send = async () => {
    if (!email.trim() || sending) return;
    setSending(true);
    try {
      if (await actions.inviteByEmail(email, role, members)) {
        setEmail("");
        onInviteDone();
      }
    } finally {
      setSending(false);
    }
  };
  const createLink = async () => {
    const created = await actions.createInviteLink(role);
    if (!created) return;
    setShareLink(created.link);
    setCopied(created.copied);
    if (created.copied) setTimeout(() => setCopied(false), 2200);
    onInviteDone();
  };
  const copyAgain = async () => {
    if (!shareLink) return;
    try {
      await navigator.clipboard.writeText(shareLink);
      setCopied(true);
      setTimeout(() => setCopied(false), 2200);
    } catch {
      setCopied(false);
    }
  };
  return (
    <section className="team-section" aria-label="Invite teammate">
      <h3>Invite teammate</h3>
      <p className="team-lead">Send an email invite or create a shareable link. Choose a role before sending.</p>
      <label className="team-field">
        Role for new invites
        <RoleSelect label="Role for new invites" value={role} onChange={setRole} />
      </label>
      <p className="team-hint">{ROLE_DESCRIPTIONS[role]}</p>
      <label className="team-field">
        Email address
        <input
          type="email"
          placeholder="teammate@company.com"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void send();
          }}
        />
      </label>
      <button type="button" className="primary" disabled={!email.trim() || sending} onClick={() => void send()}>
        {sending ? "Sending…" : "Send invite"}
      </button>
      <div className="team-or">or</div>
      <button type="button" onClick={() => void createLink()}>
        Create shareable link
      </button>
      <p className="team-hint">Anyone with the link can join after sign-in</p>
      {shareLink && (
        <div className="team-share-card" aria-label="Shareable link ready">
          <strong>Shareable link ready</strong>
          <p>Paste into Slack, Teams, or email. Recipients open it in a browser, then Zephra accepts the invite.</p>
          <code className="team-link" data-testid="invite-link">
            {shareLink}
          </code>
          <button type="button" onClick={() => void copyAgain()}>
            {copied ? "Copied" : "Copy invite link"}
          </button>
          {copied && <span className="team-copied">Copied to clipboard</span>}
          <button type="button" onClick={() => setShareLink(null)}>
            Done
          </button>
        </div>
      )}
    </section>
  );
}

function PendingSection({ invitations, loading, onInvite }: { invitations: InvitationRow[]; loading: boolean; onInvite: () => void }) {
  const actions = useActions();
  const [confirm, setConfirm] = useState<InvitationRow | null>(null);
  return (
    <section className="team-section" aria-label="Pending invitations">
      <h3>Pending invitations</h3>
      <p className="team-lead">Outstanding invites and links until someone joins or you revoke them.</p>
      {loading && invitations.length === 0 ? (
        <p>Loading invitations…</p>
      ) : invitations.length === 0 ? (
        <div className="team-empty">
          <strong>No pending invitations</strong>
          <p>Invites you send appear here until someone accepts or you revoke them.</p>
          <button type="button" onClick={onInvite}>
            Invite someone
          </button>
        </div>
      ) : (
        <ul className="team-rows">
          {invitations.map((inv) => (
            <li key={inv.id} className="team-row">
              <span className="team-avatar" aria-hidden="true">
                {inv.email ? inv.email.slice(0, 2).toUpperCase() : <Icon name="link" />}
              </span>
              <span className="team-name">{inv.email ?? "Shareable link"}</span>
              <span className="team-pill">Pending</span>
              <span>{ROLE_LABELS[inv.role]}</span>
              <span className="team-expiry">{inv.expiryLabel}</span>
              <button type="button" onClick={() => void actions.copyInviteLink(inv.id)}>
                Copy link
              </button>
              <button type="button" onClick={() => setConfirm(inv)}>
                Revoke
              </button>
            </li>
          ))}
        </ul>
      )}
      {confirm && (
        <DangerConfirm
          title="Revoke invitation?"
          actionLabel="Revoke"
          busyLabel="Revoking…"
          onConfirm={() => actions.revokeInvite(confirm.id)}
          onClose={() => setConfirm(null)}
        >
          <p>{confirm.email ? `The invite for ${confirm.email} will stop working immediately.` : "This shareable link will stop working immediately."}</p>
        </DangerConfirm>
      )}
    </section>
  );
}

function MembersSection({ members, loading, managing, onInvite }: { members: MemberRow[]; loading: boolean; managing: boolean; onInvite: () => void }) {
  const actions = useActions();
  const role = useAppState((s) => s.role);
  const workspace = useAppState((s) => s.workspace);
  const [confirm, setConfirm] = useState<MemberRow | null>(null);
  return (
    <section className="team-section" aria-label="Members">
      <h3>Members</h3>
      <p className="team-lead">Everyone with access to this workspace and their roles.</p>
      {loading && members.length === 0 ? (
        <p>Loading members…</p>
      ) : members.length === 0 ? (
        <div className="team-empty">
          <strong>No members yet</strong>
          {managing && (
            <button type="button" onClick={onInvite}>
              Invite your first teammate
            </button>
          )}
        </div>
      ) : (
        <ul className="team-rows">
          {members.map((m) => {
            const editable = managing && m.role !== "owner" && (!m.isSelf || role === "owner");
            return (
              <li key={m.userId} className="team-row" data-member={m.email ?? m.userId}>
                <span className="team-avatar" aria-hidden="true">
                  {m.initials}
                </span>
                <span className="team-name">
                  {m.name}
                  <small>{m.line}</small>
                </span>
                {editable ? (
                  <RoleSelect label={`Role of ${m.name}`} value={m.role} onChange={(r) => void actions.changeMemberRole(m.userId, r)} />
                ) : (
                  <span>{ROLE_LABELS[m.role]}</span>
                )}
                {managing && m.role !== "owner" && !m.isSelf && (
                  <button type="button" onClick={() => setConfirm(m)}>
                    Remove
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {confirm && (
        <DangerConfirm
          title="Remove from workspace?"
          actionLabel="Remove"
          busyLabel="Removing…"
          onConfirm={() => actions.removeMember(confirm.userId)}
          onClose={() => setConfirm(null)}
        >
          <p>
            {confirm.name} will lose access to {workspace?.name}. Their Zephra account is not deleted; they can be invited again later.
          </p>
        </DangerConfirm>
      )}
    </section>
  );
}

export function TeamDialog() {
  const actions = useActions();
  const open = useAppState((s) => s.workspaceMembersOpen);
  const workspace = useAppState((s) => s.workspace);
  const role = useAppState((s) => s.role);
  const revision = useAppState((s) => s.teamDirectoryRevision);
  const managing = role === "owner" || role === "admin";
  const [section, setSection] = useState<Section>(managing ? "invite" : "members");
  const [directory, setDirectory] = useState<TeamDirectory>({ members: [], invitations: [] });
  const [loading, setLoading] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    const loaded = await actions.loadTeamDirectory();
    if (loaded) setDirectory(loaded);
    setLoading(false);
  }, [actions]);

  useEffect(() => {
    if (open) void load();
  }, [open, revision, load]);
  useEffect(() => {
    if (open) setSection(managing ? "invite" : "members");
  }, [open, managing]);

  if (!open || !workspace) return null;
  const close = () => actions.setWorkspaceMembersOpen(false);
  const tabs: [Section, string, string, number | null][] = managing
    ? [
        ["invite", "Invite", "Email or link", null],
        ["pending", "Pending", "Awaiting join", directory.invitations.length],
        ["members", "Members", "Roles & access", directory.members.length],
      ]
    : [["members", "Members", "Roles & access", directory.members.length]];
  const shown = managing ? section : "members";
  return (
    <Modal
      title="Team & invitations"
      className="team-dialog"
      onCancel={unlessConfirming(close)}
      footer={
        <>
          <button type="button" onClick={() => void load()}>
            Refresh
          </button>
          <button type="button" onClick={close}>
            Close
          </button>
        </>
      }
    >
      <p className="team-kicker">{workspace.name}</p>
      <p className="team-lead">Manage people, roles, and outstanding invites in one place.</p>
      <nav className="team-tabs" role="tablist">
        {tabs.map(([id, label, note, count]) => (
          <button key={id} type="button" role="tab" aria-selected={shown === id} onClick={() => setSection(id)}>
            <span>{label}</span>
            <small>{note}</small>
            {count !== null && <span className="team-badge">{count}</span>}
          </button>
        ))}
      </nav>
      {shown === "invite" && <InviteSection members={directory.members} onInviteDone={() => undefined} />}
      {shown === "pending" && <PendingSection invitations={directory.invitations} loading={loading} onInvite={() => setSection("invite")} />}
      {shown === "members" && (
        <MembersSection members={directory.members} loading={loading} managing={managing} onInvite={() => setSection("invite")} />
      )}
    </Modal>
  );
}
