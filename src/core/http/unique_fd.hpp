#pragma once

#include <unistd.h>

#include <utility>

namespace zephra::http {

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
public:
	UniqueFd() = default;
	explicit UniqueFd(int fd) : fd_(fd) {
	}
	UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {
	}
	UniqueFd &operator=(UniqueFd &&other) noexcept {
		if (this != &other) {
			reset(std::exchange(other.fd_, -1));
		}
		return *this;
	}
	UniqueFd(const UniqueFd &) = delete;
	UniqueFd &operator=(const UniqueFd &) = delete;
	~UniqueFd() {
		reset();
	}

	int get() const {
		return fd_;
	}
	explicit operator bool() const {
		return fd_ >= 0;
	}
	void reset(int fd = -1) {
		if (fd_ >= 0) {
			::close(fd_);
		}
		fd_ = fd;
	}
	// Closes now and reports the result: a failed close can mean lost written data.
	int close() {
		int fd = std::exchange(fd_, -1);
		return fd >= 0 ? ::close(fd) : 0;
	}

private:
	int fd_ = -1;
};

// write(2) until everything is written; false with errno set on failure.
inline bool writeAll(int fd, const char *data, size_t size) {
	while (size > 0) {
		ssize_t n = ::write(fd, data, size);
		if (n < 0) {
			if (errno == EINTR) {
				continue;
			}
			return false;
		}
		data += n;
		size -= static_cast<size_t>(n);
	}
	return true;
}

} // namespace zephra::http
