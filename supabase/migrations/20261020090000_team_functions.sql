-- Team procedures: shared workspaces and their members. Membership is written only here, never
-- through the table interface, so every rule about roles lives in one place.

create or replace function public.zephra_require_user() returns uuid
language plpgsql stable set search_path = pg_catalog, public as $$
declare
	me uuid := auth.uid();
begin
	if me is null then
		raise exception 'Not authenticated' using errcode = '28000';
	end if;
	return me;
end
$$;

create or replace function public.zephra_user_email(who uuid) returns text
language sql stable security definer set search_path = pg_catalog, public as $$
	select u.email::text from auth.users u where u.id = who
$$;

revoke all on function public.zephra_require_user(), public.zephra_user_email(uuid) from public, anon, authenticated;
grant execute on function public.zephra_require_user() to authenticated, service_role;

create or replace function public.create_shared_workspace(ws_name text) returns uuid
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	me uuid := public.zephra_require_user();
	clean text := btrim(coalesce(ws_name, ''));
	ws uuid;
begin
	if clean = '' then
		raise exception 'Workspace name is required' using errcode = '22023';
	end if;
	if length(clean) > 200 then
		raise exception 'Workspace name is too long (at most 200 characters)' using errcode = '22023';
	end if;
	insert into public.workspaces (name, is_personal, created_by) values (clean, false, me) returning id into ws;
	insert into public.workspace_members (workspace_id, user_id, role) values (ws, me, 'owner');
	return ws;
end
$$;

create or replace function public.delete_shared_workspace(ws_id uuid) returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	me uuid := public.zephra_require_user();
	target public.workspaces;
begin
	select * into target from public.workspaces w where w.id = ws_id;
	if not found or not public.is_workspace_member(ws_id) then
		raise exception 'not allowed: workspace not found or you are not a member' using errcode = '42501';
	end if;
	if target.is_personal then
		raise exception 'not allowed: a personal workspace cannot be deleted' using errcode = '42501';
	end if;
	if public.workspace_role_of(ws_id) <> 'owner' then
		raise exception 'not allowed: only the workspace owner can delete it' using errcode = '42501';
	end if;
	delete from public.workspaces w where w.id = ws_id;
end
$$;

create or replace function public.list_workspace_members(ws_id uuid)
returns table (user_id uuid, role text, display_name text, email text)
language plpgsql stable security definer set search_path = pg_catalog, public as $$
begin
	perform public.zephra_require_user();
	if not public.is_workspace_member(ws_id) then
		raise exception 'not allowed: you are not a member of this workspace' using errcode = '42501';
	end if;
	return query
		select m.user_id, m.role, p.display_name, u.email::text
		from public.workspace_members m
		left join public.profiles p on p.id = m.user_id
		left join auth.users u on u.id = m.user_id
		where m.workspace_id = ws_id
		order by case m.role when 'owner' then 0 when 'admin' then 1 when 'member' then 2 else 3 end,
			lower(coalesce(p.display_name, u.email::text, '')), m.user_id;
end
$$;

-- Checks shared by the role change and the removal: the caller manages the workspace, the target
-- is a member and not its owner, and nobody changes their own standing this way.
create or replace function public.zephra_check_member_change(ws_id uuid, target_user uuid) returns text
language plpgsql stable security definer set search_path = pg_catalog, public as $$
declare
	me uuid := public.zephra_require_user();
	target_role text;
begin
	if not public.can_manage_workspace(ws_id) then
		raise exception 'not allowed: only owners and admins can manage members' using errcode = '42501';
	end if;
	if (select w.is_personal from public.workspaces w where w.id = ws_id) then
		raise exception 'not allowed: a personal workspace has no other members' using errcode = '42501';
	end if;
	select m.role into target_role from public.workspace_members m
		where m.workspace_id = ws_id and m.user_id = target_user;
	if target_role is null then
		raise exception 'not a member of this workspace' using errcode = 'P0002';
	end if;
	if target_role = 'owner' then
		raise exception 'not allowed: the owner''s role cannot be changed' using errcode = '42501';
	end if;
	if target_user = me then
		raise exception 'not allowed: you cannot change your own role' using errcode = '42501';
	end if;
	return target_role;
end
$$;
revoke all on function public.zephra_check_member_change(uuid, uuid) from public, anon, authenticated;

create or replace function public.set_workspace_member_role(ws_id uuid, target_user uuid, new_role text)
returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
declare
	wanted text := lower(btrim(coalesce(new_role, '')));
begin
	perform public.zephra_require_user();
	if wanted not in ('admin', 'member', 'viewer') then
		raise exception 'invalid role: choose admin, member or viewer' using errcode = '22023';
	end if;
	perform public.zephra_check_member_change(ws_id, target_user);
	update public.workspace_members m set role = wanted
		where m.workspace_id = ws_id and m.user_id = target_user and m.role <> wanted;
end
$$;

create or replace function public.remove_workspace_member(ws_id uuid, target_user uuid) returns void
language plpgsql security definer set search_path = pg_catalog, public as $$
begin
	perform public.zephra_check_member_change(ws_id, target_user);
	-- the grants of a former member go with the membership
	delete from public.workspace_secret_access a where a.workspace_id = ws_id and a.user_id = target_user;
	delete from public.workspace_members m where m.workspace_id = ws_id and m.user_id = target_user;
end
$$;

revoke all on function public.create_shared_workspace(text), public.delete_shared_workspace(uuid),
	public.list_workspace_members(uuid), public.set_workspace_member_role(uuid, uuid, text),
	public.remove_workspace_member(uuid, uuid) from public, anon;
grant execute on function public.create_shared_workspace(text), public.delete_shared_workspace(uuid),
	public.list_workspace_members(uuid), public.set_workspace_member_role(uuid, uuid, text),
	public.remove_workspace_member(uuid, uuid) to authenticated, service_role;
