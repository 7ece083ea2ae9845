#!/usr/bin/env bash
# Checks the team backend's SQL (supabase/migrations) on a real PostgreSQL 15: the migrations are
# applied to a fresh private cluster, then every case runs as a real caller would — inside one
# transaction with `SET LOCAL ROLE authenticated|anon` and the caller's JWT claims, exactly as the
# API server runs requests — so the access rules in the database decide.
#
# Usage: cloud_sql_test.sh [MIGRATIONS_DIR]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
MIGRATIONS=${1:-$HERE/../../supabase/migrations}
# shellcheck source=cluster.sh
source "$HERE/cluster.sh"

VAULT_KEY=test-vault-key-0123456789abcdef
PLAIN_SECRET='sk-live-Zq7PLAINTEXT-4242'
failures=0
checks=0

fail() {
	echo "FAIL: $1" >&2
	failures=$((failures + 1))
}

# Cases are collected and run in one psql session per batch (a connection costs more than most
# cases); each case still runs in its own transaction as its own caller. Anything that runs SQL
# directly first runs the collected cases, so cases always see the state they were written after.
BATCH=""
declare -a CASE_NAME=() CASE_WANT=()

psql_admin() {
	flush_cases
	psql -X -q -At -v ON_ERROR_STOP=1 "$@"
}

# The SQL that makes the current transaction act as WHO: a name from the users below, "anon",
# "nobody" (authenticated role without a subject) or "admin" (the superuser, for state checks).
caller_sql() {
	local who=$1 key=$2 role=authenticated claims
	case "$who" in
		admin) printf 'begin;\n'; return ;;
		anon) role=anon; claims='{"role":"anon"}' ;;
		nobody) claims='{"role":"authenticated"}' ;;
		*) claims=$(printf '{"sub":"%s","role":"authenticated","email":"%s"}' "${UID_OF[$who]}" "$who@example.com") ;;
	esac
	printf '\\o /dev/null\nbegin;\nset local role %s;\n' "$role"
	printf "select set_config('request.jwt.claims', '%s', true);\n" "$claims"
	printf "select set_config('zephra.vault_key', '%s', true);\n\\\\o\n" "$key"
}

# run_as USER SQL [KEY] — runs now and prints the SQL's results, or psql's error line.
run_as() {
	flush_cases
	{ caller_sql "$1" "${3-$VAULT_KEY}"; printf '%s;\ncommit;\n' "$2"; } | psql -X -q -At -v ON_ERROR_STOP=1 2>&1 || true
}

# expect NAME USER SQL REGEX [KEY] — the caller's output must match REGEX (extended).
expect() {
	local i=${#CASE_NAME[@]}
	# case tables are read with "~" between the fields: an empty or split pattern is a broken line
	if [ -z "$4" ] || [[ "$4" == *"~"* ]]; then
		fail "malformed case: $1"
		return
	fi
	CASE_NAME+=("$1: as $2")
	CASE_WANT+=("$4")
	BATCH+=$(printf '\\echo @@CASE %d\n' "$i"; caller_sql "$2" "${5-$VAULT_KEY}"; printf '%s;\ncommit;\n' "$3")
	BATCH+=$'\n'
}

# expect_admin NAME SQL REGEX — the same, read with the cluster's superuser.
expect_admin() {
	expect "$1" admin "$2" "$3"
}

flush_cases() {
	# a command substitution runs in a copy of this shell: running the batch there would run it twice
	[ -n "$BATCH" ] && [ "$BASHPID" = "$$" ] || return 0
	local out i line text
	local -a seg=()
	out=$(psql -X -q -At <<<"$BATCH" 2>&1 || true)
	i=-1
	while IFS= read -r line; do
		if [[ "$line" =~ ^@@CASE\ ([0-9]+)$ ]]; then
			i=${BASH_REMATCH[1]}
			seg[$i]=""
		elif [ "$i" -ge 0 ]; then
			seg[$i]+="$line"$'\n'
		fi
	done <<<"$out"
	for i in "${!CASE_NAME[@]}"; do
		checks=$((checks + 1))
		text=${seg[$i]-}
		if [[ "${CASE_WANT[$i]}" == @take:* ]]; then
			checks=$((checks - 1))
			if [ -z "$text" ] || grep -q 'ERROR' <<<"$text"; then
				fail "setup step failed: ${CASE_NAME[$i]}: ${text:-(nothing)}"
				text=""
			fi
			printf -v "${CASE_WANT[$i]#@take:}" '%s' "${text%$'\n'}"
			continue
		fi
		# the segment's own last newline would add an empty line that "^$" matches
		if ! grep -Eq -- "${CASE_WANT[$i]}" <<<"${text%$'\n'}"; then
			fail "${CASE_NAME[$i]}: wanted /${CASE_WANT[$i]}/, got: ${seg[$i]-(nothing)}"
		fi
	done
	BATCH=""
	CASE_NAME=()
	CASE_WANT=()
}

# take VAR USER SQL — a setup step whose result later steps need; a failure fails the test. It
# runs at once, together with the cases collected before it.
take() {
	expect "$1 = $3" "$2" "$3" "@take:$1"
	flush_cases
}

# apply_migrations DATABASE [ROLE] — every file in name order, each in its own transaction, as the
# server applies them (one session: connections are the slow part here).
apply_migrations() {
	local f
	{
		printf 'set client_min_messages = warning;\n'
		for f in "$MIGRATIONS"/*.sql; do
			printf 'begin;\n\\i '"'"'%s'"'"'\ncommit;\n' "$f"
		done
	} | psql_admin -d "$1" -U "${2:-postgres}" >/dev/null 2>"$PG_WORK/migration.err" || { cat "$PG_WORK/migration.err" >&2; return 1; }
}

start_cluster
apply_migrations postgres || { echo "FAIL: the migrations do not apply to a fresh database"; exit 1; }

# ------------------------------------------------------------------------------------------------
echo "-- a new account gets a profile and a personal workspace"
declare -A UID_OF
for u in alice bob carol dave erin frank; do
	meta='{}'
	[ "$u" = alice ] && meta='{"full_name":"  Alice Admin "}'
	[ "$u" = bob ] && meta='{"name":"Bobby"}'
	UID_OF[$u]=$(psql_admin -c "insert into auth.users (email, raw_user_meta_data) values ('$u@example.com', '$meta') returning id")
done
while IFS='~' read -r name who want; do
	expect "profile of $name" "$who" "select display_name from profiles where id = auth.uid()" "^$want\$"
	expect "personal workspace of $name" "$who" \
		"select w.name || ',' || w.is_personal || ',' || m.role from workspaces w join workspace_members m on m.workspace_id = w.id and m.user_id = auth.uid()" \
		'^Personal,true,owner$'
done <<'CASES'
full_name, trimmed~alice~Alice Admin
name~bob~Bobby
no metadata: e-mail local part~dave~dave
CASES

# ------------------------------------------------------------------------------------------------
echo "-- shared workspace and invitations"
take TEAM alice "select create_shared_workspace('  Team Rocket  ')"
expect "created name is trimmed, creator is owner" alice \
	"select name || ',' || is_personal || ',' || workspace_role_of(id) from workspaces where id = '$TEAM'" \
	'^Team Rocket,false,owner$'

# Members join the way the program adds them: by invitation.
for pair in bob:member carol:viewer erin:admin; do
	u=${pair%%:*} r=${pair#*:}
	take tok alice "select create_workspace_invitation('$TEAM', '$r', '$u@example.com') ->> 'invite_token'"
	expect "$u accepts" "$u" "select accept_workspace_invitation('  $tok  ')::text" \
		"\"role\": \"$r\".*\"workspace_id\": \"$TEAM\".*\"workspace_name\": \"Team Rocket\""
done
expect "accepting twice is harmless for the same account" erin \
	"select accept_workspace_invitation('$tok') ->> 'role'" '^admin$'
expect "the same link is used up for another account" dave \
	"select accept_workspace_invitation('$tok') ->> 'role'" 'ERROR:  Invitation has already been used'

take LINK alice "select create_workspace_invitation('$TEAM', 'viewer') ->> 'invite_token'"
expect "a member who opens a link keeps the role" bob "select accept_workspace_invitation('$LINK') ->> 'role'" '^member$'

take CREATED alice "select create_workspace_invitation('$TEAM', 'viewer', '  Frank@Example.com ')::text"
grep -q '"invitation_id"' <<<"$CREATED" && grep -q '"expires_at"' <<<"$CREATED" && grep -q '"email": "Frank@Example.com"' <<<"$CREATED" \
	|| fail "created invitation lacks fields: $CREATED"
FRANK_TOKEN=$(sed -E 's/.*"invite_token": "([^"]+)".*/\1/' <<<"$CREATED")
FRANK_INV=$(sed -E 's/.*"invitation_id": "([^"]+)".*/\1/' <<<"$CREATED")
[[ "$FRANK_TOKEN" =~ ^[A-Za-z0-9_-]{43}$ ]] || fail "token is not 43 base64url characters: $FRANK_TOKEN"

while IFS='~' read -r name who sql want; do
	expect "$name" "$who" "$sql" "$want"
done <<CASES
invite yourself, any case~alice~select create_workspace_invitation('$TEAM', 'member', 'ALICE@example.com')~ERROR:  cannot invite yourself
invite a member~erin~select create_workspace_invitation('$TEAM', 'member', 'bob@example.com')~ERROR:  already a member
invite a pending address~alice~select create_workspace_invitation('$TEAM', 'member', 'frank@EXAMPLE.com')~ERROR:  already pending
member may not invite~bob~select create_workspace_invitation('$TEAM', 'member', 'zed@example.com')~ERROR:  not allowed
outsider may not invite~dave~select create_workspace_invitation('$TEAM', 'member', 'zed@example.com')~ERROR:  not allowed
owner role cannot be given~alice~select create_workspace_invitation('$TEAM', 'owner', 'zed@example.com')~ERROR:  invalid role
personal workspace cannot be shared~alice~select create_workspace_invitation((select id from workspaces where is_personal and created_by = auth.uid()), 'member', 'zed@example.com')~ERROR:  not allowed
shareable link has no address~alice~select (create_workspace_invitation('$TEAM', 'member', null) ->> 'email') is null~^t$
no session cannot accept~anon~select accept_workspace_invitation('$FRANK_TOKEN')~ERROR:  Not authenticated
wrong account~dave~select accept_workspace_invitation('$FRANK_TOKEN')~ERROR:  Sign in with Frank@Example.com to accept this invitation\.
unknown token~frank~select accept_workspace_invitation('nope')~ERROR:  Invitation not found
pending list (owner)~alice~select string_agg(coalesce(email, '(link)') || ':' || role || ':' || invited_by_email, ',' order by email) from list_workspace_invitations('$TEAM')~^Frank@Example.com:viewer:alice@example.com,\(link\):member:alice@example.com$
pending list refused to a member~bob~select * from list_workspace_invitations('$TEAM')~ERROR:  not allowed
member reads no invitation rows~bob~select count(*) from workspace_invitations~^0$
the token itself is not stored~alice~select count(*) from workspace_invitations where token_hash = '$FRANK_TOKEN' or email = '$FRANK_TOKEN'~^0$
CASES

# A fresh token replaces the old one; revocation and expiry end a token.
take NEW_TOKEN alice "select refresh_workspace_invitation_token('$FRANK_INV') ->> 'invite_token'"
[ -n "$NEW_TOKEN" ] && [ "$NEW_TOKEN" != "$FRANK_TOKEN" ] || fail "refresh gave no new token"
expect "old token after refresh" frank "select accept_workspace_invitation('$FRANK_TOKEN')" 'ERROR:  Invitation not found'
expect "member may not refresh" bob "select refresh_workspace_invitation_token('$FRANK_INV')" 'ERROR:  not allowed'
expect "member may not revoke" bob "select revoke_workspace_invitation('$FRANK_INV')" 'ERROR:  not allowed'
psql_admin -c "update workspace_invitations set expires_at = now() - interval '1 second' where id = '$FRANK_INV'"
expect "expired token" frank "select accept_workspace_invitation('$NEW_TOKEN')" 'ERROR:  Invitation has expired'
expect "expired invitations stay listed" alice "select count(*) from list_workspace_invitations('$TEAM') where expires_at <= now()" '^1$'
take NEW_TOKEN alice "select refresh_workspace_invitation_token('$FRANK_INV') ->> 'invite_token'"
run_as alice "select revoke_workspace_invitation('$FRANK_INV')" >/dev/null
expect "revoked token" frank "select accept_workspace_invitation('$NEW_TOKEN')" 'ERROR:  Invitation has been revoked'
expect "revoked invitation leaves the list" alice "select count(*) from list_workspace_invitations('$TEAM') where email is not null" '^0$'
expect "revoked invitation cannot be refreshed" alice "select refresh_workspace_invitation_token('$FRANK_INV')" 'ERROR:  Invitation has been revoked'
expect "a revoked address can be invited again" alice \
	"select create_workspace_invitation('$TEAM', 'member', 'frank@example.com') ->> 'role'" '^member$'
take GINA alice "select create_workspace_invitation('$TEAM', 'member', 'gina@example.com') ->> 'invitation_id'"
psql_admin -c "update workspace_invitations set expires_at = now() - interval '1 second' where id = '$GINA'"
expect "an expired invitation is replaced by a new one" alice \
	"select create_workspace_invitation('$TEAM', 'viewer', 'gina@example.com') ->> 'role';
	 select count(*) || ':' || string_agg(role, ',') from list_workspace_invitations('$TEAM') where email = 'gina@example.com'" '^1:viewer$'
expect "frank is not a member" frank "select count(*) from workspaces where id = '$TEAM'" '^0$'

# ------------------------------------------------------------------------------------------------
echo "-- members and roles"
while IFS='~' read -r name who sql want; do
	expect "$name" "$who" "$sql" "$want"
done <<CASES
members list, owner first, with e-mail~bob~select string_agg(role || ':' || coalesce(display_name, '-') || ':' || email, ',') from list_workspace_members('$TEAM')~^owner:Alice Admin:alice@example.com,admin:erin:erin@example.com,member:Bobby:bob@example.com,viewer:carol:carol@example.com$
outsider cannot list members~dave~select * from list_workspace_members('$TEAM')~ERROR:  not allowed
no subject~nobody~select * from list_workspace_members('$TEAM')~ERROR:  Not authenticated
anon cannot call team procedures~anon~select create_shared_workspace('x')~ERROR:  permission denied
blank workspace name~alice~select create_shared_workspace('   ')~ERROR:  Workspace name is required
member cannot change roles~bob~select set_workspace_member_role('$TEAM', '${UID_OF[carol]}', 'admin')~ERROR:  not allowed
member cannot write membership rows~bob~update workspace_members set role = 'owner' where user_id = auth.uid()~ERROR:  permission denied for table workspace_members
member cannot add members~dave~insert into workspace_members (workspace_id, user_id, role) values ('$TEAM', auth.uid(), 'owner')~ERROR:  permission denied for table workspace_members
admin cannot change the owner~erin~select set_workspace_member_role('$TEAM', '${UID_OF[alice]}', 'viewer')~ERROR:  not allowed
admin cannot change own role~erin~select set_workspace_member_role('$TEAM', auth.uid(), 'member')~ERROR:  not allowed
nobody is made owner~alice~select set_workspace_member_role('$TEAM', '${UID_OF[bob]}', 'owner')~ERROR:  invalid role
role of a non-member~alice~select set_workspace_member_role('$TEAM', '${UID_OF[dave]}', 'member')~ERROR:  not a member
admin changes a role~erin~select set_workspace_member_role('$TEAM', '${UID_OF[carol]}', 'Member'); select role from workspace_members where workspace_id = '$TEAM' and user_id = '${UID_OF[carol]}'~^member$
owner changes it back~alice~select set_workspace_member_role('$TEAM', '${UID_OF[carol]}', 'viewer'); select role from workspace_members where workspace_id = '$TEAM' and user_id = '${UID_OF[carol]}'~^viewer$
member cannot remove~bob~select remove_workspace_member('$TEAM', '${UID_OF[carol]}')~ERROR:  not allowed
owner cannot be removed~erin~select remove_workspace_member('$TEAM', '${UID_OF[alice]}')~ERROR:  not allowed
admin cannot delete the workspace~erin~select delete_shared_workspace('$TEAM')~ERROR:  not allowed
personal workspace cannot be deleted~alice~select delete_shared_workspace((select id from workspaces where is_personal and created_by = auth.uid()))~ERROR:  not allowed
member cannot rename~bob~with u as (update workspaces set name = 'Hijacked' where id = '$TEAM' returning name) select count(*) from u~^0$
admin renames~erin~update workspaces set name = 'Team Rocket' where id = '$TEAM' returning name~^Team Rocket$
personal workspace is not renamed~alice~with u as (update workspaces set name = 'Mine' where is_personal returning name) select count(*) from u~^0$
only the name of a workspace may change~alice~update workspaces set is_personal = true where id = '$TEAM'~ERROR:  permission denied for table workspaces
outsider sees no workspace~dave~select count(*) from workspaces where id = '$TEAM'~^0$
teammates see each other's profiles~bob~select count(*) from profiles~^4$
outsider sees only own profile~dave~select count(*) from profiles~^1$
CASES

# ------------------------------------------------------------------------------------------------
echo "-- workspace content: members read, editors write, viewers and outsiders do not"
COLS="id, workspace_id, name, variables, created_by"
expect "member inserts a collection" bob \
	"insert into collections ($COLS) values ('col-1', '$TEAM', 'API', '[]', auth.uid()) returning name" '^API$'
expect "member inserts a folder and a request" bob \
	"insert into folders (id, workspace_id, collection_id, name) values ('fold-1', '$TEAM', 'col-1', 'F');
	 insert into requests (id, workspace_id, collection_id, folder_id, name, method, url, scripts) values ('req-1', '$TEAM', 'col-1', 'fold-1', 'R', 'POST', 'https://x', '{\"preRequest\":\"\"}') returning method" '^POST$'
UPSERT="insert into collections ($COLS, favorite) values ('col-1', '$TEAM', 'Renamed', '[]', auth.uid(), true) on conflict (id) do update set name = excluded.name, favorite = excluded.favorite returning name"
while IFS='~' read -r name who sql want; do
	expect "$name" "$who" "$sql" "$want"
done <<CASES
member upserts (merge duplicates)~bob~$UPSERT~^Renamed$
viewer reads~carol~select name from collections where id = 'col-1'~^Renamed$
viewer cannot insert~carol~insert into collections ($COLS) values ('col-v', '$TEAM', 'V', '[]', auth.uid())~ERROR:  new row violates row-level security policy for table "collections"
viewer cannot upsert~carol~$UPSERT~ERROR:  new row violates row-level security policy
viewer's update changes nothing~carol~with u as (update collections set name = 'Viewer was here' where id = 'col-1' returning name) select count(*) from u~^0$
viewer cannot soft-delete~carol~with u as (update requests set deleted_at = now() where id = 'req-1' returning id) select count(*) || ':' || (select count(*) from requests where id = 'req-1' and deleted_at is null) from u~^0:1$
outsider reads nothing~dave~select count(*) from collections where workspace_id = '$TEAM'~^0$
outsider reads no request~dave~select count(*) from requests~^0$
outsider cannot insert~dave~insert into folders (id, workspace_id, collection_id, name) values ('fold-x', '$TEAM', 'col-1', 'X')~ERROR:  new row violates row-level security policy for table "folders"
outsider cannot take over a row by upsert~dave~insert into collections ($COLS) values ('col-1', (select id from workspaces where is_personal and created_by = auth.uid()), 'Mine', '[]', auth.uid()) on conflict (id) do update set name = excluded.name, workspace_id = excluded.workspace_id~ERROR:  new row violates row-level security policy
member cannot move a row into a foreign workspace~bob~update collections set workspace_id = '$(psql_admin -c "select id from workspaces where created_by = '${UID_OF[dave]}'")' where id = 'col-1'~ERROR:  new row violates row-level security policy
member soft-deletes~bob~update requests set deleted_at = now() where id = 'req-1' returning deleted_at is not null~^t$
anon reads nothing~anon~select count(*) from collections~ERROR:  permission denied for table collections
nobody deletes rows for real~alice~delete from collections where id = 'col-1'~ERROR:  permission denied for table collections
folder under another workspace's collection~bob~insert into collections (id, workspace_id, name) values ('col-bob', (select id from workspaces where is_personal and created_by = auth.uid()), 'Mine'); insert into folders (id, workspace_id, collection_id, name) values ('fold-x2', '$TEAM', 'col-bob', 'X')~ERROR:  folders fold-x2 has a parent in another workspace or collection
request under another collection's folder~bob~insert into collections (id, workspace_id, name) values ('col-3', '$TEAM', 'Three'); insert into requests (id, workspace_id, collection_id, folder_id, name) values ('req-x', '$TEAM', 'col-3', 'fold-1', 'X')~ERROR:  requests req-x has a parent in another workspace or collection
folder of a missing collection~bob~insert into folders (id, workspace_id, collection_id, name) values ('fold-2', '$TEAM', 'no-such', 'F')~ERROR:  .*folders_collection_id_fkey
CASES

echo "-- updated_at is the database's"
expect "a client's stamp is replaced on insert" bob \
	"insert into collections ($COLS, updated_at) values ('col-2', '$TEAM', 'Old', '[]', auth.uid(), '2000-01-01Z') returning updated_at > now() - interval '1 minute'" '^t$'
expect "an upsert returns a later stamp" bob \
	"with before as (select updated_at from collections where id = 'col-2')
	 insert into collections ($COLS, updated_at) values ('col-2', '$TEAM', 'New', '[]', auth.uid(), '2000-01-01Z')
	 on conflict (id) do update set name = excluded.name, updated_at = excluded.updated_at
	 returning updated_at > (select updated_at from before)" '^t$'
expect "two updates in one transaction still move forward" bob \
	"create temp table s as select updated_at from collections where id = 'col-2';
	 update collections set name = 'A' where id = 'col-2';
	 insert into s select updated_at from collections where id = 'col-2';
	 update collections set name = 'B' where id = 'col-2';
	 insert into s select updated_at from collections where id = 'col-2';
	 select count(distinct updated_at) from s" '^3$'
while read -r table sql; do
	expect "updated_at stamped on $table" alice "$sql" '^t$'
done <<CASES
user_globals insert into user_globals (user_id, variables, updated_at) values (auth.uid(), '[]', '1999-01-01Z') on conflict (user_id) do update set variables = excluded.variables, updated_at = excluded.updated_at returning updated_at > now() - interval '1 minute'
user_history insert into user_history (id, user_id, method, url, request_json, response_json) values ('h-1', auth.uid(), 'GET', 'https://h', '{}', '{}') returning updated_at > now() - interval '1 minute'
workspaces update workspaces set name = 'Team Rocket' where id = '$TEAM' returning updated_at > created_at
CASES

# ------------------------------------------------------------------------------------------------
echo "-- user data: own rows, plus environments of shared workspaces"
run_as alice "insert into user_environments (id, user_id, collection_id, workspace_id, name, variables) values
	('env-team', auth.uid(), 'col-1', '$TEAM', 'Team env', '[]'),
	('env-own', auth.uid(), 'local-col', null, 'Own env', '[]')" >/dev/null
while IFS='~' read -r name who sql want; do
	expect "$name" "$who" "$sql" "$want"
done <<CASES
owner sees both environments~alice~select string_agg(id, ',' order by id) from user_environments~^env-own,env-team$
teammate sees the shared one only~bob~select string_agg(id, ',' order by id) from user_environments~^env-team$
outsider sees none~dave~select count(*) from user_environments~^0$
teammate (editor) updates the shared one~bob~update user_environments set name = 'Edited by Bob' where id = 'env-team' returning name~^Edited by Bob$
viewer's update changes nothing~carol~with u as (update user_environments set name = 'Viewer' where id = 'env-team' returning name) select count(*) from u~^0$
nobody creates an environment for someone else~bob~insert into user_environments (id, user_id, workspace_id, name) values ('env-fake', '${UID_OF[alice]}', '$TEAM', 'Fake')~ERROR:  new row violates row-level security policy for table "user_environments"
a teammate cannot carry an environment elsewhere~bob~update user_environments set workspace_id = (select id from workspaces where is_personal and created_by = auth.uid()) where id = 'env-team'~ERROR:  Only the owner can move an environment
an environment's owner never changes~bob~update user_environments set user_id = auth.uid() where id = 'env-team'~ERROR:  The owner of an environment cannot be changed
environment of a workspace one is not in~dave~insert into user_environments (id, user_id, workspace_id, name) values ('env-d', auth.uid(), '$TEAM', 'D')~ERROR:  new row violates row-level security policy
globals are private~bob~select count(*) from user_globals~^0$
history is private~bob~select count(*) from user_history~^0$
nobody writes another user's globals~bob~insert into user_globals (user_id, variables) values ('${UID_OF[alice]}', '[]')~ERROR:  new row violates row-level security policy for table "user_globals"
nobody writes another user's history~bob~insert into user_history (id, user_id) values ('h-bob', '${UID_OF[alice]}')~ERROR:  new row violates row-level security policy for table "user_history"
own globals round trip~alice~select count(*) from user_globals where user_id = auth.uid()~^1$
CASES

# ------------------------------------------------------------------------------------------------
echo "-- vault"
take SECRET alice "select upsert_workspace_secret('$TEAM', '  API_TOKEN ', '$PLAIN_SECRET', null)"
while IFS='~' read -r name who sql want; do
	expect "$name" "$who" "$sql" "$want"
done <<CASES
catalog for a member without access~bob~select name || ':' || can_read || ':' || can_manage from list_workspace_secrets('$TEAM')~^API_TOKEN:false:false$
catalog for the owner~alice~select name || ':' || can_read || ':' || can_manage from list_workspace_secrets('$TEAM')~^API_TOKEN:true:true$
catalog refused to an outsider~dave~select * from list_workspace_secrets('$TEAM')~ERROR:  not allowed
member without grant~bob~select reveal_workspace_secret('$SECRET')~ERROR:  no access
outsider~dave~select reveal_workspace_secret('$SECRET')~ERROR:  no access
unknown secret~bob~select reveal_workspace_secret(gen_random_uuid())~ERROR:  no access
owner reveals~alice~select reveal_workspace_secret('$SECRET')~^$PLAIN_SECRET\$
admin reveals without a grant~erin~select reveal_workspace_secret('$SECRET')~^$PLAIN_SECRET\$
member cannot grant~bob~select grant_workspace_secret_access('$SECRET', auth.uid())~ERROR:  not allowed
grant to a non-member~alice~select grant_workspace_secret_access('$SECRET', '${UID_OF[dave]}')~ERROR:  not a member
admin grants (twice is harmless)~erin~select grant_workspace_secret_access('$SECRET', '${UID_OF[bob]}'); select grant_workspace_secret_access('$SECRET', '${UID_OF[bob]}'); select 'granted'~^granted$
granted member reveals~bob~select reveal_workspace_secret('$SECRET')~^$PLAIN_SECRET\$
granted member's catalog~bob~select can_read || ':' || can_manage from list_workspace_secrets('$TEAM')~^true:false$
viewer without grant~carol~select reveal_workspace_secret('$SECRET')~ERROR:  no access
access list~alice~select email || ':' || display_name || ':' || (granted_at is not null) from list_workspace_secret_access('$SECRET')~^bob@example.com:Bobby:true$
access list refused to a member~bob~select * from list_workspace_secret_access('$SECRET')~ERROR:  not allowed
member sees own grant row only~bob~select count(*) from workspace_secret_access where user_id = auth.uid()~^1$
member cannot create secrets~bob~select upsert_workspace_secret('$TEAM', 'X', 'y', null)~ERROR:  not allowed
duplicate name~alice~select upsert_workspace_secret('$TEAM', 'API_TOKEN', 'other', null)~ERROR:  A secret with this name already exists
blank name~alice~select upsert_workspace_secret('$TEAM', '  ', 'v', null)~ERROR:  Secret name is required
personal workspace has no vault~alice~select upsert_workspace_secret((select id from workspaces where is_personal and created_by = auth.uid()), 'K', 'v', null)~ERROR:  not allowed
the value table is closed to callers~alice~select count(*) from workspace_secret_values~ERROR:  permission denied for table workspace_secret_values
member cannot delete~bob~select delete_workspace_secret('$SECRET')~ERROR:  not allowed
CASES
expect "missing vault key when storing" alice "select upsert_workspace_secret('$TEAM', 'OTHER', 'v', null)" \
	'ERROR:  Vault key is not configured on the server' ''
expect "missing vault key when revealing" alice "select reveal_workspace_secret('$SECRET')" \
	'ERROR:  Vault key is not configured on the server' ''
expect "another key cannot decrypt" alice "select reveal_workspace_secret('$SECRET')" \
	'ERROR:  Vault value cannot be decrypted' 'another-key'
checks=$((checks + 1))
if psql_admin -c "select count(*) from workspace_secret_values v where position(convert_to('$PLAIN_SECRET', 'UTF8') in v.ciphertext) > 0
	or position('$PLAIN_SECRET' in encode(v.ciphertext, 'escape')) > 0" | grep -qv '^0$'; then
	fail "the plain value is stored in workspace_secret_values"
fi
checks=$((checks + 1))
flush_cases
as_cluster_user "$PGBIN/pg_dump" -h "$PG_WORK" -U postgres --data-only postgres 2>/dev/null >"$PG_WORK/dump.sql"
# bytea columns are dumped as hex, so look for the value in that form too
PLAIN_HEX=$(printf '%s' "$PLAIN_SECRET" | od -An -tx1 | tr -d ' \n')
if grep -n -i -e "$PLAIN_SECRET" -e "$VAULT_KEY" -e "$PLAIN_HEX" "$PG_WORK/dump.sql"; then
	fail "the plain value or the vault key is in a data dump"
fi
grep -q "workspace_secret_values" "$PG_WORK/dump.sql" || fail "the dump holds no vault table (check is void)"

ROTATED='rotated-value-99'
expect "rotation keeps the id, moves updated_at and changes the value" alice \
	"create temp table s as select updated_at from workspace_secrets where id = '$SECRET';
	 create temp table r as select upsert_workspace_secret('$TEAM', 'API_TOKEN', '$ROTATED', '$SECRET') as id;
	 select (select id from r) = '$SECRET'
		and (select updated_at from workspace_secrets where id = '$SECRET') > (select updated_at from s)
		and reveal_workspace_secret('$SECRET') = '$ROTATED'" '^t$'
expect "secret of another workspace cannot be rotated through this one" alice \
	"select upsert_workspace_secret((select id from workspaces where is_personal and created_by = auth.uid()), 'API_TOKEN', 'x', '$SECRET')" 'ERROR:  not allowed'
expect "admin revokes" erin "select revoke_workspace_secret_access('$SECRET', '${UID_OF[bob]}'); select 'revoked'" '^revoked$'
expect "revoked member" bob "select reveal_workspace_secret('$SECRET')" 'ERROR:  no access'
run_as alice "select grant_workspace_secret_access('$SECRET', '${UID_OF[carol]}')" >/dev/null
expect "granted viewer reveals" carol "select reveal_workspace_secret('$SECRET')" "^$ROTATED\$"
take DOOMED erin "select upsert_workspace_secret('$TEAM', 'DOOMED', 'gone soon', null)"
run_as erin "select grant_workspace_secret_access('$DOOMED', '${UID_OF[bob]}')" >/dev/null
expect "admin deletes a secret with its value and grants" erin \
	"select delete_workspace_secret('$DOOMED');
	 select (select count(*) from list_workspace_secrets('$TEAM') where name = 'DOOMED') || ':' ||
		(select count(*) from workspace_secret_access where secret_id = '$DOOMED')" '^0:0$'
expect_admin "deleted secret leaves no ciphertext" "select count(*) from workspace_secret_values where secret_id = '$DOOMED'" '^0$'
expect "deleted secret cannot be revealed" bob "select reveal_workspace_secret('$DOOMED')" 'ERROR:  no access'

# ------------------------------------------------------------------------------------------------
echo "-- change notifications"
# One session listens; the changes are made as callers in that same session, and psql prints every
# notification delivered at each commit.
flush_cases
NOTIFY_OUT=$(psql -X -q -At -v ON_ERROR_STOP=1 2>&1 <<SQL
listen zephra_changes;
\\o /dev/null
begin; set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"${UID_OF[bob]}","role":"authenticated"}', true);
\\o
insert into collections (id, workspace_id, name) values ('col-n', '$TEAM', 'Notify me');
commit;
begin; set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"${UID_OF[bob]}","role":"authenticated"}', true);
update collections set name = 'Renamed' where id = 'col-n';
commit;
delete from collections where id = 'col-n';
begin; set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"${UID_OF[alice]}","role":"authenticated"}', true);
select remove_workspace_member('$TEAM', '${UID_OF[carol]}');
commit;
select 1;
SQL
)
while IFS='~' read -r name want; do
	checks=$((checks + 1))
	grep -Eq -- "$want" <<<"$NOTIFY_OUT" || fail "notification $name: wanted /$want/ in: $NOTIFY_OUT"
done <<CASES
insert~payload "\{"keys": \{"id": "col-n"\}, "type": "INSERT", "scope": \{"workspace_id": "$TEAM"\}, "table": "collections", "schema": "public", "commit_timestamp": "20[0-9-]+T[0-9:.]+Z"\}"
update~"type": "UPDATE".*"table": "collections"
delete~"keys": \{"id": "col-n"\}, "type": "DELETE", "scope": \{"workspace_id": "$TEAM"\}
member removal names the member~"type": "DELETE", "scope": \{"user_id": "${UID_OF[carol]}", "workspace_id": "$TEAM"\}, "table": "workspace_members"
grant removed with the member~"type": "DELETE", "scope": \{"user_id": "${UID_OF[carol]}", "secret_id": "$SECRET", "workspace_id": "$TEAM"\}, "table": "workspace_secret_access"
CASES
checks=$((checks + 1))
grep -q 'Notify me\|Renamed' <<<"$NOTIFY_OUT" && fail "a notification carries row contents: $NOTIFY_OUT"

while IFS='~' read -r name who sql want; do
	expect "$name" "$who" "$sql" "$want"
done <<CASES
removed member hears of the removal~carol~select zephra_can_see_scope('workspace_members', '{"user_id":"${UID_OF[carol]}","workspace_id":"$TEAM"}')~^t$
removed member no longer sees the workspace's deletes~carol~select zephra_can_see_scope('collections', '{"workspace_id":"$TEAM"}')~^f$
removed member reads nothing more~carol~select count(*) from collections~^0$
member sees the workspace's deletes~bob~select zephra_can_see_scope('collections', '{"workspace_id":"$TEAM"}')~^t$
outsider does not~dave~select zephra_can_see_scope('requests', '{"workspace_id":"$TEAM"}')~^f$
invitation changes are for managers~bob~select zephra_can_see_scope('workspace_invitations', '{"workspace_id":"$TEAM"}')~^f$
own user data~dave~select zephra_can_see_scope('user_history', '{"user_id":"${UID_OF[dave]}"}')~^t$
someone else's user data~dave~select zephra_can_see_scope('user_globals', '{"user_id":"${UID_OF[alice]}"}')~^f$
unknown table~alice~select zephra_can_see_scope('pg_authid', '{}')~^f$
CASES

flush_cases
NOTIFY_OUT=$(psql -X -q -At -v ON_ERROR_STOP=1 2>&1 <<SQL
listen zephra_changes;
\\o /dev/null
begin; set local role authenticated;
select set_config('request.jwt.claims', '{"sub":"${UID_OF[alice]}","role":"authenticated"}', true);
\\o
select delete_shared_workspace('$TEAM');
commit;
select 1;
SQL
)
checks=$((checks + 1))
grep -Eq "\"keys\": \{\"id\": \"$TEAM\"\}, \"type\": \"DELETE\", \"scope\": \{\"id\": \"$TEAM\", \"member_ids\": \[[^]]*${UID_OF[bob]}" <<<"$NOTIFY_OUT" \
	|| fail "workspace deletion is not announced to its members: $NOTIFY_OUT"
expect "deleted workspace's rows are gone" alice "select count(*) from collections" '^0$'
expect "member of the deleted workspace hears of it" bob \
	"select zephra_can_see_scope('workspaces', '{\"id\":\"$TEAM\",\"member_ids\":[\"${UID_OF[bob]}\"]}')" '^t$'
expect "outsider does not hear of it" dave \
	"select zephra_can_see_scope('workspaces', '{\"id\":\"$TEAM\",\"member_ids\":[\"${UID_OF[bob]}\"]}')" '^f$'

# ------------------------------------------------------------------------------------------------
echo "-- installations"
INST=11111111-2222-4333-8444-555555555555
while IFS='~' read -r name who sql want; do
	expect "$name" "$who" "$sql" "$want"
done <<CASES
guest registers~anon~select register_app_installation('$INST', '1.2.0', 'linux', 'x86_64', null); select 'registered'~^registered$
guest cannot link~anon~select link_app_installation_to_user('$INST', 'x@example.com', 'X')~ERROR:  permission denied
user links~alice~select link_app_installation_to_user('$INST', 'alice@example.com', 'Alice Admin'); select user_id = auth.uid() and not is_guest and app_version = '1.2.0' from app_installations~^t$
someone else cannot mark it guest~bob~select mark_app_installation_guest('$INST')~ERROR:  not allowed
others do not see it~bob~select count(*) from app_installations~^0$
user marks it guest~alice~select mark_app_installation_guest('$INST'); select register_app_installation('$INST', '1.3.0', 'linux', null, null); select 'marked'~^marked$
anon reads nothing~anon~select count(*) from app_installations~ERROR:  permission denied
CASES
expect_admin "guest installation keeps no account" \
	"select coalesce(user_id::text, 'none') || ':' || is_guest || ':' || app_version || ':' || coalesce(email_snapshot, 'none') from app_installations" \
	'^none:true:1.3.0:none$'

# ------------------------------------------------------------------------------------------------
echo "-- a project that already has the auth schema, its functions, the roles and pgcrypto"
# Like a hosted project: the migrations run as the database's owner, not a superuser; the auth
# schema and its table belong to the auth service, which only lends them out.
psql_admin >/dev/null <<'SQL'
set client_min_messages = error;
create role project_owner login;
create role auth_service nologin;
create database hosted owner project_owner;
SQL
psql_admin -d hosted >/dev/null <<'SQL'
set client_min_messages = error;
create schema extensions authorization project_owner;
create extension pgcrypto with schema extensions;
create schema auth authorization auth_service;
set role auth_service;
create table auth.users (instance_id uuid, id uuid primary key, aud varchar(255), role varchar(255),
	email varchar(255) unique, encrypted_password varchar(255), email_confirmed_at timestamptz,
	raw_app_meta_data jsonb, raw_user_meta_data jsonb, created_at timestamptz, updated_at timestamptz,
	phone text unique);
create function auth.jwt() returns jsonb language sql stable as $$
	select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb $$;
create function auth.uid() returns uuid language sql stable as $$
	select coalesce(nullif(current_setting('request.jwt.claim.sub', true), ''),
		(nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub'))::uuid /* the service's own */ $$;
create function auth.role() returns text language sql stable as $$ select auth.jwt() ->> 'role' $$;
grant usage on schema auth to project_owner, anon, authenticated, service_role;
grant select, references, trigger on auth.users to project_owner;
reset role;
create publication supabase_realtime;
alter publication supabase_realtime owner to project_owner;
create schema storage;
create table storage.buckets (id text primary key, name text not null, public boolean default false);
grant usage on schema storage to project_owner;
grant select, insert, update on storage.buckets to project_owner;
SQL
apply_migrations hosted project_owner || fail "the migrations do not apply to a hosted-like project"
UID_OF[hana]=$(psql_admin -d hosted -c "insert into auth.users (id, email, aud, role) values (gen_random_uuid(), 'hana@example.com', 'authenticated', 'authenticated') returning id")
export PGDATABASE=hosted
expect_admin "the service's auth.uid() is kept" "select prosrc from pg_proc where oid = 'auth.uid()'::regprocedure" "the service's own"
expect_admin "the publication carries the synced tables" \
	"select string_agg(tablename, ',' order by tablename) from pg_publication_tables where pubname = 'supabase_realtime' and tablename in ('collections', 'workspace_members', 'user_history')" \
	'^collections,user_history,workspace_members$'
expect_admin "the update bucket is public" "select name || ':' || public from storage.buckets" '^zephra-updates:true$'
expect "signup without metadata" hana "select display_name || ':' || (select count(*) from workspaces where is_personal) from profiles" '^hana:1$'
expect "vault through the project's pgcrypto" hana \
	"create temp table w as select create_shared_workspace('H') as id;
	 create temp table s as select upsert_workspace_secret((select id from w), 'K', 'v-hosted', null) as id;
	 select reveal_workspace_secret((select id from s))" '^v-hosted$'
flush_cases
export PGDATABASE=postgres

flush_cases
echo "cloud_sql: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
