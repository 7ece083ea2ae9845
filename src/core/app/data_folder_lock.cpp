/*
 * Holds an exclusive, non-blocking flock on .zephra.lock in the data folder for as long as a
 * DataFolderLock lives. The open descriptor is the lock, and closing it releases the lock. Moves
 * hand the descriptor over and leave the source at -1, so only one object ever closes it.
 */
#include "app/data_folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zephra::app {

DataFolderLock::DataFolderLock(DataFolderLock &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {
}

DataFolderLock &DataFolderLock::operator=(DataFolderLock &&other) noexcept {
	if (this != &other) {
		if (fd_ >= 0) {
			::close(fd_);
		}
		fd_ = std::exchange(other.fd_, -1);
	}
	return *this;
}

DataFolderLock::~DataFolderLock() {
	if (fd_ >= 0) {
		::close(fd_);
	}
}

DataFolderLockResult lockDataFolder(const std::filesystem::path &data_dir) {
	DataFolderLockResult out;
	std::filesystem::path file = data_dir / ".zephra.lock";
	// O_NOFOLLOW refuses a symbolic link at the lock path; O_CLOEXEC keeps child processes from
	// inheriting the descriptor, and the lock with it.
	int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0) {
		out.error = "cannot open " + file.string() + ": " + std::strerror(errno);
		return out;
	}
	if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
		// errno is saved first because close may overwrite it.
		int code = errno;
		::close(fd);
		out.error = code == EWOULDBLOCK ? "Another Zephra process is already using the data folder " + data_dir.string()
		                                : "cannot lock " + file.string() + ": " + std::strerror(code);
		return out;
	}
	// Set only on success; on any error the returned lock stays at -1.
	out.lock.fd_ = fd;
	return out;
}

} // namespace zephra::app
