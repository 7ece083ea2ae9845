/*
 * Brings a database to the current schema while holding a PostgreSQL advisory lock. It first runs
 * ROLES_SQL and the embedded ZEPHRA_CLOUD_SCHEMA_SQL, then each .sql file of a folder in file name
 * order, skipping those whose stem is already in zephra_cloud.schema_migrations. Each file and its
 * bookkeeping row run in one transaction, so a failing file leaves neither its changes nor a
 * record, and the run stops at the first failure. createServerLogin grants the roles that
 * ROLES_SQL creates, so it only succeeds once those roles exist.
 */
#include "cloud_server/migrations.hpp"

#include "cloud_server/pg.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace zephra::cloud {

extern const char* ZEPHRA_CLOUD_SCHEMA_SQL;

namespace {

// What a hosted project already has; created only when missing so the same files run on both.
const char* ROLES_SQL = R"SQL(
DO $$
BEGIN
	IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'anon') THEN CREATE ROLE anon NOLOGIN NOINHERIT; END IF;
	IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'authenticated') THEN CREATE ROLE authenticated NOLOGIN NOINHERIT; END IF;
	IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'service_role') THEN CREATE ROLE service_role NOLOGIN NOINHERIT BYPASSRLS; END IF;
END
$$;
)SQL";

// Reads the whole file as raw bytes. If the file cannot be opened the result is empty, and running
// an empty script then fails: PQexec reports an empty query, which errorOf does not count as
// success.
std::string readFile(const fs::path& path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

}  // namespace

MigrationReport applyMigrations(PGconn* admin, const std::string& migrations_dir) {
	MigrationReport report;
	// Two servers starting at once against one database must not both apply a file.
	runQuery(admin, "SELECT pg_advisory_lock(7253101)");
	// Every return after the lock is taken goes through this, so the session-level lock is
	// released even when a step fails.
	auto unlock = [&] { runQuery(admin, "SELECT pg_advisory_unlock(7253101)"); };
	// Both bootstrap scripts run on every call and outside the per-file transactions, so they must
	// be safe to repeat, as ROLES_SQL's existence checks make it.
	for (const char* sql : {ROLES_SQL, ZEPHRA_CLOUD_SCHEMA_SQL}) {
		auto r = runScript(admin, sql);
		if (!r.ok()) {
			report.error = "Bootstrap failed: " + r.error->message;
			unlock();
			return report;
		}
	}
	std::vector<fs::path> files;
	std::error_code ec;
	for (const auto& entry : fs::directory_iterator(migrations_dir, ec))
		if (entry.is_regular_file() && entry.path().extension() == ".sql") files.push_back(entry.path());
	if (ec) {
		report.error = "Could not read the migrations folder " + migrations_dir + ": " + ec.message();
		unlock();
		return report;
	}
	// Names are compared as plain strings, so numeric prefixes need equal widths: 010_x.sql sorts
	// after 009_y.sql, while 10_x.sql sorts before 9_y.sql.
	std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
		return a.filename().string() < b.filename().string();
	});
	for (const auto& file : files) {
		// The stem is what gets recorded and reported, so 001_init.sql is stored as 001_init.
		std::string name = file.stem().string();
		auto seen = runQuery(admin, "SELECT 1 FROM zephra_cloud.schema_migrations WHERE name = $1", {name});
		if (!seen.ok()) {
			report.error = seen.error->message;
			break;
		}
		if (seen.rows() > 0) continue;
		runScript(admin, "BEGIN");
		auto r = runScript(admin, readFile(file));
		// The bookkeeping insert joins the file's transaction, so a file is either applied and
		// recorded, or neither.
		if (r.ok()) r = runQuery(admin, "INSERT INTO zephra_cloud.schema_migrations (name) VALUES ($1)", {name});
		if (!r.ok()) {
			runScript(admin, "ROLLBACK");
			report.error = "Migration " + file.filename().string() + " failed: " + r.error->message;
			break;
		}
		auto commit = runScript(admin, "COMMIT");
		if (!commit.ok()) {
			report.error = "Migration " + file.filename().string() + " failed: " + commit.error->message;
			break;
		}
		report.applied.push_back(name);
	}
	// Also reached after a break, so a failed run still releases the lock; report.applied then
	// lists only the files committed before the failure.
	unlock();
	return report;
}

std::string createServerLogin(PGconn* admin) {
	auto r = runScript(admin, R"SQL(
DO $$
BEGIN
	IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'zephra_server') THEN
		CREATE ROLE zephra_server LOGIN NOINHERIT;
	END IF;
END
$$;
GRANT anon, authenticated, service_role TO zephra_server;
GRANT USAGE ON SCHEMA zephra_cloud TO zephra_server;
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA zephra_cloud TO zephra_server;
GRANT USAGE ON SCHEMA auth TO zephra_server;
GRANT SELECT, INSERT, UPDATE ON auth.users TO zephra_server;
)SQL");
	// An empty string means success; otherwise it is PostgreSQL's message. ON ALL TABLES covers
	// only the tables that exist at the moment of this call.
	return r.ok() ? std::string() : r.error->message;
}

}  // namespace zephra::cloud
