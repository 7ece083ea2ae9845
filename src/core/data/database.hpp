#pragma once

// The one SQLite connection of the process and the statements that create and upgrade its
// schema. Used only from the data executor thread (data_executor.hpp); nothing here locks.

#include "data/records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zephra::data {

// A statement or keychain failure inside a data operation; its text is what the caller sees.
struct DataError : std::runtime_error {
	using std::runtime_error::runtime_error;
};

using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;
using SqlParams = std::vector<SqlValue>;

// A JSON value as a statement parameter: text, numbers, null; booleans as 1/0; objects and
// arrays as their JSON text.
SqlValue sqlValueOf(const nlohmann::json &value);

// The database file name inside the data folder.
inline constexpr std::string_view DATABASE_FILE_NAME = "orvane.db";

// The schema statements, in creation order, exactly as every start runs them.
extern const char *const SCHEMA_SCRIPT;
// Column additions for files made by older versions; a failure means the column exists.
extern const std::vector<std::string> COLUMN_UPGRADES;
// Tables added later, created if missing after the column upgrades; a failure is a real one.
extern const std::vector<std::string> TABLE_UPGRADES;

// Rows copied out of a statement, readable as row views after the statement has moved on
// (for example on another thread).
struct CopiedRows {
	std::vector<std::string> names;
	std::vector<std::vector<ColumnValue>> rows; // text values point into `texts`
	std::deque<std::string> texts;              // a deque keeps each text where it is
	template <typename F>
	void forEach(F visit) const {
		for (const auto &values : rows) {
			visit(RowView {&names, &values});
		}
	}
};

class Database {
public:
	// Opens (creating if missing) the file, switches it to WAL, runs the schema script, the
	// column upgrades and seeds the globals row. Throws DataError with SQLite's text.
	// ":memory:" opens a private in-memory database.
	static Database open(const std::filesystem::path &file);

	Database(Database &&) noexcept;
	Database &operator=(Database &&) noexcept;
	~Database();

	// Runs one statement with bound parameters; returns the number of rows changed.
	int exec(std::string_view sql, const SqlParams &params = {});
	// Runs one query; each row is an object keyed by column name (TEXT → string, INTEGER →
	// integer, REAL → number, NULL → null, BLOB → string of its bytes).
	std::vector<nlohmann::json> select(std::string_view sql, const SqlParams &params = {});
	// Runs one query and hands each result row to `visit`, read in place (no copies): the
	// fast path for loading many rows.
	void each(std::string_view sql, const SqlParams &params, const std::function<void(const RowView &)> &visit);
	// Runs one query and copies its rows out.
	CopiedRows copyRows(std::string_view sql, const SqlParams &params = {});
	// The first column of the first row, or null.
	nlohmann::json selectValue(std::string_view sql, const SqlParams &params = {});

	// Runs each piece of a script split at ';' (trimmed, empty pieces dropped).
	void execScript(std::string_view script);

	bool isMemory() const {
		return memory_;
	}
	const std::filesystem::path &file() const {
		return file_;
	}

	// Nesting transactions: the outermost one is BEGIN IMMEDIATE … COMMIT, inner ones are
	// savepoints, so a helper that needs atomicity can be called inside a bigger operation.
	void begin();
	void commit();
	void rollback();
	int transactionDepth() const {
		return depth_;
	}
	// Inside the current outermost transaction, inner ones fold into it instead of opening
	// savepoints: a savepoint copies each page it touches before changing it, which for a bulk
	// write of a few hundred thousand rows is gigabytes of copying. An inner failure then
	// cannot be undone alone, so it dooms the whole transaction (its commit fails). Ends with
	// the outermost transaction; called inside an inner one it does nothing.
	void foldNestedTransactions();

private:
	struct Closer {
		void operator()(sqlite3 *db) const;
	};
	struct Finalizer {
		void operator()(sqlite3_stmt *stmt) const;
	};
	Database() = default;
	sqlite3_stmt *prepare(std::string_view sql, const SqlParams &params);
	[[noreturn]] void fail(std::string_view what);

	std::unique_ptr<sqlite3, Closer> db_;
	// Prepared once, reused: the snapshot and the write paths run the same few statements.
	std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, Finalizer>> statements_;
	std::filesystem::path file_;
	bool memory_ = false;
	int depth_ = 0;
	bool fold_nested_ = false;
	bool doomed_ = false;
};

// Commits on commit(), rolls back when destroyed without it (an exception unwinding).
class Transaction {
public:
	explicit Transaction(Database &db) : db_(db) {
		db_.begin();
	}
	~Transaction() {
		if (!done_) {
			try {
				db_.rollback();
			} catch (...) {
				// Rolling back during unwinding must not throw; SQLite undoes an unfinished
				// transaction itself when the connection closes.
			}
		}
	}
	Transaction(const Transaction &) = delete;
	Transaction &operator=(const Transaction &) = delete;
	void commit() {
		db_.commit();
		done_ = true;
	}

private:
	Database &db_;
	bool done_ = false;
};

} // namespace zephra::data
