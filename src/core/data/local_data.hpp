#pragma once

// The process's local data service: the data executor, the database opened on it once at
// start, and the synchronisation hooks. Every database operation is a job on the executor.

#include "data/data_executor.hpp"
#include "data/repository.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace zephra::data {

// The prefix the UI shows when the local data could not be loaded.
inline constexpr std::string_view LOAD_FAILURE_PREFIX = "Failed to load local data: ";

class LocalData {
public:
	// Nothing is opened yet; `secrets` must outlive this object.
	LocalData(std::filesystem::path database_file, secrets::SecretStore &secrets);
	// Finishes every job already posted, then closes the database.
	~LocalData();
	LocalData(const LocalData &) = delete;
	LocalData &operator=(const LocalData &) = delete;

	// Opens and prepares the database on the executor and waits for it. Returns "" or the
	// error text; after a failure every job fails with "Failed to load local data: {error}".
	std::string open();
	const std::string &openError() const {
		return open_error_;
	}
	const std::filesystem::path &databaseFile() const {
		return file_;
	}

	SyncHooks &hooks() {
		return hooks_;
	}
	// The keychain the repository keeps secrets in, for callers that keep their own items
	// there (OAuth tokens).
	secrets::SecretStore &secrets() {
		return secrets_;
	}

	// Runs `job` on the executor with the open repository; `failed` gets the message of a
	// DataError or other exception, or the load failure when the database is not open.
	void post(std::function<void(Repository &)> job, std::function<void(const std::string &)> failed);

	// The same as a future: the result, or the exception the job threw (DataError for a
	// database that is not open).
	template <typename F>
	auto run(F job) -> std::future<std::invoke_result_t<F, Repository &>> {
		return executor_.submit([this, job = std::move(job)]() mutable {
			if (!repo_) {
				throw DataError(std::string(LOAD_FAILURE_PREFIX) + open_error_);
			}
			return job(*repo_);
		});
	}

private:
	std::filesystem::path file_;
	secrets::SecretStore &secrets_;
	SyncHooks hooks_;
	std::string open_error_ = "the database has not been opened";
	std::unique_ptr<Repository> repo_; // touched only on the executor
	// Declared last: destroyed first, so queued jobs finish while the repository still exists.
	DataExecutor executor_;
};

} // namespace zephra::data
