-- Live change feed for the synced tables.
--
-- Two consumers: a hosted project's realtime service reads the publication `supabase_realtime`;
-- zephra-cloud LISTENs on the channel `zephra_changes`. The NOTIFY payload names the table, the
-- operation, the row's primary key and the columns that decide who may see it ("scope") — never the
-- row's contents: a payload is limited to 8000 bytes and the server re-reads every changed row as
-- each subscriber, so the access rules decide what a subscriber receives.

create or replace function public.zephra_change_columns(rec jsonb, cols text) returns jsonb
language sql immutable set search_path = pg_catalog as $$
	select coalesce(jsonb_object_agg(c, rec -> c), '{}'::jsonb)
	from unnest(string_to_array(nullif(cols, ''), ',')) as c
$$;

-- Trigger arguments: the primary-key columns, then the scope columns (both comma-separated).
create or replace function public.zephra_notify_change() returns trigger
language plpgsql set search_path = pg_catalog, public as $$
declare
	rec jsonb := case when tg_op = 'DELETE' then to_jsonb(old) else to_jsonb(new) end;
	scope jsonb := public.zephra_change_columns(rec, tg_argv[1]);
	old_scope jsonb;
	payload jsonb;
begin
	payload := jsonb_build_object(
		'schema', tg_table_schema,
		'table', tg_table_name,
		'type', tg_op,
		'commit_timestamp', to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"'),
		'keys', public.zephra_change_columns(rec, tg_argv[0]),
		'scope', scope);
	if tg_op = 'UPDATE' then
		-- a row that moved out of a scope must still reach the subscribers of the old one
		old_scope := public.zephra_change_columns(to_jsonb(old), tg_argv[1]);
		if old_scope is distinct from scope then
			payload := payload || jsonb_build_object('old_scope', old_scope);
		end if;
	end if;
	perform pg_notify('zephra_changes', payload::text);
	return null;
end
$$;

create or replace function public.zephra_publish(tbl text, key_cols text, scope_cols text) returns void
language plpgsql set search_path = pg_catalog, public as $$
begin
	execute format('drop trigger if exists zephra_notify_change on public.%I', tbl);
	execute format('create trigger zephra_notify_change after insert or update or delete on public.%I
		for each row execute function public.zephra_notify_change(%L, %L)', tbl, key_cols, scope_cols);
	-- a hosted realtime service filters deletes on the old row, so it needs every column of it
	execute format('alter table public.%I replica identity full', tbl);
	if not exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
		create publication supabase_realtime;
	end if;
	if not exists (select 1 from pg_publication_tables
			where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = tbl) then
		execute format('alter publication supabase_realtime add table public.%I', tbl);
	end if;
end
$$;
revoke all on function public.zephra_publish(text, text, text) from public, anon, authenticated;

select public.zephra_publish('collections', 'id', 'workspace_id');
select public.zephra_publish('folders', 'id', 'workspace_id');
select public.zephra_publish('requests', 'id', 'workspace_id');
select public.zephra_publish('user_globals', 'user_id', 'user_id');
select public.zephra_publish('user_environments', 'id', 'user_id,workspace_id');
select public.zephra_publish('user_history', 'id', 'user_id');
