-- Columns the sync engine added after the first release: favourite collections and request scripts.
-- Projects created from the first migration alone lack them, and every push of a collection or
-- request fails until this file runs.

alter table public.collections add column if not exists favorite boolean not null default false;
alter table public.requests add column if not exists scripts jsonb;

-- Older projects may have been created before method was constrained; the client upper-cases it,
-- so anything else is a bug worth refusing rather than storing.
do $$
begin
	if not exists (select 1 from pg_constraint where conname = 'requests_method_check') then
		alter table public.requests add constraint requests_method_check
			check (method in ('GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'));
	end if;
end
$$;
