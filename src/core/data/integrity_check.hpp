#pragma once

// A check of the whole database file, run after start on a connection of its own so that the
// data commands never wait for it. Damage in the middle of the file (a bad disk, a copy cut
// short) shows only when that page is read; this finds it at once and says so.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zephra::data {

// "" when SQLite's quick check finds the file sound, else what it found (the first few
// problems, or why the file could not be read).
std::string quickCheckDatabase(const std::filesystem::path &database_file);

// The check running in the background, and its outcome for the UI.
class IntegrityCheck {
public:
	IntegrityCheck() = default;
	~IntegrityCheck();
	IntegrityCheck(const IntegrityCheck &) = delete;
	IntegrityCheck &operator=(const IntegrityCheck &) = delete;

	// Starts the check; `finished` is called on the check's thread with the outcome.
	void start(std::filesystem::path database_file, std::function<void(const nlohmann::json &)> finished);
	// {"state": "pending"|"ok"|"failed", "message": "…"} — the result of `local_data_check`.
	nlohmann::json status() const;

private:
	mutable std::mutex mutex_;
	std::string state_ = "pending";
	std::string message_;
	std::thread thread_;
};

} // namespace zephra::data
