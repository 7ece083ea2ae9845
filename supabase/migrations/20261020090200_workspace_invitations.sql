-- Invitations into shared workspaces, by e-mail or as a shareable link.
--
-- An invitation yields a random token once; only its SHA-256 is kept, so the token cannot be read
-- back from the database — "Copy link" asks for a fresh one. A token is good for 7 days, for one
-- account (a link stays pending "until someone joins"), and never after it was revoked.

create or replace function public.zephra_new_invite_token() returns text
language sql volatile set search_path = pg_catalog, extensions, public as $$
	select translate(encode(gen_random_bytes(32), 'base64'), E'+/=\n', '-_')
$$;

create or replace function public.zephra_invite_token_hash(token text) returns text
language sql immutable set search_path = pg_catalog, extensions, public as $$
	select encode(digest(convert_to(token, 'UTF8'), 'sha256'), 'hex')
$$;

create or replace function public.zephra_caller_email() returns text
language sql stable security definer set search_path = pg_catalog, public as $$
	select lower(btrim(coalesce(
		(select u.email::text from auth.users u where u.id = auth.uid()),
		auth.jwt() ->> 'email', '')))
$$;

-- One open invitation per address and workspace, also when two are made at the same moment.
create unique index if not exists workspace_invitations_one_open_per_email
	on public.workspace_invitations (workspace_id, lower(email))
	where email is not null and revoked_at is null and accepted_at is null;

revoke all on function public.zephra_new_invite_token(), public.zephra_invite_token_hash(text),
	public.zephra_caller_email() from public, anon, authenticated;

create or replace function public.create_workspace_invitation(ws_id uuid, member_role text,
	member_email text default null) returns jsonb
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	me uuid := public.zephra_require_user();
	ws public.workspaces;
	wanted text := lower(btrim(coalesce(member_role, '')));
	address text := nullif(btrim(coalesce(member_email, '')), '');
	token text := public.zephra_new_invite_token();
	inv public.workspace_invitations;
begin
	select * into ws from public.workspaces w where w.id = ws_id;
	if not found or not public.can_manage_workspace(ws_id) then
		raise exception 'not allowed: only owners and admins can invite people' using errcode = '42501';
	end if;
	if ws.is_personal then
		raise exception 'not allowed: a personal workspace cannot be shared' using errcode = '42501';
	end if;
	if wanted not in ('admin', 'member', 'viewer') then
		raise exception 'invalid role: choose admin, member or viewer' using errcode = '22023';
	end if;
	if address is not null then
		if length(address) > 320 or address !~ '^[^[:space:]@]+@[^[:space:]@]+$' then
			raise exception 'invalid email address' using errcode = '22023';
		end if;
		if lower(address) = public.zephra_caller_email() then
			raise exception 'cannot invite yourself' using errcode = '23505';
		end if;
		if exists (select 1 from public.workspace_members m join auth.users u on u.id = m.user_id
				where m.workspace_id = ws_id and lower(u.email::text) = lower(address)) then
			raise exception 'already a member' using errcode = '23505';
		end if;
		if exists (select 1 from public.workspace_invitations i
				where i.workspace_id = ws_id and lower(i.email) = lower(address)
					and i.revoked_at is null and i.accepted_at is null and i.expires_at > now()) then
			raise exception 'already pending' using errcode = '23505';
		end if;
		-- a new invitation replaces an expired one for the same address
		update public.workspace_invitations i set revoked_at = now()
			where i.workspace_id = ws_id and lower(i.email) = lower(address)
				and i.revoked_at is null and i.accepted_at is null;
	end if;
	begin
		insert into public.workspace_invitations (workspace_id, email, role, token_hash, invited_by, expires_at)
			values (ws_id, address, wanted, public.zephra_invite_token_hash(token), me, now() + interval '7 days')
			returning * into inv;
	exception when unique_violation then
		-- the same address invited twice at the same moment
		raise exception 'already pending' using errcode = '23505';
	end;
	return jsonb_build_object(
		'invitation_id', inv.id,
		'invite_token', token,
		'workspace_id', ws.id,
		'workspace_name', ws.name,
		'email', inv.email,
		'role', inv.role,
		'expires_at', inv.expires_at);
end
$$;

create or replace function public.list_workspace_invitations(ws_id uuid)
returns table (id uuid, email text, role text, created_at timestamptz, expires_at timestamptz,
	invited_by_email text)
language plpgsql stable security definer set search_path = pg_catalog, public as $$
begin
	perform public.zephra_require_user();
	if not public.can_manage_workspace(ws_id) then
		raise exception 'not allowed: only owners and admins see invitations' using errcode = '42501';
	end if;
	-- expired ones stay listed (shown as "Expired") until revoked or refreshed
	return query
		select i.id, i.email, i.role, i.created_at, i.expires_at, u.email::text
		from public.workspace_invitations i
		left join auth.users u on u.id = i.invited_by
		where i.workspace_id = ws_id and i.revoked_at is null and i.accepted_at is null
		order by i.created_at desc, i.id;
end
$$;

-- The invitation behind an id, locked, when the caller manages its workspace.
create or replace function public.zephra_managed_invitation(target uuid) returns public.workspace_invitations
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	inv public.workspace_invitations;
begin
	perform public.zephra_require_user();
	select * into inv from public.workspace_invitations i where i.id = target for update;
	if not found or not public.can_manage_workspace(inv.workspace_id) then
		raise exception 'not allowed: only owners and admins manage invitations' using errcode = '42501';
	end if;
	if inv.accepted_at is not null then
		raise exception 'Invitation has already been used' using errcode = '55000';
	end if;
	return inv;
end
$$;
revoke all on function public.zephra_managed_invitation(uuid) from public, anon, authenticated;

create or replace function public.revoke_workspace_invitation(invitation_id uuid) returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	inv public.workspace_invitations := public.zephra_managed_invitation(invitation_id);
begin
	update public.workspace_invitations i set revoked_at = coalesce(i.revoked_at, now()) where i.id = inv.id;
end
$$;

create or replace function public.refresh_workspace_invitation_token(invitation_id uuid) returns jsonb
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	inv public.workspace_invitations := public.zephra_managed_invitation(invitation_id);
	token text := public.zephra_new_invite_token();
	until timestamptz := now() + interval '7 days';
begin
	if inv.revoked_at is not null then
		raise exception 'Invitation has been revoked' using errcode = '55000';
	end if;
	-- the old token stops working: only the newest link is valid
	update public.workspace_invitations i
		set token_hash = public.zephra_invite_token_hash(token), expires_at = until
		where i.id = inv.id;
	return jsonb_build_object('invite_token', token, 'expires_at', until);
end
$$;

create or replace function public.accept_workspace_invitation(invite_token text) returns jsonb
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	me uuid := public.zephra_require_user();
	inv public.workspace_invitations;
	ws public.workspaces;
	joined text;
begin
	select * into inv from public.workspace_invitations i
		where i.token_hash = public.zephra_invite_token_hash(btrim(coalesce(invite_token, '')))
		for update;
	if not found then
		raise exception 'Invitation not found. Ask for a new invite link.' using errcode = 'P0002';
	end if;
	if inv.revoked_at is not null then
		raise exception 'Invitation has been revoked. Ask for a new invite link.' using errcode = '55000';
	end if;
	select * into ws from public.workspaces w where w.id = inv.workspace_id;
	if inv.accepted_at is not null then
		-- opening the same link twice is harmless for the account that used it
		if inv.accepted_by = me and public.is_workspace_member(inv.workspace_id) then
			return jsonb_build_object('workspace_id', ws.id, 'workspace_name', ws.name,
				'role', public.workspace_role_of(inv.workspace_id));
		end if;
		raise exception 'Invitation has already been used' using errcode = '55000';
	end if;
	if inv.expires_at <= now() then
		raise exception 'Invitation has expired. Ask for a new invite link.' using errcode = '55000';
	end if;
	if inv.email is not null and lower(inv.email) <> public.zephra_caller_email() then
		raise exception 'Sign in with % to accept this invitation.', inv.email using errcode = '42501';
	end if;
	-- someone already in the workspace keeps the role they have
	insert into public.workspace_members (workspace_id, user_id, role)
		values (inv.workspace_id, me, inv.role)
		on conflict on constraint workspace_members_workspace_id_user_id_key do nothing;
	update public.workspace_invitations i set accepted_at = now(), accepted_by = me where i.id = inv.id;
	select m.role into joined from public.workspace_members m
		where m.workspace_id = inv.workspace_id and m.user_id = me;
	return jsonb_build_object('workspace_id', ws.id, 'workspace_name', ws.name, 'role', joined);
end
$$;

revoke all on function public.create_workspace_invitation(uuid, text, text),
	public.list_workspace_invitations(uuid), public.revoke_workspace_invitation(uuid),
	public.refresh_workspace_invitation_token(uuid), public.accept_workspace_invitation(text) from public, anon;
grant execute on function public.create_workspace_invitation(uuid, text, text),
	public.list_workspace_invitations(uuid), public.revoke_workspace_invitation(uuid),
	public.refresh_workspace_invitation_token(uuid), public.accept_workspace_invitation(text)
	to authenticated, service_role;
-- An invitation link opened without a session must say so in words the client recognises.
grant execute on function public.accept_workspace_invitation(text) to anon;
