#pragma once
// Brings a database up to date: the roles and the server's own schema, then every file of the
// migrations folder not yet recorded in zephra_cloud.schema_migrations, each in its own transaction.
#include <libpq-fe.h>

#include <string>
#include <vector>

namespace zephra::cloud {

struct MigrationReport {
	std::vector<std::string> applied;  // file names applied by this run
	std::string error;                 // the first failure (file name and PostgreSQL's message)
};

MigrationReport applyMigrations(PGconn* admin, const std::string& migrations_dir);

// The login the embedded server uses for requests: it owns nothing but its schema and may only
// become anon, authenticated or service_role, so user data is reached through the policies.
std::string createServerLogin(PGconn* admin);

}  // namespace zephra::cloud
