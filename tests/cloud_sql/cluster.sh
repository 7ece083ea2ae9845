# Starts a private PostgreSQL 15 cluster in a temporary folder (Unix socket only) for one test run,
# and stops and removes it when the shell exits. Sourced by the test scripts of this folder.
#
# PostgreSQL refuses to run as root; started as root, the cluster runs as the `postgres` system user
# (created by Debian's postgresql package) and its folder is handed to that user.

PGBIN=${PGBIN:-/usr/lib/postgresql/15/bin}
PG_WORK=$(mktemp -d "${TMPDIR:-/tmp}/zephra-cloud-sql.XXXXXX")

as_cluster_user() {
	if [ "$(id -u)" -eq 0 ]; then
		runuser -u postgres -- "$@"
	else
		"$@"
	fi
}

stop_cluster() {
	if [ -f "$PG_WORK/data/postmaster.pid" ]; then
		as_cluster_user "$PGBIN/pg_ctl" -D "$PG_WORK/data" -m immediate -w stop >/dev/null 2>&1 || true
	fi
	rm -rf "$PG_WORK"
}
trap stop_cluster EXIT
# an interrupted run (ctest timeout, Ctrl-C) still stops its cluster
trap 'exit 1' INT TERM HUP

start_cluster() {
	if [ ! -x "$PGBIN/initdb" ]; then
		echo "cloud_sql: $PGBIN/initdb not found (install the postgresql package)" >&2
		exit 1
	fi
	if [ "$(id -u)" -eq 0 ]; then
		if ! id postgres >/dev/null 2>&1; then
			echo "cloud_sql: running as root needs the postgres system user (install the postgresql package)" >&2
			exit 1
		fi
		chown postgres: "$PG_WORK"
	fi
	chmod 700 "$PG_WORK"
	as_cluster_user "$PGBIN/initdb" -D "$PG_WORK/data" -U postgres --auth=trust -E UTF8 --locale=C \
		--no-sync >"$PG_WORK/initdb.log" 2>&1 || { cat "$PG_WORK/initdb.log" >&2; exit 1; }
	as_cluster_user "$PGBIN/pg_ctl" -D "$PG_WORK/data" -l "$PG_WORK/server.log" -w \
		-o "-c listen_addresses='' -k $PG_WORK -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
		start >/dev/null || { cat "$PG_WORK/server.log" >&2; exit 1; }
	export PGHOST="$PG_WORK" PGUSER=postgres PGDATABASE=postgres
}
