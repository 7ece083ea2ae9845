/*
 * Reads the public schema's columns, primary keys and foreign keys from the PostgreSQL catalog
 * into a Schema and keeps that Schema in a SchemaCache for five seconds. loadSchema runs three
 * catalog queries in turn: the column rows create each TableInfo, the key rows append to tables by
 * name, and foreign keys become a flat list whose column lists are decoded from JSON arrays.
 * currentSchema hands out the shared, read-only Schema under the cache mutex and replaces it only
 * after a reload succeeds.
 */
#include "cloud_server/schema_cache.hpp"

#include "cloud_server/pg.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zephra::cloud {

// Linear scan with an exact, case-sensitive match.
bool TableInfo::hasColumn(const std::string& column) const {
	return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// Null for an unknown name; the pointer is valid as long as this Schema is.
const TableInfo* Schema::table(const std::string& name) const {
	auto it = tables.find(name);
	return it == tables.end() ? nullptr : &it->second;
}

namespace {

// One row per live user column of a public relation of the listed kinds, ordered by attnum so
// TableInfo::columns keeps table order.
const char* COLUMNS_SQL = R"SQL(
SELECT c.relname, a.attname
FROM pg_attribute a
JOIN pg_class c ON c.oid = a.attrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = 'public' AND c.relkind IN ('r', 'v', 'm', 'p', 'f') AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY c.relname, a.attnum
)SQL";

// The array_position ordering keeps a composite key's columns in index order, not attnum order.
const char* PRIMARY_KEYS_SQL = R"SQL(
SELECT c.relname, a.attname
FROM pg_index i
JOIN pg_class c ON c.oid = i.indrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = ANY (i.indkey::int2[])
WHERE i.indisprimary AND n.nspname = 'public'
ORDER BY c.relname, array_position(i.indkey::int2[], a.attnum)
)SQL";

// Both column lists come back as JSON text ordered by position in the constraint, so columns[i]
// pairs with ref_columns[i]; a referenced table outside public gets its schema as a prefix.
const char* FOREIGN_KEYS_SQL = R"SQL(
SELECT con.conname, c.relname,
       CASE WHEN rn.nspname = 'public' THEN rc.relname ELSE rn.nspname || '.' || rc.relname END,
       (SELECT json_agg(a.attname ORDER BY k.ord) FROM unnest(con.conkey) WITH ORDINALITY k(num, ord)
          JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.num)::text,
       (SELECT json_agg(a.attname ORDER BY k.ord) FROM unnest(con.confkey) WITH ORDINALITY k(num, ord)
          JOIN pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = k.num)::text
FROM pg_constraint con
JOIN pg_class c ON c.oid = con.conrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
JOIN pg_class rc ON rc.oid = con.confrelid
JOIN pg_namespace rn ON rn.oid = rc.relnamespace
WHERE con.contype = 'f' AND n.nspname = 'public'
ORDER BY c.relname, con.conname
)SQL";

// Parses without throwing, so text that does not parse or is not an array yields an empty list.
std::vector<std::string> names(const std::string& json_text) {
	auto j = nlohmann::json::parse(json_text, nullptr, false);
	std::vector<std::string> out;
	if (j.is_array())
		for (const auto& v : j) out.push_back(v.get<std::string>());
	return out;
}

SchemaResult loadSchema(PGconn* conn) {
	auto schema = std::make_shared<Schema>();
	auto columns = runQuery(conn, COLUMNS_SQL);
	if (!columns.ok()) return {nullptr, columns.error->message};
	for (int i = 0; i < columns.rows(); ++i) {
		// operator[] creates the TableInfo on a table's first row, and later rows of that table
		// append to it in attnum order.
		auto& table = schema->tables[columns.value(i, 0)];
		table.name = columns.value(i, 0);
		table.columns.push_back(columns.value(i, 1));
	}
	auto keys = runQuery(conn, PRIMARY_KEYS_SQL);
	if (!keys.ok()) return {nullptr, keys.error->message};
	for (int i = 0; i < keys.rows(); ++i) schema->tables[keys.value(i, 0)].primary_key.push_back(keys.value(i, 1));
	auto fks = runQuery(conn, FOREIGN_KEYS_SQL);
	if (!fks.ok()) return {nullptr, fks.error->message};
	// Fields follow ForeignKey's order: name, table, columns (result column 3), ref_table (column
	// 2), ref_columns (column 4).
	for (int i = 0; i < fks.rows(); ++i)
		schema->foreign_keys.push_back(
		    {fks.value(i, 0), fks.value(i, 1), names(fks.value(i, 3)), fks.value(i, 2), names(fks.value(i, 4))});
	return {schema, {}};
}

}  // namespace

// Freshness is checked under the lock, but the catalog is read without it, so a slow reload does
// not hold up callers that find a fresh cache; if two callers reload at once, the one that stores
// last wins.
SchemaResult currentSchema(SchemaCache& cache, PGconn* conn) {
	{
		std::lock_guard lock(cache.mutex);
		// Example: a schema loaded at time t is returned as is at t+4s and read again from t+5s
		// on.
		if (cache.schema && std::chrono::steady_clock::now() - cache.loaded_at < std::chrono::seconds(5))
			return {cache.schema, {}};
	}
	auto loaded = loadSchema(conn);
	// A failed reload leaves the cached schema untouched and passes the error to this caller only.
	if (!loaded.schema) return loaded;
	std::lock_guard lock(cache.mutex);
	cache.schema = loaded.schema;
	cache.loaded_at = std::chrono::steady_clock::now();
	return loaded;
}

}  // namespace zephra::cloud
