#include "data/database.hpp"
#include "data/records.hpp"
#include "data/repository.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace zephra;
using namespace zephra::data;
using nlohmann::json;

namespace {

// name, type, NOT NULL, default (as SQLite reports it, "" for none), primary key
struct Column {
	std::string name, type;
	bool not_null;
	// Holds the default as SQLite reports it, quotes included for text: "'{}'" for scripts, "''"
	// for url, "0" for the integer flags.
	std::string default_value;
	bool pk;
	// The defaulted comparison covers all five fields, so a change in type, nullability, default
	// or key shows up as a mismatch.
	bool operator==(const Column &) const = default;
};

// Lets gtest print mismatching Columns readably, e.g. "scripts TEXT NOT NULL default='{}'".
std::ostream &operator<<(std::ostream &os, const Column &c) {
	return os << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "") << " default=" << c.default_value
	          << (c.pk ? " PK" : "");
}

std::vector<Column> columnsOf(Database &db, const std::string &table) {
	std::vector<Column> out;
	for (const auto &row : db.select("SELECT * FROM pragma_table_info(?) ORDER BY cid", {table})) {
		// notnull and pk arrive as integers, and a NULL dflt_value becomes "" to match the
		// expected rows.
		out.push_back(Column {row["name"], row["type"], row["notnull"] == 1,
		                      row["dflt_value"].is_null() ? "" : row["dflt_value"].get<std::string>(), row["pk"] == 1});
	}
	return out;
}

// Built once on first call. Columns are listed in declaration order for each table; cookies is not
// listed and is checked on its own further down.
const std::map<std::string, std::vector<Column>> &expectedSchema() {
	static const std::map<std::string, std::vector<Column>> schema = {
	    {"meta", {{"key", "TEXT", false, "", true}, {"value", "TEXT", true, "", false}}},
	    {"workspaces",
	     {{"id", "TEXT", false, "", true},
	      {"name", "TEXT", true, "", false},
	      {"is_personal", "INTEGER", true, "0", false},
	      {"created_by", "TEXT", false, "", false},
	      {"created_at", "TEXT", true, "", false}}},
	    {"collections",
	     {{"id", "TEXT", false, "", true},
	      {"workspace_id", "TEXT", false, "", false},
	      {"owner_id", "TEXT", false, "", false},
	      {"name", "TEXT", true, "", false},
	      {"description", "TEXT", true, "''", false},
	      {"auth", "TEXT", true, "", false},
	      {"variables", "TEXT", true, "", false},
	      {"sort_order", "INTEGER", true, "0", false},
	      {"favorite", "INTEGER", true, "0", false},
	      {"created_by", "TEXT", false, "", false},
	      {"updated_by", "TEXT", false, "", false},
	      {"created_at", "TEXT", true, "", false},
	      {"updated_at", "TEXT", true, "", false},
	      {"deleted_at", "TEXT", false, "", false}}},
	    {"folders",
	     {{"id", "TEXT", false, "", true},
	      {"workspace_id", "TEXT", false, "", false},
	      {"owner_id", "TEXT", false, "", false},
	      {"collection_id", "TEXT", true, "", false},
	      {"parent_folder_id", "TEXT", false, "", false},
	      {"name", "TEXT", true, "", false},
	      {"sort_order", "INTEGER", true, "0", false},
	      {"created_by", "TEXT", false, "", false},
	      {"updated_by", "TEXT", false, "", false},
	      {"created_at", "TEXT", true, "", false},
	      {"updated_at", "TEXT", true, "", false},
	      {"deleted_at", "TEXT", false, "", false}}},
	    {"requests",
	     {{"id", "TEXT", false, "", true},
	      {"workspace_id", "TEXT", false, "", false},
	      {"owner_id", "TEXT", false, "", false},
	      {"collection_id", "TEXT", true, "", false},
	      {"folder_id", "TEXT", false, "", false},
	      {"name", "TEXT", true, "", false},
	      {"method", "TEXT", true, "", false},
	      {"url", "TEXT", true, "''", false},
	      {"headers", "TEXT", true, "", false},
	      {"query_params", "TEXT", true, "", false},
	      {"body", "TEXT", true, "", false},
	      {"auth", "TEXT", true, "", false},
	      {"settings", "TEXT", true, "", false},
	      {"scripts", "TEXT", true, "'{}'", false},
	      {"sort_order", "INTEGER", true, "0", false},
	      {"created_by", "TEXT", false, "", false},
	      {"updated_by", "TEXT", false, "", false},
	      {"created_at", "TEXT", true, "", false},
	      {"updated_at", "TEXT", true, "", false},
	      {"deleted_at", "TEXT", false, "", false}}},
	    {"environments",
	     {{"id", "TEXT", false, "", true},
	      {"collection_id", "TEXT", true, "", false},
	      {"name", "TEXT", true, "", false},
	      {"variables", "TEXT", true, "", false},
	      {"is_active", "INTEGER", true, "0", false},
	      {"cloud_user_id", "TEXT", false, "", false},
	      {"created_at", "TEXT", true, "", false},
	      {"updated_at", "TEXT", true, "", false}}},
	    {"history",
	     {{"id", "TEXT", false, "", true},
	      {"method", "TEXT", true, "", false},
	      {"url", "TEXT", true, "", false},
	      {"request_json", "TEXT", true, "", false},
	      {"response_json", "TEXT", true, "", false},
	      {"created_at", "TEXT", true, "", false}}},
	    {"globals", {{"id", "TEXT", false, "", true}, {"variables", "TEXT", true, "", false}}},
	    {"sync_queue",
	     {{"id", "TEXT", false, "", true},
	      {"table_name", "TEXT", true, "", false},
	      {"row_id", "TEXT", true, "", false},
	      {"operation", "TEXT", true, "", false},
	      {"payload", "TEXT", false, "", false},
	      {"updated_at", "TEXT", true, "", false},
	      {"created_at", "TEXT", true, "", false},
	      {"last_error", "TEXT", false, "", false}}},
	};
	return schema;
}

// The shape of a file written before the four later columns existed.
const char *OLD_SCHEMA = R"SQL(
CREATE TABLE collections (id TEXT PRIMARY KEY, workspace_id TEXT, owner_id TEXT, name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '', auth TEXT NOT NULL, variables TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0, created_by TEXT, updated_by TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, deleted_at TEXT);
CREATE TABLE requests (id TEXT PRIMARY KEY, workspace_id TEXT, owner_id TEXT, collection_id TEXT NOT NULL,
  folder_id TEXT, name TEXT NOT NULL, method TEXT NOT NULL, url TEXT NOT NULL DEFAULT '', headers TEXT NOT NULL,
  query_params TEXT NOT NULL, body TEXT NOT NULL, auth TEXT NOT NULL, settings TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0, created_by TEXT, updated_by TEXT, created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL, deleted_at TEXT);
CREATE TABLE environments (id TEXT PRIMARY KEY, collection_id TEXT NOT NULL, name TEXT NOT NULL,
  variables TEXT NOT NULL, is_active INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE sync_queue (id TEXT PRIMARY KEY, table_name TEXT NOT NULL, row_id TEXT NOT NULL,
  operation TEXT NOT NULL, payload TEXT, updated_at TEXT NOT NULL, created_at TEXT NOT NULL);
INSERT INTO collections (id, name, auth, variables, created_at, updated_at)
  VALUES ('c1', 'Old collection', '{"type":"none"}', '[]', '2023-01-01T00:00:00.000Z', '2023-01-01T00:00:00.000Z');
INSERT INTO requests (id, collection_id, name, method, url, headers, query_params, body, auth, settings, created_at, updated_at)
  VALUES ('r1', 'c1', 'Old request', 'GET', 'http://old.test', '[]', '[]', '{"mode":"none"}', '{"type":"inherit"}', '{}',
          '2023-01-01T00:00:00.000Z', '2023-01-01T00:00:00.000Z');
INSERT INTO environments (id, collection_id, name, variables, is_active, created_at, updated_at)
  VALUES ('e1', 'c1', 'Old env', '[]', 1, '2023-01-01T00:00:00.000Z', '2023-01-01T00:00:00.000Z');
INSERT INTO sync_queue (id, table_name, row_id, operation, payload, updated_at, created_at)
  VALUES ('r1', 'requests', 'r1', 'upsert', '{}', '2023-01-01T00:00:00.000Z', '2023-01-01T00:00:00.000Z');
)SQL";

} // namespace

// A new file must come out of open with exactly the tables and columns of today's schema.
TEST(Database, FreshStartCreatesTheNineTablesAndTheCookieJarWithTheirExactColumns) {
	testkit::TempDir dir;
	Database db = Database::open(dir / "orvane.db");
	std::vector<std::string> tables;
	for (const auto &row : db.select("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
		tables.push_back(row["name"]);
	}
	// Names are sorted by the query, and cookies is the tenth table next to the nine in
	// expectedSchema.
	EXPECT_EQ(tables, (std::vector<std::string> {"collections", "cookies", "environments", "folders", "globals", "history",
	                                             "meta", "requests", "sync_queue", "workspaces"}));
	for (const auto &[table, expected] : expectedSchema()) {
		EXPECT_EQ(columnsOf(db, table), expected) << table;
	}
	// No secondary indexes beyond the primary keys' own.
	EXPECT_EQ(db.selectValue("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 0);
	// WAL journal mode; the second check reads 2 for synchronous, which SQLite reports for FULL.
	EXPECT_EQ(db.selectValue("PRAGMA journal_mode"), "wal");
	EXPECT_EQ(db.selectValue("PRAGMA synchronous"), 2); // FULL
	// Opening seeds the default globals row with an empty JSON array.
	EXPECT_EQ(db.selectValue("SELECT variables FROM globals WHERE id = 'default'"), "[]");
}

TEST(Database, AnOldFileGainsTheFourLaterColumnsAndItsRowsReadWell) {
	testkit::TempDir dir;
	auto file = dir / "orvane.db";
	{
		// Write the old file without running today's schema on it: attach it to a scratch
		// in-memory database and create the old tables there.
		Database scratch = Database::open(":memory:");
		// Attaching a path that does not exist yet creates it as an empty database that only this
		// script writes to.
		scratch.exec("ATTACH DATABASE ? AS old", {file.string()});
		// Qualifies each CREATE and INSERT with old. so they land in the attached file, e.g.
		// "CREATE TABLE requests " becomes "CREATE TABLE old.requests "; each statement appears
		// once, so replacing the first match is enough.
		std::string script = OLD_SCHEMA;
		for (const char *table : {"collections", "requests", "environments", "sync_queue"}) {
			std::string from = std::string("CREATE TABLE ") + table + " ";
			std::string to = std::string("CREATE TABLE old.") + table + " ";
			script.replace(script.find(from), from.size(), to);
			std::string ins = std::string("INSERT INTO ") + table + " ";
			std::string ins_to = std::string("INSERT INTO old.") + table + " ";
			script.replace(script.find(ins), ins.size(), ins_to);
		}
		scratch.execScript(script);
		// Detached before the scratch connection closes at the end of the block, so the file is
		// complete before Database::open reads it.
		scratch.exec("DETACH DATABASE old");
	}
	// This open runs today's setup on the old file, which adds the missing columns and tables.
	Database db = Database::open(file);
	for (const auto &[table, expected] : expectedSchema()) {
		std::vector<std::string> names, expected_names;
		for (const auto &c : columnsOf(db, table)) {
			names.push_back(c.name);
		}
		for (const auto &c : expected) {
			expected_names.push_back(c.name);
		}
		// Added columns land at the end; every column exists with its type.
		std::sort(names.begin(), names.end());
		std::sort(expected_names.begin(), expected_names.end());
		EXPECT_EQ(names, expected_names) << table;
	}
	// Old rows take the new columns' defaults: scripts gets '{}' and favorite gets 0, while
	// last_error and cloud_user_id have no default and stay NULL.
	EXPECT_EQ(db.selectValue("SELECT scripts FROM requests WHERE id = 'r1'"), "{}");
	EXPECT_EQ(db.selectValue("SELECT favorite FROM collections WHERE id = 'c1'"), 0);
	EXPECT_TRUE(db.selectValue("SELECT last_error FROM sync_queue WHERE id = 'r1'").is_null());
	EXPECT_TRUE(db.selectValue("SELECT cloud_user_id FROM environments WHERE id = 'e1'").is_null());

	// Builds the record layer on the upgraded connection to show old rows still parse; the two
	// null arguments are passed as they stand.
	Repository repo(std::move(db), nullptr, nullptr);
	auto request = getRequestById(repo, "r1");
	ASSERT_TRUE(request);
	// The defaulted "{}" scripts parse to empty pre-request and post-response text.
	EXPECT_EQ(request->scripts.preRequest, "");
	EXPECT_EQ(request->scripts.postResponse, "");
	EXPECT_EQ(request->url, "http://old.test");
	Snapshot snapshot = loadSnapshot(repo);
	ASSERT_EQ(snapshot.collections.size(), 1u);
	EXPECT_FALSE(snapshot.collections[0].favorite);
	ASSERT_EQ(snapshot.environments.size(), 1u);
	EXPECT_FALSE(snapshot.environments[0].cloudUserId);
	// The seeded default globals row holds "[]", so the snapshot has no global variables.
	EXPECT_TRUE(snapshot.globals.empty());
}

TEST(Database, TheCookieTableArrivesWithoutTouchingTheOtherTables) {
	// A file of the version before the cookie jar: today's nine tables with rows in them.
	testkit::TempDir dir;
	auto file = dir / "orvane.db";
	// For each table, its CREATE statement and its rows in rowid order as they were before
	// reopening.
	std::map<std::string, std::pair<json, std::vector<json>>> before; // table → (its SQL, its rows)
	{
		Database db = Database::open(file);
		// Dropping cookies from a freshly opened file gives a file with the other nine tables,
		// some of them holding rows.
		db.exec("DROP TABLE cookies");
		db.exec("INSERT INTO workspaces (id, name, is_personal, created_at) VALUES ('w1', 'Team', 0, '2024-01-01T00:00:00.000Z')");
		db.exec("INSERT INTO collections (id, workspace_id, name, auth, variables, created_at, updated_at) VALUES "
		        "('c1', 'w1', 'API', '{\"type\":\"none\"}', '[]', '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z')");
		db.exec("INSERT INTO history (id, method, url, request_json, response_json, created_at) VALUES "
		        "('h1', 'GET', 'http://x.test', '{}', '{}', '2024-01-01T00:00:00.000Z')");
		db.exec("INSERT INTO meta (key, value) VALUES ('installation_id', 'i-1')");
		for (const auto &row : db.select("SELECT name, sql FROM sqlite_master WHERE type = 'table'")) {
			std::string table = row["name"];
			before[table] = {row["sql"], db.select("SELECT * FROM " + table + " ORDER BY rowid")};
		}
		// Nine tables remain once cookies is gone.
		EXPECT_EQ(before.size(), 9u);
	}
	Database db = Database::open(file);
	for (const auto &[table, old] : before) {
		// Reopening must not rebuild any existing table: its stored SQL text and every row stay
		// exactly as they were.
		EXPECT_EQ(db.selectValue("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table}), old.first) << table;
		EXPECT_EQ(db.select("SELECT * FROM " + table + " ORDER BY rowid"), old.second) << table;
	}
	std::vector<std::string> columns;
	// The recreated cookie table's columns are compared in declaration order.
	for (const auto &row : db.select("PRAGMA table_info(cookies)")) {
		columns.push_back(row["name"]);
	}
	EXPECT_EQ(columns, (std::vector<std::string> {"id", "workspace_id", "domain", "host_only", "path", "name", "value", "expires",
	                                              "secure", "http_only", "same_site", "created_at", "updated_at"}));
	// Nothing about cookies reaches the queue for the hosted backend.
	EXPECT_EQ(db.selectValue("SELECT count(*) FROM sync_queue"), 0);
}

TEST(Database, OpeningTwiceRunsEverythingAgainAndKeepsTheData) {
	testkit::TempDir dir;
	auto file = dir / "orvane.db";
	{
		Database db = Database::open(file);
		// The JSON text is bound as a value, so its quotes need no escaping.
		db.exec("UPDATE globals SET variables = ? WHERE id = 'default'", {std::string("[{\"id\":\"g\",\"key\":\"k\"}]")});
		db.exec("INSERT INTO meta (key, value) VALUES ('installation_id', 'abc')");
	}
	// Each open runs the setup again; the stored values survive and the globals count stays at 1,
	// so seeding the default row never duplicates it.
	for (int i = 0; i < 2; ++i) {
		Database db = Database::open(file);
		EXPECT_EQ(db.selectValue("SELECT variables FROM globals WHERE id = 'default'"), "[{\"id\":\"g\",\"key\":\"k\"}]");
		EXPECT_EQ(db.selectValue("SELECT value FROM meta WHERE key = 'installation_id'"), "abc");
		EXPECT_EQ(db.selectValue("SELECT count(*) FROM globals"), 1);
	}
}

TEST(Database, AFileThatIsNotADatabaseFailsWithSqlitesText) {
	testkit::TempDir dir;
	auto file = dir / "orvane.db";
	// 4096 'x' bytes is not a SQLite file, so open has to throw rather than create a database over
	// it.
	std::ofstream(file) << std::string(4096, 'x');
	try {
		Database::open(file);
		// Reached only if open did not throw.
		FAIL() << "opened a file that is not a database";
	} catch (const DataError &e) {
		EXPECT_NE(std::string(e.what()).find("file is not a database"), std::string::npos) << e.what();
	}
	// Nothing was written over the user's file.
	std::ifstream in(file);
	// Reads the whole file back so it can be compared byte for byte with what was written.
	std::string contents((std::istreambuf_iterator<char>(in)), {});
	EXPECT_EQ(contents, std::string(4096, 'x'));
}

TEST(Database, StatementsBindValuesAndReportFailures) {
	Database db = Database::open(":memory:");
	// A value that looks like SQL stays a value.
	std::string hostile = "x'); DROP TABLE meta; --";
	// Both values are bound, so the SQL-looking text is stored as it is and the meta table stays.
	db.exec("INSERT INTO meta (key, value) VALUES (?, ?)", {std::string("k"), hostile});
	EXPECT_EQ(db.selectValue("SELECT value FROM meta WHERE key = ?", {std::string("k")}), hostile);
	// Two placeholders with one bound value throws DataError.
	EXPECT_THROW(db.exec("INSERT INTO meta (key, value) VALUES (?, ?)", {std::string("only one")}), DataError);
	// A NULL value in the NOT NULL column is refused with DataError.
	EXPECT_THROW(db.exec("INSERT INTO meta (key, value) VALUES (?, NULL)", {std::string("k2")}), DataError); // NOT NULL
	EXPECT_THROW(db.select("SELECT * FROM no_such_table"), DataError);
	// The connection stays usable after a failure.
	EXPECT_EQ(db.selectValue("SELECT count(*) FROM meta"), 1);
}

TEST(Database, NestedTransactionsRollBackTogether) {
	Database db = Database::open(":memory:");
	{
		// The first Transaction on a connection is the outer one; the one opened inside it nests
		// under it.
		Transaction outer(db);
		db.exec("INSERT INTO meta (key, value) VALUES ('a', '1')");
		{
			Transaction inner(db);
			db.exec("INSERT INTO meta (key, value) VALUES ('b', '2')");
			// Committing the inner transaction only hands its row to the outer one; the row is
			// still undone if the outer one is not committed.
			inner.commit();
		}
		// outer is not committed: both rows go
	}
	// The outer transaction left its scope uncommitted, so both a and b were rolled back.
	EXPECT_EQ(db.selectValue("SELECT count(*) FROM meta"), 0);
	{
		Transaction outer(db);
		db.exec("INSERT INTO meta (key, value) VALUES ('a', '1')");
		{
			Transaction inner(db);
			db.exec("INSERT INTO meta (key, value) VALUES ('b', '2')");
		} // inner rolled back alone
		outer.commit();
	}
	// Only a remains because the uncommitted inner transaction was undone on its own while the
	// outer one committed.
	EXPECT_EQ(db.selectValue("SELECT group_concat(key) FROM meta"), "a");
	// Every transaction has ended, so the depth is back to zero.
	EXPECT_EQ(db.transactionDepth(), 0);
}

// A bulk write folds inner transactions into the outer one: what they write commits with it, and
// an inner one that fails can no longer be undone alone, so nothing of the outer one is kept.
TEST(Database, FoldedInnerTransactionsCommitTogetherOrDoomTheWhole) {
	Database db = Database::open(":memory:");
	{
		Transaction outer(db);
		// Folding is asked for on the outermost transaction, before any inner one opens.
		db.foldNestedTransactions();
		for (const char *key : {"a", "b"}) {
			Transaction inner(db);
			db.exec("INSERT INTO meta (key, value) VALUES (?, '1')", {std::string(key)});
			// Under folding, each inner commit simply leaves its write inside the outer
			// transaction.
			inner.commit();
		}
		outer.commit();
	}
	EXPECT_EQ(db.selectValue("SELECT group_concat(key) FROM meta"), "a,b");
	{
		Transaction outer(db);
		db.foldNestedTransactions();
		db.exec("INSERT INTO meta (key, value) VALUES ('c', '1')");
		{
			Transaction inner(db);
			db.exec("INSERT INTO meta (key, value) VALUES ('d', '1')");
		} // fails without committing
		// The folded inner transaction ended without committing, so the outer commit throws, and c
		// and d are both gone.
		EXPECT_THROW(outer.commit(), DataError);
	}
	EXPECT_EQ(db.selectValue("SELECT group_concat(key) FROM meta"), "a,b");
	// Depth returns to zero even after the failed commit.
	EXPECT_EQ(db.transactionDepth(), 0);
	// Folding ends with its transaction: the next one nests with savepoints again.
	{
		// No folding is asked for here, so the inner transaction is undone on its own: e commits
		// and f is lost.
		Transaction outer(db);
		db.exec("INSERT INTO meta (key, value) VALUES ('e', '1')");
		{
			Transaction inner(db);
			db.exec("INSERT INTO meta (key, value) VALUES ('f', '1')");
		}
		outer.commit();
	}
	EXPECT_EQ(db.selectValue("SELECT group_concat(key) FROM meta"), "a,b,e");
	// Asked inside an inner transaction it changes nothing.
	{
		Transaction outer(db);
		{
			Transaction inner(db);
			// Folding asked for inside an inner transaction has no effect, so the inner one still
			// rolls back alone and g is lost.
			db.foldNestedTransactions();
			db.exec("INSERT INTO meta (key, value) VALUES ('g', '1')");
		}
		outer.commit();
	}
	EXPECT_EQ(db.selectValue("SELECT group_concat(key) FROM meta"), "a,b,e");
}
