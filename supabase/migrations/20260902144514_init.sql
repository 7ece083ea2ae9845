-- Zephra Cloud: the tables, access rules and triggers of the team backend.
--
-- The same file runs on a hosted project (which already has the auth schema, its functions and the
-- API roles) and on a bare PostgreSQL started by zephra-cloud (which has none of them), so everything
-- a hosted project provides is created here only when it is missing.

-- ---------------------------------------------------------------------------------------------
-- What a hosted project already has
-- ---------------------------------------------------------------------------------------------

do $$
begin
	if not exists (select 1 from pg_roles where rolname = 'anon') then
		create role anon nologin noinherit;
	end if;
	if not exists (select 1 from pg_roles where rolname = 'authenticated') then
		create role authenticated nologin noinherit;
	end if;
	if not exists (select 1 from pg_roles where rolname = 'service_role') then
		create role service_role nologin noinherit bypassrls;
	end if;
end
$$;

-- A hosted project keeps its extensions in the schema `extensions` and its auth schema belongs to
-- the auth service: both are created (and granted) here only when they do not exist yet.
do $$
begin
	if not exists (select 1 from pg_namespace where nspname = 'extensions') then
		create schema extensions;
		grant usage on schema extensions to anon, authenticated, service_role;
	end if;
	if not exists (select 1 from pg_namespace where nspname = 'auth') then
		create schema auth;
		grant usage on schema auth to anon, authenticated, service_role;
	end if;
end
$$;
create extension if not exists pgcrypto with schema extensions;

-- Guarded by hand rather than "if not exists": that form still needs CREATE on the schema, which a
-- hosted project's migration role does not have on `auth`.
do $$
begin
	if to_regclass('auth.users') is null then
		create table auth.users (
			id uuid primary key default gen_random_uuid(),
			email text unique,
			encrypted_password text,
			email_confirmed_at timestamptz,
			raw_user_meta_data jsonb not null default '{}'::jsonb,
			raw_app_meta_data jsonb not null default '{}'::jsonb,
			created_at timestamptz not null default now(),
			updated_at timestamptz not null default now()
		);
	end if;
end
$$;

-- The caller's identity comes from the claims the API layer sets for the transaction
-- (request.jwt.claims); the older per-claim setting is honoured too.
do $$
begin
	if to_regprocedure('auth.jwt()') is null then
		execute $f$
			create function auth.jwt() returns jsonb language sql stable as $body$
				select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb
			$body$
		$f$;
	end if;
	if to_regprocedure('auth.uid()') is null then
		execute $f$
			create function auth.uid() returns uuid language sql stable as $body$
				select nullif(coalesce(nullif(current_setting('request.jwt.claim.sub', true), ''),
					auth.jwt() ->> 'sub'), '')::uuid
			$body$
		$f$;
	end if;
	if to_regprocedure('auth.role()') is null then
		execute $f$
			create function auth.role() returns text language sql stable as $body$
				select nullif(coalesce(nullif(current_setting('request.jwt.claim.role', true), ''),
					auth.jwt() ->> 'role'), '')
			$body$
		$f$;
	end if;
end
$$;

grant usage on schema public to anon, authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Shared trigger functions
-- ---------------------------------------------------------------------------------------------

-- The backend owns updated_at: clients compare stamps to settle conflicts, so the stamp must come
-- from one clock and must move forward on every write, even twice within one transaction.
create or replace function public.zephra_stamp_updated_at() returns trigger
language plpgsql set search_path = pg_catalog, public as $$
begin
	if tg_op = 'UPDATE' then
		new.updated_at := greatest(clock_timestamp(), old.updated_at + interval '1 microsecond');
	else
		new.updated_at := clock_timestamp();
	end if;
	return new;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Tables
-- ---------------------------------------------------------------------------------------------

create table if not exists public.profiles (
	id uuid primary key references auth.users (id) on delete cascade,
	display_name text,
	avatar_url text,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now()
);

create table if not exists public.workspaces (
	id uuid primary key default gen_random_uuid(),
	name text not null check (length(btrim(name)) > 0 and length(name) <= 200),
	is_personal boolean not null default false,
	created_by uuid references auth.users (id) on delete set null,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now()
);
create unique index if not exists workspaces_one_personal_per_user
	on public.workspaces (created_by) where is_personal;

create table if not exists public.workspace_members (
	id uuid primary key default gen_random_uuid(),
	workspace_id uuid not null references public.workspaces (id) on delete cascade,
	user_id uuid not null references auth.users (id) on delete cascade,
	role text not null default 'member' check (role in ('owner', 'admin', 'member', 'viewer')),
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now(),
	unique (workspace_id, user_id),
	-- lets the REST layer embed profiles(display_name) in a member row
	constraint workspace_members_user_id_profiles_fkey
		foreign key (user_id) references public.profiles (id) on delete cascade
);
create index if not exists workspace_members_user_idx on public.workspace_members (user_id);

create table if not exists public.collections (
	id text primary key check (length(id) between 1 and 200),
	workspace_id uuid not null references public.workspaces (id) on delete cascade,
	name text not null default '',
	description text not null default '',
	auth jsonb,
	variables jsonb not null default '[]'::jsonb,
	sort_order double precision not null default 0,
	created_by text,
	updated_by text,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now(),
	deleted_at timestamptz
);
create index if not exists collections_workspace_idx on public.collections (workspace_id);

create table if not exists public.folders (
	id text primary key check (length(id) between 1 and 200),
	workspace_id uuid not null references public.workspaces (id) on delete cascade,
	collection_id text not null,
	parent_folder_id text,
	name text not null default '',
	sort_order double precision not null default 0,
	created_by text,
	updated_by text,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now(),
	deleted_at timestamptz,
	constraint folders_collection_id_fkey
		foreign key (collection_id) references public.collections (id) on delete cascade,
	constraint folders_parent_folder_id_fkey
		foreign key (parent_folder_id) references public.folders (id) on delete cascade
);
create index if not exists folders_workspace_idx on public.folders (workspace_id);

create table if not exists public.requests (
	id text primary key check (length(id) between 1 and 200),
	workspace_id uuid not null references public.workspaces (id) on delete cascade,
	collection_id text not null,
	folder_id text,
	name text not null default '',
	method text not null default 'GET',
	url text not null default '',
	headers jsonb not null default '[]'::jsonb,
	query_params jsonb not null default '[]'::jsonb,
	body jsonb,
	auth jsonb,
	settings jsonb,
	sort_order double precision not null default 0,
	created_by text,
	updated_by text,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now(),
	deleted_at timestamptz,
	constraint requests_collection_id_fkey
		foreign key (collection_id) references public.collections (id) on delete cascade,
	constraint requests_folder_id_fkey
		foreign key (folder_id) references public.folders (id) on delete cascade
);
create index if not exists requests_workspace_idx on public.requests (workspace_id);

create table if not exists public.user_globals (
	user_id uuid primary key references auth.users (id) on delete cascade,
	variables jsonb not null default '[]'::jsonb,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now()
);

create table if not exists public.user_environments (
	id text primary key check (length(id) between 1 and 200),
	user_id uuid not null references auth.users (id) on delete cascade,
	-- no foreign key: an environment may belong to a collection that exists only on the device
	collection_id text,
	workspace_id uuid references public.workspaces (id) on delete set null,
	name text not null default '',
	variables jsonb not null default '[]'::jsonb,
	is_active boolean not null default false,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now(),
	deleted_at timestamptz
);
create index if not exists user_environments_user_idx on public.user_environments (user_id);
create index if not exists user_environments_workspace_idx on public.user_environments (workspace_id);

create table if not exists public.user_history (
	id text primary key check (length(id) between 1 and 200),
	user_id uuid not null references auth.users (id) on delete cascade,
	method text not null default 'GET',
	url text not null default '',
	request_json jsonb,
	response_json jsonb,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now()
);
create index if not exists user_history_user_idx on public.user_history (user_id, created_at desc);

-- The token itself is never stored: only its SHA-256, so a read of the table cannot join anyone.
create table if not exists public.workspace_invitations (
	id uuid primary key default gen_random_uuid(),
	workspace_id uuid not null references public.workspaces (id) on delete cascade,
	email text,
	role text not null check (role in ('admin', 'member', 'viewer')),
	token_hash text not null unique,
	invited_by uuid references auth.users (id) on delete set null,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now(),
	expires_at timestamptz not null,
	accepted_at timestamptz,
	accepted_by uuid references auth.users (id) on delete set null,
	revoked_at timestamptz
);
create index if not exists workspace_invitations_workspace_idx on public.workspace_invitations (workspace_id);

-- Secret names and stamps are visible to every member; the values live apart, in a table no API
-- role may read, encrypted with a key only the server holds.
create table if not exists public.workspace_secrets (
	id uuid primary key default gen_random_uuid(),
	workspace_id uuid not null references public.workspaces (id) on delete cascade,
	name text not null check (length(btrim(name)) > 0 and length(name) <= 200),
	created_by uuid references auth.users (id) on delete set null,
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now(),
	unique (workspace_id, name)
);

create table if not exists public.workspace_secret_values (
	secret_id uuid primary key references public.workspace_secrets (id) on delete cascade,
	ciphertext bytea not null
);

create table if not exists public.workspace_secret_access (
	id uuid primary key default gen_random_uuid(),
	secret_id uuid not null references public.workspace_secrets (id) on delete cascade,
	workspace_id uuid not null references public.workspaces (id) on delete cascade,
	user_id uuid not null references auth.users (id) on delete cascade,
	granted_by uuid references auth.users (id) on delete set null,
	granted_at timestamptz not null default now(),
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now(),
	unique (secret_id, user_id)
);

do $$
declare
	t text;
begin
	foreach t in array array['profiles', 'workspaces', 'workspace_members', 'collections', 'folders',
		'requests', 'user_globals', 'user_environments', 'user_history', 'workspace_invitations',
		'workspace_secrets', 'workspace_secret_access']
	loop
		execute format('drop trigger if exists zephra_stamp_updated_at on public.%I', t);
		execute format('create trigger zephra_stamp_updated_at before insert or update on public.%I
			for each row execute function public.zephra_stamp_updated_at()', t);
	end loop;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Membership helpers for the policies. SECURITY DEFINER so that a policy on workspace_members can
-- ask about workspace_members without recursing into its own policy.
-- ---------------------------------------------------------------------------------------------

create or replace function public.workspace_role_of(ws uuid) returns text
language sql stable security definer set search_path = pg_catalog, public as $$
	select m.role from public.workspace_members m where m.workspace_id = ws and m.user_id = auth.uid()
$$;

create or replace function public.is_workspace_member(ws uuid) returns boolean
language sql stable security definer set search_path = pg_catalog, public as $$
	select exists (select 1 from public.workspace_members m where m.workspace_id = ws and m.user_id = auth.uid())
$$;

create or replace function public.can_edit_workspace(ws uuid) returns boolean
language sql stable security definer set search_path = pg_catalog, public as $$
	select coalesce(public.workspace_role_of(ws) in ('owner', 'admin', 'member'), false)
$$;

create or replace function public.can_manage_workspace(ws uuid) returns boolean
language sql stable security definer set search_path = pg_catalog, public as $$
	select coalesce(public.workspace_role_of(ws) in ('owner', 'admin'), false)
$$;

create or replace function public.shares_workspace_with(other uuid) returns boolean
language sql stable security definer set search_path = pg_catalog, public as $$
	select exists (
		select 1 from public.workspace_members a
		join public.workspace_members b on b.workspace_id = a.workspace_id
		where a.user_id = auth.uid() and b.user_id = other)
$$;

revoke all on function public.workspace_role_of(uuid), public.is_workspace_member(uuid),
	public.can_edit_workspace(uuid), public.can_manage_workspace(uuid), public.shares_workspace_with(uuid)
	from public, anon;
grant execute on function public.workspace_role_of(uuid), public.is_workspace_member(uuid),
	public.can_edit_workspace(uuid), public.can_manage_workspace(uuid), public.shares_workspace_with(uuid)
	to authenticated, service_role;

-- A folder or request hangs only under parents of its own workspace: a foreign key alone would let
-- a member attach rows to another team's collection (and learn that its id exists).
create or replace function public.zephra_check_parents() returns trigger
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	parent_folder text := to_jsonb(new) ->> case when tg_table_name = 'folders' then 'parent_folder_id' else 'folder_id' end;
begin
	if exists (select 1 from public.collections c where c.id = new.collection_id and c.workspace_id <> new.workspace_id)
		or exists (select 1 from public.folders f where f.id = parent_folder
			and (f.workspace_id <> new.workspace_id or f.collection_id <> new.collection_id)) then
		raise exception '% % has a parent in another workspace or collection', tg_table_name, new.id
			using errcode = '23503';
	end if;
	return new;
end
$$;
drop trigger if exists zephra_check_parents on public.folders;
create trigger zephra_check_parents before insert or update of workspace_id, collection_id, parent_folder_id
	on public.folders for each row execute function public.zephra_check_parents();
drop trigger if exists zephra_check_parents on public.requests;
create trigger zephra_check_parents before insert or update of workspace_id, collection_id, folder_id
	on public.requests for each row execute function public.zephra_check_parents();

-- ---------------------------------------------------------------------------------------------
-- A new account gets its profile and its personal workspace
-- ---------------------------------------------------------------------------------------------

create or replace function public.zephra_handle_new_user() returns trigger
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	meta jsonb := coalesce(new.raw_user_meta_data, '{}'::jsonb);
	shown text;
	ws uuid;
begin
	shown := coalesce(nullif(btrim(meta ->> 'full_name'), ''), nullif(btrim(meta ->> 'name'), ''),
		nullif(btrim(split_part(coalesce(new.email, ''), '@', 1)), ''));
	insert into public.profiles (id, display_name, avatar_url)
	values (new.id, shown, nullif(meta ->> 'avatar_url', ''))
	on conflict (id) do nothing;

	if not exists (select 1 from public.workspaces w where w.created_by = new.id and w.is_personal) then
		insert into public.workspaces (name, is_personal, created_by)
		values ('Personal', true, new.id) returning id into ws;
		insert into public.workspace_members (workspace_id, user_id, role) values (ws, new.id, 'owner');
	end if;
	return new;
end
$$;

drop trigger if exists zephra_on_auth_user_created on auth.users;
create trigger zephra_on_auth_user_created after insert on auth.users
	for each row execute function public.zephra_handle_new_user();

-- ---------------------------------------------------------------------------------------------
-- Row-level security: members read their workspaces' rows, owners/admins/members write them,
-- viewers only read; a user's own data is the user's alone, except environments of shared
-- workspaces, which the workspace's members see and editors may update.
-- ---------------------------------------------------------------------------------------------

alter table public.profiles enable row level security;
alter table public.workspaces enable row level security;
alter table public.workspace_members enable row level security;
alter table public.collections enable row level security;
alter table public.folders enable row level security;
alter table public.requests enable row level security;
alter table public.user_globals enable row level security;
alter table public.user_environments enable row level security;
alter table public.user_history enable row level security;
alter table public.workspace_invitations enable row level security;
alter table public.workspace_secrets enable row level security;
alter table public.workspace_secret_values enable row level security;
alter table public.workspace_secret_access enable row level security;

-- Privileges first: anon reaches no table; authenticated gets exactly the verbs the client uses
-- (no DELETE anywhere: content is deleted softly, membership through the procedures).
revoke all on public.profiles, public.workspaces, public.workspace_members, public.collections,
	public.folders, public.requests, public.user_globals, public.user_environments, public.user_history,
	public.workspace_invitations, public.workspace_secrets, public.workspace_secret_values,
	public.workspace_secret_access from public, anon, authenticated;
grant all on public.profiles, public.workspaces, public.workspace_members, public.collections,
	public.folders, public.requests, public.user_globals, public.user_environments, public.user_history,
	public.workspace_invitations, public.workspace_secrets, public.workspace_secret_access to service_role;
grant select on public.profiles, public.workspaces, public.workspace_members, public.collections,
	public.folders, public.requests, public.user_globals, public.user_environments, public.user_history,
	public.workspace_invitations, public.workspace_secrets, public.workspace_secret_access to authenticated;
grant insert, update on public.collections, public.folders, public.requests, public.user_globals,
	public.user_environments, public.user_history to authenticated;
grant update (name) on public.workspaces to authenticated;
grant update (display_name, avatar_url) on public.profiles to authenticated;

drop policy if exists profiles_read on public.profiles;
create policy profiles_read on public.profiles for select to authenticated
	using (id = auth.uid() or public.shares_workspace_with(id));
drop policy if exists profiles_update_own on public.profiles;
create policy profiles_update_own on public.profiles for update to authenticated
	using (id = auth.uid()) with check (id = auth.uid());

drop policy if exists workspaces_read on public.workspaces;
create policy workspaces_read on public.workspaces for select to authenticated
	using (public.is_workspace_member(id));
drop policy if exists workspaces_rename on public.workspaces;
create policy workspaces_rename on public.workspaces for update to authenticated
	using (public.can_manage_workspace(id) and not is_personal)
	with check (public.can_manage_workspace(id) and not is_personal);

drop policy if exists workspace_members_read on public.workspace_members;
create policy workspace_members_read on public.workspace_members for select to authenticated
	using (user_id = auth.uid() or public.is_workspace_member(workspace_id));

do $$
declare
	t text;
begin
	foreach t in array array['collections', 'folders', 'requests'] loop
		execute format('drop policy if exists %I on public.%I', t || '_read', t);
		execute format('create policy %I on public.%I for select to authenticated
			using (public.is_workspace_member(workspace_id))', t || '_read', t);
		execute format('drop policy if exists %I on public.%I', t || '_insert', t);
		execute format('create policy %I on public.%I for insert to authenticated
			with check (public.can_edit_workspace(workspace_id))', t || '_insert', t);
		execute format('drop policy if exists %I on public.%I', t || '_update', t);
		execute format('create policy %I on public.%I for update to authenticated
			using (public.can_edit_workspace(workspace_id))
			with check (public.can_edit_workspace(workspace_id))', t || '_update', t);
	end loop;
	foreach t in array array['user_globals', 'user_history'] loop
		execute format('drop policy if exists %I on public.%I', t || '_own', t);
		execute format('create policy %I on public.%I for all to authenticated
			using (user_id = auth.uid()) with check (user_id = auth.uid())', t || '_own', t);
	end loop;
end
$$;

drop policy if exists user_environments_read on public.user_environments;
create policy user_environments_read on public.user_environments for select to authenticated
	using (user_id = auth.uid()
		or (workspace_id is not null and public.is_workspace_member(workspace_id)));
drop policy if exists user_environments_insert on public.user_environments;
create policy user_environments_insert on public.user_environments for insert to authenticated
	with check (user_id = auth.uid()
		and (workspace_id is null or public.is_workspace_member(workspace_id)));
-- A teammate's environment may be updated by editors of its shared workspace, never created.
drop policy if exists user_environments_update on public.user_environments;
create policy user_environments_update on public.user_environments for update to authenticated
	using (user_id = auth.uid()
		or (workspace_id is not null and public.can_edit_workspace(workspace_id)))
	with check ((user_id = auth.uid()
			and (workspace_id is null or public.is_workspace_member(workspace_id)))
		or (workspace_id is not null and public.can_edit_workspace(workspace_id)));

-- The owner of an environment never changes through an update, whoever makes it, and a teammate
-- may not carry someone's environment into another workspace.
create or replace function public.zephra_keep_environment_owner() returns trigger
language plpgsql set search_path = pg_catalog, public as $$
begin
	if new.user_id is distinct from old.user_id then
		raise exception 'The owner of an environment cannot be changed' using errcode = '42501';
	end if;
	if new.workspace_id is distinct from old.workspace_id and old.user_id is distinct from auth.uid()
			and current_user in ('anon', 'authenticated') then
		raise exception 'Only the owner can move an environment to another workspace' using errcode = '42501';
	end if;
	return new;
end
$$;
drop trigger if exists zephra_keep_environment_owner on public.user_environments;
create trigger zephra_keep_environment_owner before update on public.user_environments
	for each row execute function public.zephra_keep_environment_owner();

drop policy if exists workspace_invitations_read on public.workspace_invitations;
create policy workspace_invitations_read on public.workspace_invitations for select to authenticated
	using (public.can_manage_workspace(workspace_id));

drop policy if exists workspace_secrets_read on public.workspace_secrets;
create policy workspace_secrets_read on public.workspace_secrets for select to authenticated
	using (public.is_workspace_member(workspace_id));

-- workspace_secret_values: RLS on and no policy at all; only the vault procedures reach it.

drop policy if exists workspace_secret_access_read on public.workspace_secret_access;
create policy workspace_secret_access_read on public.workspace_secret_access for select to authenticated
	using (user_id = auth.uid() or public.can_manage_workspace(workspace_id));
