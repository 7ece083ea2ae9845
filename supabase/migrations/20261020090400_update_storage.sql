-- The public bucket that holds the update manifests (latest.json, previous.json) and packages.
-- On a hosted project it is a row of the storage service; zephra-cloud serves the bucket from a
-- folder instead and has no storage schema, so there this file does nothing.
do $$
begin
	if to_regclass('storage.buckets') is not null then
		execute $sql$
			insert into storage.buckets (id, name, public) values ('zephra-updates', 'zephra-updates', true)
			on conflict (id) do update set public = true
		$sql$;
	end if;
end
$$;
