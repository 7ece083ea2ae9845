/*
 * Replaces a file atomically through a uniquely named temporary sibling created with `O_EXCL` and
 * mode 0600, which is written fully, synced and renamed over the target.
 */
#include "prefs/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace zephra::prefs {

namespace fs = std::filesystem;

std::string writeFileAtomically(const fs::path &target, std::string_view contents) {
	std::random_device rd;
	auto temp = target;
	// A random suffix makes two writers of the same target unlikely to pick the same temporary
	// name.
	temp += ".tmp-" + std::to_string(rd());
	int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0) {
		return "Failed to create " + temp.string() + ": " + std::strerror(errno);
	}
	const char *data = contents.data();
	size_t left = contents.size();
	while (left > 0) {
		ssize_t n = ::write(fd, data, left);
		if (n < 0) {
			// A signal that interrupts the write is retried instead of counted as a failure.
			if (errno == EINTR) {
				continue;
			}
			std::string error = "Failed to write " + temp.string() + ": " + std::strerror(errno);
			::close(fd);
			::unlink(temp.c_str());
			return error;
		}
		// `write` may take fewer bytes than asked, so the loop moves forward by `n` and writes the
		// rest.
		data += n;
		left -= static_cast<size_t>(n);
	}
	if (::fsync(fd) != 0 || ::close(fd) != 0) {
		std::string error = "Failed to write " + temp.string() + ": " + std::strerror(errno);
		::unlink(temp.c_str());
		return error;
	}
	// On POSIX, `rename` replaces an existing target in one step.
	if (::rename(temp.c_str(), target.c_str()) != 0) {
		std::string error = "Failed to replace " + target.string() + ": " + std::strerror(errno);
		::unlink(temp.c_str());
		return error;
	}
	return {};
}

} // namespace zephra::prefs
