#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace zephra::update {

// A temporary file or folder that is removed (with everything in it) when dropped, unless
// released: downloads and half-extracted packages never outlive a failed install.
class OwnedPath {
public:
	OwnedPath() = default;
	explicit OwnedPath(std::filesystem::path path) : path_(std::move(path)) {}
	OwnedPath(OwnedPath &&other) noexcept : path_(std::exchange(other.path_, {})) {}
	OwnedPath &operator=(OwnedPath &&other) noexcept {
		if (this != &other) {
			reset();
			path_ = std::exchange(other.path_, {});
		}
		return *this;
	}
	OwnedPath(const OwnedPath &) = delete;
	OwnedPath &operator=(const OwnedPath &) = delete;
	~OwnedPath() {
		reset();
	}

	const std::filesystem::path &path() const {
		return path_;
	}
	// Stops owning the path; it stays on disk.
	std::filesystem::path release() {
		return std::exchange(path_, {});
	}
	void reset() {
		if (!path_.empty()) {
			std::error_code ec;
			std::filesystem::remove_all(path_, ec);
			path_.clear();
		}
	}

private:
	std::filesystem::path path_;
};

} // namespace zephra::update
