#pragma once

#include <filesystem>
#include <string>

namespace zephra::app {

// Held for as long as a process works on a data folder. Two processes writing the same
// preferences file and database erase each other's changes, so the second is refused.
class DataFolderLock {
public:
	DataFolderLock() = default;
	DataFolderLock(DataFolderLock &&other) noexcept;
	DataFolderLock &operator=(DataFolderLock &&other) noexcept;
	DataFolderLock(const DataFolderLock &) = delete;
	DataFolderLock &operator=(const DataFolderLock &) = delete;
	~DataFolderLock();

	explicit operator bool() const {
		return fd_ >= 0;
	}

private:
	friend struct DataFolderLockResult lockDataFolder(const std::filesystem::path &data_dir);
	int fd_ = -1;
};

struct DataFolderLockResult {
	DataFolderLock lock;
	std::string error; // empty on success
};

// Takes the folder's lock file without waiting. Fails with "Another Zephra process is already
// using the data folder {dir}" while another process holds it; the lock goes with the process,
// so a crash never leaves the folder locked.
DataFolderLockResult lockDataFolder(const std::filesystem::path &data_dir);

} // namespace zephra::app
