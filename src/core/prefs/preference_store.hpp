#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zephra::prefs {

// The UI's persistent string key–value pairs (`orvane.theme`, `orvane.uiSession`, …), kept in
// one JSON file in the data location so that the desktop and serve mode (whose browser
// storage changes with the port) behave alike.
//
// Changes apply in memory at once and in call order; a background writer saves the whole map
// shortly after, through a temporary file and a rename, so a crash never leaves half a file.
class PreferenceStore {
public:
	explicit PreferenceStore(std::filesystem::path file);
	~PreferenceStore(); // flushes pending changes
	PreferenceStore(const PreferenceStore &) = delete;
	PreferenceStore &operator=(const PreferenceStore &) = delete;

	// Reads the file once at start. A missing file is an empty store. A damaged file is moved
	// aside (…json.corrupt) and the store starts empty, so the UI still opens; the returned
	// string is empty on success and names the problem only when nothing could be read or moved.
	std::string load();

	std::map<std::string, std::string> all() const;
	std::optional<std::string> get(const std::string &key) const;
	void set(const std::string &key, const std::string &value);
	void remove(const std::string &key);

	// Writes now if anything changed; returns an error text or an empty string.
	std::string flush();

	const std::filesystem::path &file() const {
		return file_;
	}

private:
	void writerLoop();
	void markDirty();

	std::filesystem::path file_;
	mutable std::mutex mutex_;
	std::map<std::string, std::string> values_;
	unsigned long long version_ = 0;       // bumped on every change
	unsigned long long saved_version_ = 0; // the version last written to disk
	std::mutex write_mutex_;               // one writer of the file at a time
	std::condition_variable wake_;
	bool stopping_ = false;
	std::thread writer_;
};

} // namespace zephra::prefs
