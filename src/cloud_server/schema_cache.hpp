#pragma once
// The tables, columns, keys and foreign keys of the exposed `public` schema, read from the
// catalog. Every identifier a request names is checked against this before it reaches SQL.
#include <libpq-fe.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zephra::cloud {

struct TableInfo {
	std::string name;
	std::vector<std::string> columns;      // in table order
	std::vector<std::string> primary_key;  // empty for views
	bool hasColumn(const std::string& column) const;
};

struct ForeignKey {
	std::string name;
	std::string table;      // always a public table
	std::vector<std::string> columns;
	std::string ref_table;  // "name" for public tables, "schema.name" for others (auth.users)
	std::vector<std::string> ref_columns;
};

struct Schema {
	std::map<std::string, TableInfo> tables;
	std::vector<ForeignKey> foreign_keys;
	const TableInfo* table(const std::string& name) const;
};

struct SchemaCache {
	std::mutex mutex;
	std::shared_ptr<const Schema> schema;
	std::chrono::steady_clock::time_point loaded_at;
};

struct SchemaResult {
	std::shared_ptr<const Schema> schema;
	std::string error;
};

// The cached catalog, read again when it is older than a few seconds so that migrations applied
// while the server runs become visible without a restart.
SchemaResult currentSchema(SchemaCache& cache, PGconn* conn);

}  // namespace zephra::cloud
