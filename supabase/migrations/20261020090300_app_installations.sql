-- Installations of the desktop program: which version runs where, and which account (if any) uses
-- it. Written only through the procedures below; a signed-in user may read their own rows.

create table if not exists public.app_installations (
	installation_id uuid primary key,
	user_id uuid references auth.users (id) on delete set null,
	app_version text check (length(app_version) <= 100),
	platform text check (length(platform) <= 40),
	arch text check (length(arch) <= 100),
	os_version text check (length(os_version) <= 100),
	email_snapshot text check (length(email_snapshot) <= 320),
	display_name_snapshot text check (length(display_name_snapshot) <= 200),
	is_guest boolean not null default true,
	first_seen_at timestamptz not null default now(),
	last_seen_at timestamptz not null default now(),
	created_at timestamptz not null default now(),
	updated_at timestamptz not null default now()
);
create index if not exists app_installations_user_idx on public.app_installations (user_id);

drop trigger if exists zephra_stamp_updated_at on public.app_installations;
create trigger zephra_stamp_updated_at before insert or update on public.app_installations
	for each row execute function public.zephra_stamp_updated_at();

alter table public.app_installations enable row level security;
revoke all on public.app_installations from public, anon, authenticated;
grant all on public.app_installations to service_role;
grant select on public.app_installations to authenticated;
drop policy if exists app_installations_own on public.app_installations;
create policy app_installations_own on public.app_installations for select to authenticated
	using (user_id = auth.uid());

-- Called at every start, signed in or not (a guest calls with the anonymous key). It records the
-- version and platform only; who uses the installation is changed by the two procedures after it.
create or replace function public.register_app_installation(installation_id uuid, app_version text default null,
	platform text default null, arch text default null, os_version text default null) returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
begin
	if installation_id is null then
		raise exception 'installation_id is required' using errcode = '22023';
	end if;
	insert into public.app_installations as a (installation_id, app_version, platform, arch, os_version)
		values (installation_id, left(app_version, 100), left(lower(platform), 40), left(arch, 100),
			left(os_version, 100))
		on conflict on constraint app_installations_pkey do update
			set app_version = excluded.app_version, platform = excluded.platform, arch = excluded.arch,
				os_version = excluded.os_version, last_seen_at = now();
end
$$;

create or replace function public.link_app_installation_to_user(installation_id uuid,
	email_snapshot text default null, display_name_snapshot text default null) returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	me uuid := public.zephra_require_user();
begin
	if installation_id is null then
		raise exception 'installation_id is required' using errcode = '22023';
	end if;
	insert into public.app_installations as a (installation_id, user_id, email_snapshot,
			display_name_snapshot, is_guest)
		values (installation_id, me, left(email_snapshot, 320), left(display_name_snapshot, 200), false)
		on conflict on constraint app_installations_pkey do update
			set user_id = me, email_snapshot = excluded.email_snapshot,
				display_name_snapshot = excluded.display_name_snapshot, is_guest = false, last_seen_at = now();
end
$$;

-- At sign-out. Only the account linked to the installation (or nobody, for an unlinked one) may
-- turn it into a guest installation.
create or replace function public.mark_app_installation_guest(installation_id uuid) returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	linked uuid;
begin
	select a.user_id into linked from public.app_installations a
		where a.installation_id = mark_app_installation_guest.installation_id;
	if linked is not null and linked is distinct from auth.uid() then
		raise exception 'not allowed: this installation belongs to another account' using errcode = '42501';
	end if;
	update public.app_installations a
		set user_id = null, email_snapshot = null, display_name_snapshot = null, is_guest = true,
			last_seen_at = now()
		where a.installation_id = mark_app_installation_guest.installation_id;
end
$$;

revoke all on function public.register_app_installation(uuid, text, text, text, text),
	public.link_app_installation_to_user(uuid, text, text), public.mark_app_installation_guest(uuid)
	from public, anon, authenticated;
grant execute on function public.register_app_installation(uuid, text, text, text, text),
	public.mark_app_installation_guest(uuid) to anon, authenticated, service_role;
grant execute on function public.link_app_installation_to_user(uuid, text, text) to authenticated, service_role;

-- a hosted project's REST service caches the schema; tell it to look again (no-op elsewhere)
notify pgrst, 'reload schema';
