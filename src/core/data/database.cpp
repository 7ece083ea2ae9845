/*
 * Wraps one SQLite connection: open creates or upgrades the file and sets its modes, and prepare
 * caches each statement by its SQL text and binds its parameters. exec, select, each, copyRows and
 * selectValue step a prepared statement and reset it on exit. Transactions nest through a depth
 * counter, with a savepoint for each inner level unless folding is on; with folding, an inner
 * rollback only marks the outer transaction to fail at commit.
 */
#include "data/database.hpp"

#include "base/text.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

namespace zephra::data {

using nlohmann::json;

const char *const SCHEMA_SCRIPT = R"SQL(
CREATE TABLE IF NOT EXISTS meta (
	key TEXT PRIMARY KEY,
	value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS workspaces (
	id TEXT PRIMARY KEY,
	name TEXT NOT NULL,
	is_personal INTEGER NOT NULL DEFAULT 0,
	created_by TEXT,
	created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS collections (
	id TEXT PRIMARY KEY,
	workspace_id TEXT,
	owner_id TEXT,
	name TEXT NOT NULL,
	description TEXT NOT NULL DEFAULT '',
	auth TEXT NOT NULL,
	variables TEXT NOT NULL,
	sort_order INTEGER NOT NULL DEFAULT 0,
	favorite INTEGER NOT NULL DEFAULT 0,
	created_by TEXT,
	updated_by TEXT,
	created_at TEXT NOT NULL,
	updated_at TEXT NOT NULL,
	deleted_at TEXT
);
CREATE TABLE IF NOT EXISTS folders (
	id TEXT PRIMARY KEY,
	workspace_id TEXT,
	owner_id TEXT,
	collection_id TEXT NOT NULL,
	parent_folder_id TEXT,
	name TEXT NOT NULL,
	sort_order INTEGER NOT NULL DEFAULT 0,
	created_by TEXT,
	updated_by TEXT,
	created_at TEXT NOT NULL,
	updated_at TEXT NOT NULL,
	deleted_at TEXT
);
CREATE TABLE IF NOT EXISTS requests (
	id TEXT PRIMARY KEY,
	workspace_id TEXT,
	owner_id TEXT,
	collection_id TEXT NOT NULL,
	folder_id TEXT,
	name TEXT NOT NULL,
	method TEXT NOT NULL,
	url TEXT NOT NULL DEFAULT '',
	headers TEXT NOT NULL,
	query_params TEXT NOT NULL,
	body TEXT NOT NULL,
	auth TEXT NOT NULL,
	settings TEXT NOT NULL,
	scripts TEXT NOT NULL DEFAULT '{}',
	sort_order INTEGER NOT NULL DEFAULT 0,
	created_by TEXT,
	updated_by TEXT,
	created_at TEXT NOT NULL,
	updated_at TEXT NOT NULL,
	deleted_at TEXT
);
CREATE TABLE IF NOT EXISTS environments (
	id TEXT PRIMARY KEY,
	collection_id TEXT NOT NULL,
	name TEXT NOT NULL,
	variables TEXT NOT NULL,
	is_active INTEGER NOT NULL DEFAULT 0,
	cloud_user_id TEXT,
	created_at TEXT NOT NULL,
	updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS history (
	id TEXT PRIMARY KEY,
	method TEXT NOT NULL,
	url TEXT NOT NULL,
	request_json TEXT NOT NULL,
	response_json TEXT NOT NULL,
	created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS globals (
	id TEXT PRIMARY KEY,
	variables TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_queue (
	id TEXT PRIMARY KEY,
	table_name TEXT NOT NULL,
	row_id TEXT NOT NULL,
	operation TEXT NOT NULL,
	payload TEXT,
	updated_at TEXT NOT NULL,
	created_at TEXT NOT NULL,
	last_error TEXT
);
)SQL";

// These run at every start after the schema script; on a new file each column already exists, so
// the ALTER fails and open discards the error.
const std::vector<std::string> COLUMN_UPGRADES = {
    "ALTER TABLE requests ADD COLUMN scripts TEXT NOT NULL DEFAULT '{}'",
    "ALTER TABLE collections ADD COLUMN favorite INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE sync_queue ADD COLUMN last_error TEXT",
    "ALTER TABLE environments ADD COLUMN cloud_user_id TEXT",
};

// Tables added after the first nine, each created on its own so that a file from an older
// version gains it at the next start and nothing in the older tables changes.
const std::vector<std::string> TABLE_UPGRADES = {
    // The cookie jar, one per workspace (`workspace_id` '' holds local-only work). Kept like
    // responses: on this machine only, never queued for the hosted backend.
    R"SQL(CREATE TABLE IF NOT EXISTS cookies (
	id TEXT PRIMARY KEY,
	workspace_id TEXT NOT NULL,
	domain TEXT NOT NULL,
	host_only INTEGER NOT NULL DEFAULT 1,
	path TEXT NOT NULL DEFAULT '/',
	name TEXT NOT NULL,
	value TEXT NOT NULL DEFAULT '',
	expires INTEGER NOT NULL DEFAULT 0,
	secure INTEGER NOT NULL DEFAULT 0,
	http_only INTEGER NOT NULL DEFAULT 0,
	same_site TEXT NOT NULL DEFAULT '',
	created_at TEXT NOT NULL,
	updated_at TEXT NOT NULL,
	UNIQUE (workspace_id, domain, host_only, path, name)
))SQL",
};

// Picks the bind type from the JSON type: true becomes 1, 2.5 stays a double, and {"a":1} is bound
// as the text {"a":1}.
SqlValue sqlValueOf(const json &value) {
	switch (value.type()) {
	case json::value_t::null:
	case json::value_t::discarded:
		return nullptr;
	case json::value_t::string:
		return value.get<std::string>();
	case json::value_t::boolean:
		return std::int64_t {value.get<bool>() ? 1 : 0};
	case json::value_t::number_integer:
		return value.get<std::int64_t>();
	case json::value_t::number_unsigned:
		return static_cast<std::int64_t>(value.get<std::uint64_t>());
	case json::value_t::number_float:
		return value.get<double>();
	default:
		return value.dump();
	}
}

void Database::Closer::operator()(sqlite3 *db) const {
	sqlite3_close_v2(db);
}

void Database::Finalizer::operator()(sqlite3_stmt *stmt) const {
	sqlite3_finalize(stmt);
}

Database::Database(Database &&) noexcept = default;
Database &Database::operator=(Database &&) noexcept = default;

Database::~Database() {
	// Statements must be finalised before the connection closes.
	statements_.clear();
}

Database Database::open(const std::filesystem::path &file) {
	Database out;
	out.file_ = file;
	out.memory_ = file == ":memory:";
	if (!out.memory_) {
		// History holds resolved secret values: the file is the user's alone. SQLite gives its
		// journal and write-ahead files the mode of the database file.
		int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
		// A missing file is created with mode 0600, and fchmod narrows an existing one; if the
		// open fails, nothing changes here and opening is left to sqlite3_open_v2.
		if (fd >= 0) {
			::fchmod(fd, 0600);
			::close(fd);
		}
	}
	sqlite3 *raw = nullptr;
	int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
	                         nullptr);
	// The handle is owned before rc is checked because SQLite can return a handle even when
	// opening fails, and that handle still has to be closed.
	out.db_.reset(raw);
	if (rc != SQLITE_OK) {
		std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
		throw DataError("unable to open database file " + file.string() + ": " + message);
	}
	sqlite3_extended_result_codes(raw, 1);
	// Another instance (a second launch before the hand-over) may hold a write lock briefly.
	sqlite3_busy_timeout(raw, 5000);
	if (!out.memory_) {
		// Takes effect only for a file that has no tables yet: larger pages keep history rows
		// (responses of up to a few hundred kilobytes) in fewer reads. Existing files keep theirs.
		out.selectValue("PRAGMA page_size = 16384");
		json mode = out.selectValue("PRAGMA journal_mode=WAL");
		if (!mode.is_string() || mode.get<std::string>() != "wal") {
			throw DataError("could not switch " + file.string() + " to write-ahead logging");
		}
		// A save the caller was told about survives a crash of the process and of the machine.
		out.exec("PRAGMA synchronous = FULL");
		// Deleted content is zeroed where that costs no extra I/O: a secret that an older record
		// kept in a column and a save then moved to the keychain does not linger in the page.
		out.selectValue("PRAGMA secure_delete = FAST");
	}
	// Every start runs the whole script; IF NOT EXISTS makes it do nothing for tables that are
	// already there.
	out.execScript(SCHEMA_SCRIPT);
	for (const auto &upgrade : COLUMN_UPGRADES) {
		try {
			out.exec(upgrade);
		} catch (const DataError &) {
			// The column exists already: the file is up to date for this step.
		}
	}
	// Unlike a column upgrade, an error here propagates and open fails.
	for (const auto &table : TABLE_UPGRADES) {
		out.exec(table);
	}
	// OR IGNORE keeps the existing globals row once the first start has inserted it.
	out.exec("INSERT OR IGNORE INTO globals (id, variables) VALUES (?, ?)", {std::string("default"), std::string("[]")});
	return out;
}

void Database::fail(std::string_view what) {
	(void)what;
	throw DataError(sqlite3_errmsg(db_.get()));
}

// Statements are keyed by their exact SQL text, so one statement serves each text. Running the
// same text again while an earlier use is still stepping, for example from inside an each visitor,
// resets that earlier use.
sqlite3_stmt *Database::prepare(std::string_view sql, const SqlParams &params) {
	std::string key(sql);
	auto it = statements_.find(key);
	sqlite3_stmt *stmt = nullptr;
	if (it == statements_.end()) {
		if (sqlite3_prepare_v3(db_.get(), key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
		                       nullptr) != SQLITE_OK) {
			fail(sql);
		}
		// SQLite returns no statement for text that holds only whitespace or comments.
		if (!stmt) {
			throw DataError("empty statement");
		}
		// A statement is cached only after a successful prepare, so SQL that fails is prepared
		// again on its next use.
		statements_.emplace(std::move(key), std::unique_ptr<sqlite3_stmt, Finalizer>(stmt));
	} else {
		stmt = it->second.get();
		sqlite3_reset(stmt);
		sqlite3_clear_bindings(stmt);
	}
	// A mismatch throws before anything is bound: passing two values to INSERT … VALUES (?, ?, ?)
	// reports that the statement expects 3 values, got 2.
	if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(stmt)) {
		throw DataError("statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt)) + " values, got " +
		                std::to_string(params.size()));
	}
	for (size_t i = 0; i < params.size(); ++i) {
		int index = static_cast<int>(i) + 1;
		int rc = std::visit(
		    [&](const auto &value) -> int {
			    using T = std::decay_t<decltype(value)>;
			    if constexpr (std::is_same_v<T, std::nullptr_t>) {
				    return sqlite3_bind_null(stmt, index);
			    } else if constexpr (std::is_same_v<T, std::int64_t>) {
				    return sqlite3_bind_int64(stmt, index, value);
			    } else if constexpr (std::is_same_v<T, double>) {
				    return sqlite3_bind_double(stmt, index, value);
			    } else {
				    // With SQLITE_STATIC, SQLite reads the caller's string without copying it, so
				    // params must outlive the statement's use; each caller here resets the
				    // statement before it returns.
				    return sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
			    }
		    },
		    params[i]);
		if (rc != SQLITE_OK) {
			fail(sql);
		}
	}
	return stmt;
}

namespace {

// Leaves a cached statement ready for the next use and releases its read lock.
struct ResetOnExit {
	sqlite3_stmt *stmt;
	~ResetOnExit() {
		sqlite3_reset(stmt);
		sqlite3_clear_bindings(stmt);
	}
};

json columnValue(sqlite3_stmt *stmt, int i) {
	switch (sqlite3_column_type(stmt, i)) {
	case SQLITE_INTEGER:
		return static_cast<std::int64_t>(sqlite3_column_int64(stmt, i));
	case SQLITE_FLOAT:
		return sqlite3_column_double(stmt, i);
	case SQLITE_NULL:
		return nullptr;
	default: {
		// The text is fetched before its byte count, so the count measures the UTF-8 form; a BLOB
		// also lands here and becomes a string of its bytes.
		const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
		int len = sqlite3_column_bytes(stmt, i);
		return text ? std::string(text, static_cast<size_t>(len)) : std::string();
	}
	}
}

} // namespace

// Steps to the end and discards any rows. sqlite3_changes counts the rows changed by the latest
// INSERT, UPDATE or DELETE on the connection, so for any other statement it repeats an earlier
// count.
int Database::exec(std::string_view sql, const SqlParams &params) {
	sqlite3_stmt *stmt = prepare(sql, params);
	ResetOnExit reset {stmt};
	int rc;
	while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
	}
	if (rc != SQLITE_DONE) {
		fail(sql);
	}
	return sqlite3_changes(db_.get());
}

std::vector<json> Database::select(std::string_view sql, const SqlParams &params) {
	sqlite3_stmt *stmt = prepare(sql, params);
	ResetOnExit reset {stmt};
	int columns = sqlite3_column_count(stmt);
	std::vector<std::string> names;
	names.reserve(static_cast<size_t>(columns));
	for (int i = 0; i < columns; ++i) {
		names.emplace_back(sqlite3_column_name(stmt, i));
	}
	std::vector<json> rows;
	int rc;
	while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
		json row = json::object();
		for (int i = 0; i < columns; ++i) {
			// emplace keeps the first of two columns with the same name: SELECT 1 AS a, 2 AS a
			// gives {"a": 1}.
			row.emplace(names[static_cast<size_t>(i)], columnValue(stmt, i));
		}
		rows.push_back(std::move(row));
	}
	if (rc != SQLITE_DONE) {
		fail(sql);
	}
	return rows;
}

void Database::each(std::string_view sql, const SqlParams &params, const std::function<void(const RowView &)> &visit) {
	sqlite3_stmt *stmt = prepare(sql, params);
	ResetOnExit reset {stmt};
	int columns = sqlite3_column_count(stmt);
	std::vector<std::string> names;
	names.reserve(static_cast<size_t>(columns));
	for (int i = 0; i < columns; ++i) {
		names.emplace_back(sqlite3_column_name(stmt, i));
	}
	std::vector<ColumnValue> values(static_cast<size_t>(columns));
	// One RowView is reused for every row. Its text values point into SQLite's memory and stay
	// valid only until the next step, so a visitor that keeps them must copy them, as copyRows
	// does.
	RowView view {&names, &values};
	int rc;
	while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
		for (int i = 0; i < columns; ++i) {
			ColumnValue &v = values[static_cast<size_t>(i)];
			// Each value is cleared on every row so that a NULL column does not keep the previous
			// row's value.
			v = ColumnValue {};
			switch (sqlite3_column_type(stmt, i)) {
			case SQLITE_INTEGER:
				v.type = ColumnValue::Type::Integer;
				v.integer = sqlite3_column_int64(stmt, i);
				break;
			case SQLITE_FLOAT:
				v.type = ColumnValue::Type::Real;
				v.real = sqlite3_column_double(stmt, i);
				break;
			case SQLITE_NULL:
				break;
			default: {
				const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
				int len = sqlite3_column_bytes(stmt, i);
				v.type = ColumnValue::Type::Text;
				v.text = text ? std::string_view(text, static_cast<size_t>(len)) : std::string_view();
			}
			}
		}
		visit(view);
	}
	if (rc != SQLITE_DONE) {
		fail(sql);
	}
}

// Builds on each: every row's values are copied, and each text is stored in the deque and
// re-pointed there. The names come from the first row, so a query with no rows leaves them empty.
CopiedRows Database::copyRows(std::string_view sql, const SqlParams &params) {
	CopiedRows out;
	each(sql, params, [&out](const RowView &row) {
		if (out.names.empty()) {
			out.names = *row.names;
		}
		std::vector<ColumnValue> values = *row.values;
		for (auto &v : values) {
			if (v.type == ColumnValue::Type::Text) {
				// emplace_back on a deque never moves the strings already stored, so the views set
				// for earlier rows stay valid.
				v.text = out.texts.emplace_back(v.text);
			}
		}
		out.rows.push_back(std::move(values));
	});
	return out;
}

// Steps once, and the reset on exit discards any further rows; no row and a NULL first column both
// give null.
json Database::selectValue(std::string_view sql, const SqlParams &params) {
	sqlite3_stmt *stmt = prepare(sql, params);
	ResetOnExit reset {stmt};
	int rc = sqlite3_step(stmt);
	if (rc == SQLITE_ROW) {
		return columnValue(stmt, 0);
	}
	if (rc != SQLITE_DONE) {
		fail(sql);
	}
	return nullptr;
}

// Splits at every ';' and runs each trimmed piece. For "A; B;" it runs A and then B, finds an
// empty tail after the last ';', and stops once start passes the end.
void Database::execScript(std::string_view script) {
	size_t start = 0;
	while (start <= script.size()) {
		size_t end = script.find(';', start);
		if (end == std::string_view::npos) {
			end = script.size();
		}
		std::string piece = base::trimmed(script.substr(start, end - start), base::ASCII_SPACE);
		if (!piece.empty()) {
			exec(piece);
		}
		start = end + 1;
	}
}

// Depth 0 opens the real transaction, taking the write lock at once, and clears both flags. Each
// deeper level opens a savepoint named after the depth before the increment, so the second begin
// opens nested_1, unless folding is on.
void Database::begin() {
	if (depth_ == 0) {
		exec("BEGIN IMMEDIATE");
		fold_nested_ = false;
		doomed_ = false;
	} else if (!fold_nested_) {
		exec("SAVEPOINT nested_" + std::to_string(depth_));
	}
	++depth_;
}

void Database::foldNestedTransactions() {
	// Only the outermost transaction folds: a savepoint already open below would never be released.
	if (depth_ == 1) {
		fold_nested_ = true;
	}
}

// At depth 1 the whole transaction commits, or it is rolled back and reported if a folded inner
// level failed; that path leaves through rollback, which already lowers the depth. A deeper level
// releases nested_(depth-1), the savepoint its begin opened.
void Database::commit() {
	if (depth_ == 0) {
		throw DataError("commit without a transaction");
	}
	if (depth_ == 1) {
		if (doomed_) {
			rollback();
			throw DataError("a write inside this transaction failed; nothing was saved");
		}
		exec("COMMIT");
		fold_nested_ = false;
	} else if (!fold_nested_) {
		exec("RELEASE SAVEPOINT nested_" + std::to_string(depth_ - 1));
	}
	--depth_;
}

// The depth is lowered first, so the savepoint to undo is named after the new depth. At depth 2
// this rolls back to nested_1 and then releases it, leaving the outer transaction open.
void Database::rollback() {
	if (depth_ == 0) {
		return;
	}
	--depth_;
	if (depth_ == 0) {
		fold_nested_ = false;
		doomed_ = false;
		// SQLite may already have ended the transaction after some errors, so ROLLBACK is issued
		// only while one is still open.
		if (!sqlite3_get_autocommit(db_.get())) {
			exec("ROLLBACK");
		}
	} else if (fold_nested_) {
		doomed_ = true;
	} else {
		std::string name = "nested_" + std::to_string(depth_);
		exec("ROLLBACK TO SAVEPOINT " + name);
		exec("RELEASE SAVEPOINT " + name);
	}
}

} // namespace zephra::data
