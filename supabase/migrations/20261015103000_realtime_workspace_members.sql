-- Live change feed for membership, invitations, the vault and the workspace rows themselves, so
-- that a role change, a removal, a rename or a new secret reaches every open client at once.

select public.zephra_publish('workspace_members', 'id', 'workspace_id,user_id');
select public.zephra_publish('workspace_invitations', 'id', 'workspace_id');
select public.zephra_publish('workspace_secrets', 'id', 'workspace_id');
select public.zephra_publish('workspace_secret_access', 'id', 'workspace_id,user_id,secret_id');
select public.zephra_publish('workspaces', 'id', 'id');

-- Deleting a workspace cascades its members away before any AFTER trigger runs, and then nobody
-- could be told. So its DELETE is announced from a BEFORE trigger, with the members who may see it.
-- (NOTIFY is delivered at commit only, so a rolled-back delete announces nothing.)
create or replace function public.zephra_notify_workspace_delete() returns trigger
language plpgsql security definer set search_path = pg_catalog, public as $$
begin
	perform pg_notify('zephra_changes', jsonb_build_object(
		'schema', tg_table_schema,
		'table', tg_table_name,
		'type', 'DELETE',
		'commit_timestamp', to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
		'keys', jsonb_build_object('id', old.id),
		'scope', jsonb_build_object('id', old.id, 'member_ids', coalesce(
			(select jsonb_agg(m.user_id) from public.workspace_members m where m.workspace_id = old.id),
			'[]'::jsonb)))::text);
	return old;
end
$$;
drop trigger if exists zephra_notify_change on public.workspaces;
create trigger zephra_notify_change after insert or update on public.workspaces
	for each row execute function public.zephra_notify_change('id', 'id');
drop trigger if exists zephra_notify_workspace_delete on public.workspaces;
create trigger zephra_notify_workspace_delete before delete on public.workspaces
	for each row execute function public.zephra_notify_workspace_delete();

-- Whether the calling subscriber may see a change, judged from the scope of its NOTIFY payload.
-- The server asks this for deletes (the row is gone and cannot be re-read); it runs as the caller
-- and mirrors the read policies of each table.
create or replace function public.zephra_can_see_scope(tbl text, scope jsonb) returns boolean
language plpgsql stable security invoker set search_path = pg_catalog, public as $$
declare
	me uuid := auth.uid();
	ws uuid := nullif(scope ->> 'workspace_id', '')::uuid;
	owner_id uuid := nullif(scope ->> 'user_id', '')::uuid;
begin
	if me is null then
		return false;
	end if;
	case tbl
		when 'workspaces' then
			return coalesce(scope -> 'member_ids' ? me::text, false)
				or public.is_workspace_member(nullif(scope ->> 'id', '')::uuid);
		when 'collections', 'folders', 'requests', 'workspace_secrets' then
			return ws is not null and public.is_workspace_member(ws);
		when 'workspace_members' then
			return owner_id = me or (ws is not null and public.is_workspace_member(ws));
		when 'workspace_invitations' then
			return ws is not null and public.can_manage_workspace(ws);
		when 'workspace_secret_access' then
			return owner_id = me or (ws is not null and public.can_manage_workspace(ws));
		when 'user_globals', 'user_history' then
			return owner_id = me;
		when 'user_environments' then
			return owner_id = me or (ws is not null and public.is_workspace_member(ws));
		else
			return false;
	end case;
end
$$;
revoke all on function public.zephra_can_see_scope(text, jsonb) from public, anon;
grant execute on function public.zephra_can_see_scope(text, jsonb) to authenticated, service_role;
