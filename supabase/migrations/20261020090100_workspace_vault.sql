-- The workspace vault: named secrets of a shared workspace, encrypted at rest.
--
-- pgcrypto is found through the search path (schema `extensions`, or `public` where an existing
-- database installed it there), so the procedures work wherever the extension lives.
--
-- Values are encrypted with pgcrypto (OpenPGP symmetric, AES-256) under a key the API server holds
-- outside the database and hands to each transaction as the setting `zephra.vault_key`. Without it
-- nothing is stored or revealed: a database dump or a stolen disk holds only ciphertext. Only these
-- procedures touch workspace_secret_values; owners and admins read every secret of their workspace,
-- other members the ones they were granted.

create or replace function public.zephra_vault_key() returns text
language plpgsql stable set search_path = pg_catalog as $$
declare
	k text := current_setting('zephra.vault_key', true);
begin
	if k is null or k = '' then
		raise exception 'Vault key is not configured on the server' using errcode = '55000';
	end if;
	return k;
end
$$;
revoke all on function public.zephra_vault_key() from public, anon, authenticated;

create or replace function public.zephra_can_read_secret(target uuid) returns boolean
language sql stable security definer set search_path = pg_catalog, public as $$
	select exists (
		select 1 from public.workspace_secrets s
		where s.id = target
			and (public.can_manage_workspace(s.workspace_id)
				or (public.is_workspace_member(s.workspace_id) and exists (
					select 1 from public.workspace_secret_access a
					where a.secret_id = s.id and a.user_id = auth.uid()))))
$$;
revoke all on function public.zephra_can_read_secret(uuid) from public, anon, authenticated;

-- The workspace of a secret the caller manages; anything else is refused without saying whether
-- the secret exists.
create or replace function public.zephra_managed_secret_workspace(target uuid) returns uuid
language plpgsql stable security definer set search_path = pg_catalog, public as $$
declare
	ws uuid;
begin
	perform public.zephra_require_user();
	select s.workspace_id into ws from public.workspace_secrets s where s.id = target;
	if ws is null or not public.can_manage_workspace(ws) then
		raise exception 'not allowed: only owners and admins manage shared secrets' using errcode = '42501';
	end if;
	return ws;
end
$$;
revoke all on function public.zephra_managed_secret_workspace(uuid) from public, anon, authenticated;

create or replace function public.list_workspace_secrets(ws_id uuid)
returns table (id uuid, name text, updated_at timestamptz, can_read boolean, can_manage boolean)
language plpgsql stable security definer set search_path = pg_catalog, public as $$
declare
	manager boolean;
begin
	perform public.zephra_require_user();
	if not public.is_workspace_member(ws_id) then
		raise exception 'not allowed: you are not a member of this workspace' using errcode = '42501';
	end if;
	manager := public.can_manage_workspace(ws_id);
	return query
		select s.id, s.name, s.updated_at,
			manager or exists (select 1 from public.workspace_secret_access a
				where a.secret_id = s.id and a.user_id = auth.uid()),
			manager
		from public.workspace_secrets s
		where s.workspace_id = ws_id
		order by lower(s.name), s.name;
end
$$;

create or replace function public.reveal_workspace_secret(target_id uuid) returns text
language plpgsql security definer set search_path = pg_catalog, extensions, public as $$
declare
	sealed bytea;
	k text;
begin
	perform public.zephra_require_user();
	if not public.zephra_can_read_secret(target_id) then
		raise exception 'no access to this secret' using errcode = '42501';
	end if;
	select v.ciphertext into sealed from public.workspace_secret_values v where v.secret_id = target_id;
	if sealed is null then
		raise exception 'Secret not found' using errcode = 'P0002';
	end if;
	k := public.zephra_vault_key();
	begin
		return pgp_sym_decrypt(sealed, k);
	exception when others then
		-- a wrong key gives "Wrong key or corrupt data"; say what the operator must fix
		raise exception 'Vault value cannot be decrypted with the server''s vault key' using errcode = '39000';
	end;
end
$$;

create or replace function public.upsert_workspace_secret(ws_id uuid, secret_name text, plain_value text,
	secret_id uuid default null) returns uuid
language plpgsql security definer set search_path = pg_catalog, extensions, public as $$
declare
	me uuid := public.zephra_require_user();
	clean text := btrim(coalesce(secret_name, ''));
	sealed bytea;
	sid uuid := secret_id;
begin
	if not public.can_manage_workspace(ws_id) then
		raise exception 'not allowed: only owners and admins manage shared secrets' using errcode = '42501';
	end if;
	if (select w.is_personal from public.workspaces w where w.id = ws_id) then
		raise exception 'not allowed: a personal workspace has no vault' using errcode = '42501';
	end if;
	if clean = '' then
		raise exception 'Secret name is required' using errcode = '22023';
	end if;
	if length(clean) > 200 then
		raise exception 'Secret name is too long (at most 200 characters)' using errcode = '22023';
	end if;
	if plain_value is null then
		raise exception 'Secret value is required' using errcode = '22023';
	end if;
	sealed := pgp_sym_encrypt(plain_value, public.zephra_vault_key(), 'cipher-algo=aes256');

	if sid is null then
		if exists (select 1 from public.workspace_secrets s where s.workspace_id = ws_id and s.name = clean) then
			raise exception 'A secret with this name already exists' using errcode = '23505';
		end if;
		begin
			insert into public.workspace_secrets (workspace_id, name, created_by)
				values (ws_id, clean, me) returning id into sid;
		exception when unique_violation then
			-- the same name created at the same moment by someone else
			raise exception 'A secret with this name already exists' using errcode = '23505';
		end;
		insert into public.workspace_secret_values (secret_id, ciphertext) values (sid, sealed);
	else
		if not exists (select 1 from public.workspace_secrets s where s.id = sid and s.workspace_id = ws_id) then
			raise exception 'Secret not found' using errcode = 'P0002';
		end if;
		if exists (select 1 from public.workspace_secrets s
				where s.workspace_id = ws_id and s.name = clean and s.id <> sid) then
			raise exception 'A secret with this name already exists' using errcode = '23505';
		end if;
		-- touching the row moves updated_at, which tells every device its cached value is stale
		update public.workspace_secrets s set name = clean where s.id = sid;
		insert into public.workspace_secret_values as v (secret_id, ciphertext) values (sid, sealed)
			on conflict on constraint workspace_secret_values_pkey do update set ciphertext = excluded.ciphertext;
	end if;
	return sid;
end
$$;

create or replace function public.delete_workspace_secret(target_id uuid) returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
begin
	perform public.zephra_managed_secret_workspace(target_id);
	delete from public.workspace_secrets s where s.id = target_id;
end
$$;

create or replace function public.grant_workspace_secret_access(target_secret_id uuid, target_user_id uuid)
returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	me uuid := public.zephra_require_user();
	ws uuid := public.zephra_managed_secret_workspace(target_secret_id);
begin
	if not exists (select 1 from public.workspace_members m
			where m.workspace_id = ws and m.user_id = target_user_id) then
		raise exception 'not a member of this workspace' using errcode = 'P0002';
	end if;
	insert into public.workspace_secret_access (secret_id, workspace_id, user_id, granted_by)
		values (target_secret_id, ws, target_user_id, me)
		on conflict on constraint workspace_secret_access_secret_id_user_id_key do nothing;
end
$$;

create or replace function public.revoke_workspace_secret_access(target_secret_id uuid, target_user_id uuid)
returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
begin
	perform public.zephra_managed_secret_workspace(target_secret_id);
	delete from public.workspace_secret_access a
		where a.secret_id = target_secret_id and a.user_id = target_user_id;
end
$$;

create or replace function public.list_workspace_secret_access(target_secret_id uuid)
returns table (user_id uuid, email text, display_name text, granted_at timestamptz)
language plpgsql stable security definer set search_path = pg_catalog, public as $$
begin
	perform public.zephra_managed_secret_workspace(target_secret_id);
	return query
		select a.user_id, u.email::text, p.display_name, a.granted_at
		from public.workspace_secret_access a
		left join auth.users u on u.id = a.user_id
		left join public.profiles p on p.id = a.user_id
		where a.secret_id = target_secret_id
		order by a.granted_at, a.user_id;
end
$$;

revoke all on function public.list_workspace_secrets(uuid), public.reveal_workspace_secret(uuid),
	public.upsert_workspace_secret(uuid, text, text, uuid), public.delete_workspace_secret(uuid),
	public.grant_workspace_secret_access(uuid, uuid), public.revoke_workspace_secret_access(uuid, uuid),
	public.list_workspace_secret_access(uuid) from public, anon;
grant execute on function public.list_workspace_secrets(uuid), public.reveal_workspace_secret(uuid),
	public.upsert_workspace_secret(uuid, text, text, uuid), public.delete_workspace_secret(uuid),
	public.grant_workspace_secret_access(uuid, uuid), public.revoke_workspace_secret_access(uuid, uuid),
	public.list_workspace_secret_access(uuid) to authenticated, service_role;
