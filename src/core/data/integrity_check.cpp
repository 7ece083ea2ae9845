#include "data/integrity_check.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace zephra::data {

namespace {

struct CloseDb {
	void operator()(sqlite3 *db) const {
		sqlite3_close_v2(db);
	}
};
struct FinalizeStatement {
	void operator()(sqlite3_stmt *statement) const {
		sqlite3_finalize(statement);
	}
};

// Enough to tell what is wrong; a badly damaged file can list thousands of problems.
constexpr int MAX_REPORTED_PROBLEMS = 5;

} // namespace

std::string quickCheckDatabase(const std::filesystem::path &database_file) {
	sqlite3 *raw = nullptr;
	int rc = sqlite3_open_v2(database_file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
	std::unique_ptr<sqlite3, CloseDb> db(raw);
	if (rc != SQLITE_OK) {
		return raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
	}
	sqlite3_busy_timeout(raw, 5000);
	sqlite3_stmt *prepared = nullptr;
	rc = sqlite3_prepare_v2(raw, "PRAGMA quick_check(5)", -1, &prepared, nullptr);
	std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(prepared);
	if (rc != SQLITE_OK) {
		return sqlite3_errmsg(raw);
	}
	std::string problems;
	int count = 0;
	while ((rc = sqlite3_step(prepared)) == SQLITE_ROW) {
		const unsigned char *text = sqlite3_column_text(prepared, 0);
		std::string line = text ? reinterpret_cast<const char *>(text) : "";
		// One line for the banner: SQLite puts the database's name on a line of its own.
		std::replace(line.begin(), line.end(), '\n', ' ');
		if (line == "ok") {
			continue;
		}
		if (count++ < MAX_REPORTED_PROBLEMS) {
			problems += (problems.empty() ? "" : "; ") + line;
		}
	}
	if (rc != SQLITE_DONE) {
		// Damage can also stop the check itself ("database disk image is malformed").
		std::string error = sqlite3_errmsg(raw);
		return problems.empty() ? error : problems + "; " + error;
	}
	return problems;
}

IntegrityCheck::~IntegrityCheck() {
	if (thread_.joinable()) {
		thread_.join();
	}
}

void IntegrityCheck::start(std::filesystem::path database_file, std::function<void(const nlohmann::json &)> finished) {
	thread_ = std::thread([this, file = std::move(database_file), finished = std::move(finished)] {
		std::string problems = quickCheckDatabase(file);
		{
			std::lock_guard lock(mutex_);
			state_ = problems.empty() ? "ok" : "failed";
			message_ = problems;
		}
		if (finished) {
			finished(status());
		}
	});
}

nlohmann::json IntegrityCheck::status() const {
	std::lock_guard lock(mutex_);
	return {{"state", state_}, {"message", message_}};
}

} // namespace zephra::data
