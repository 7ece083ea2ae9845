/*
 * Keeps the preference map in memory under `mutex_` and saves it from a background thread. Each
 * change bumps `version_` and wakes the writer, which waits `WRITE_DELAY` and then calls
 * `flush()`. `flush()` writes a snapshot whenever `version_` differs from `saved_version_`.
 * `load()` should run before the UI reads values. The destructor stops the writer and then flushes
 * whatever is still pending.
 */
#include "prefs/preference_store.hpp"

#include "base/bounded_json.hpp"

#include "prefs/atomic_file.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zephra::prefs {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// Bursts of changes (the UI session is saved while the user types) become one write.
constexpr auto WRITE_DELAY = std::chrono::milliseconds(100);
} // namespace

PreferenceStore::PreferenceStore(fs::path file) : file_(std::move(file)) {
	// The writer thread starts at once and sleeps until the first change.
	writer_ = std::thread([this] { writerLoop(); });
}

PreferenceStore::~PreferenceStore() {
	{
		std::lock_guard lock(mutex_);
		// `stopping_` is set under the lock, so the writer's wait predicate cannot miss it.
		stopping_ = true;
	}
	wake_.notify_all();
	writer_.join();
	// The writer returns on stop without saving, so this final flush writes changes that were
	// still waiting on the delay.
	if (auto error = flush(); !error.empty()) {
		std::fprintf(stderr, "zephra: preferences not saved: %s\n", error.c_str());
	}
}

std::string PreferenceStore::load() {
	std::ifstream in(file_, std::ios::binary);
	if (!in) {
		return {};
	}
	std::stringstream buffer;
	buffer << in.rdbuf();
	std::map<std::string, std::string> loaded;
	bool damaged = false;
	try {
		auto bounded = base::parseBoundedJson(buffer.str());
		// An empty bounded-parse result becomes null and is treated as damage.
		json parsed = bounded.value ? std::move(*bounded.value) : json();
		if (!parsed.is_object()) {
			damaged = true;
		} else {
			for (auto &[key, value] : parsed.items()) {
				// Non-string values are dropped without marking the file damaged.
				if (value.is_string()) {
					loaded[key] = value.get<std::string>();
				}
			}
		}
	} catch (const json::exception &) {
		damaged = true;
	}
	if (damaged) {
		// Keep the damaged bytes for a person to look at rather than overwrite them.
		std::error_code ec;
		fs::rename(file_, fs::path(file_.string() + ".corrupt"), ec);
		if (ec) {
			// If the damaged file cannot be moved aside, the in-memory values stay untouched.
			return "preferences file " + file_.string() + " is damaged and could not be moved aside: " + ec.message();
		}
		std::fprintf(stderr, "zephra: preferences file was damaged; moved to %s.corrupt\n", file_.c_str());
	}
	std::lock_guard lock(mutex_);
	values_ = std::move(loaded);
	return {};
}

std::map<std::string, std::string> PreferenceStore::all() const {
	std::lock_guard lock(mutex_);
	return values_;
}

std::optional<std::string> PreferenceStore::get(const std::string &key) const {
	std::lock_guard lock(mutex_);
	auto it = values_.find(key);
	if (it == values_.end()) {
		return std::nullopt;
	}
	return it->second;
}

void PreferenceStore::set(const std::string &key, const std::string &value) {
	{
		std::lock_guard lock(mutex_);
		auto it = values_.find(key);
		// Writing an equal value leaves `version_` alone, so no disk write follows.
		if (it != values_.end() && it->second == value) {
			return;
		}
		values_[key] = value;
		version_++;
	}
	wake_.notify_all();
}

void PreferenceStore::remove(const std::string &key) {
	{
		std::lock_guard lock(mutex_);
		if (values_.erase(key) == 0) {
			return;
		}
		version_++;
	}
	wake_.notify_all();
}

std::string PreferenceStore::flush() {
	// `write_mutex_` lets only one flush at a time touch the file, while `mutex_` is held only to
	// take the snapshot, so `set` is not blocked during disk I/O.
	std::lock_guard write_lock(write_mutex_);
	json snapshot = json::object();
	unsigned long long version;
	{
		std::lock_guard lock(mutex_);
		if (version_ == saved_version_) {
			return {};
		}
		version = version_;
		for (const auto &[key, value] : values_) {
			snapshot[key] = value;
		}
	}
	// The `replace` error handler swaps invalid UTF-8 for a replacement character instead of
	// throwing.
	auto error = writeFileAtomically(file_, snapshot.dump(-1, ' ', false, json::error_handler_t::replace));
	if (error.empty()) {
		std::lock_guard lock(mutex_);
		// Records the snapshot's version. If more changes came in during the write, `version_` is
		// still ahead and the writer runs again.
		saved_version_ = version;
	}
	return error;
}

void PreferenceStore::writerLoop() {
	std::unique_lock lock(mutex_);
	for (;;) {
		wake_.wait(lock, [this] { return stopping_ || version_ != saved_version_; });
		if (stopping_) {
			return;
		}
		lock.unlock();
		// Changes made during this sleep land in the same flush, which is how a burst becomes one
		// write.
		std::this_thread::sleep_for(WRITE_DELAY);
		if (auto error = flush(); !error.empty()) {
			std::fprintf(stderr, "zephra: preferences not saved: %s\n", error.c_str());
			// Do not spin on a disk that refuses writes; the next change tries again.
			lock.lock();
			saved_version_ = version_;
			continue;
		}
		lock.lock();
	}
}

} // namespace zephra::prefs
