/*
 * Opens the repository on the executor thread and wraps each posted job so that its failures reach
 * the caller's failed callback, including the case where the database did not open.
 */
#include "data/local_data.hpp"

#include <exception>

namespace zephra::data {

LocalData::LocalData(std::filesystem::path database_file, secrets::SecretStore &secrets)
    : file_(std::move(database_file)), secrets_(secrets) {
}

LocalData::~LocalData() = default;

std::string LocalData::open() {
	auto done = executor_.submit([this]() -> std::string {
		// A repeated call returns "" without reopening.
		if (repo_) {
			return {};
		}
		try {
			repo_ = std::make_unique<Repository>(Database::open(file_), &secrets_, &hooks_);
			open_error_.clear();
		} catch (const std::exception &e) {
			open_error_ = e.what();
		}
		return open_error_;
	});
	return done.get();
}

void LocalData::post(std::function<void(Repository &)> job, std::function<void(const std::string &)> failed) {
	executor_.post([this, job = std::move(job), failed = std::move(failed)] {
		// failed runs on the executor thread; if it throws, the executor loop logs the exception.
		if (!repo_) {
			failed(std::string(LOAD_FAILURE_PREFIX) + open_error_);
			return;
		}
		try {
			job(*repo_);
		} catch (const std::exception &e) {
			failed(e.what());
		} catch (...) {
			failed("unexpected failure in local data");
		}
	});
}

} // namespace zephra::data
