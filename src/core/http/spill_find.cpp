#include "http/spill_find.hpp"

#include "http/spill_store.hpp"
#include "http/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zephra::http {

namespace {

constexpr size_t BLOCK_BYTES = 1024 * 1024;

unsigned char fold(unsigned char c) {
	return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

SpillFind findInSpill(const std::filesystem::path &spill_dir, const std::string &spill_path, const std::string &query,
                      uint64_t max_offsets) {
	SpillFind out;
	auto check = checkSpillPath(spill_dir, spill_path);
	if (!check.error.empty()) {
		out.error = check.error;
		return out;
	}
	if (query.empty()) {
		return out;
	}
	UniqueFd fd(::open(check.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (!fd) {
		out.error = std::string("Failed to open response spill: ") + std::strerror(errno);
		return out;
	}
	std::string needle;
	for (unsigned char c : query) {
		needle.push_back(static_cast<char>(fold(c)));
	}
	// A window of the previous block's tail plus the new block, so that a match across the
	// block boundary is seen; `base` is the file offset of window[0].
	std::string window;
	uint64_t base = 0;
	size_t resume = 0; // where the search continues in the window (after the last match)
	std::string block(BLOCK_BYTES, '\0');
	while (true) {
		ssize_t got = ::read(fd.get(), block.data(), block.size());
		if (got < 0) {
			if (errno == EINTR) {
				continue;
			}
			out.error = std::string("Failed to read response spill: ") + std::strerror(errno);
			return out;
		}
		if (got == 0) {
			break;
		}
		for (ssize_t i = 0; i < got; ++i) {
			window.push_back(static_cast<char>(fold(static_cast<unsigned char>(block[static_cast<size_t>(i)]))));
		}
		for (size_t at = window.find(needle, resume); at != std::string::npos; at = window.find(needle, at + needle.size())) {
			if (out.offsets.size() < max_offsets) {
				out.offsets.push_back(base + at);
			}
			out.total++;
			resume = at + needle.size();
		}
		// Keep only what a match still to come could start in.
		size_t keep_from = window.size() >= needle.size() - 1 ? window.size() - (needle.size() - 1) : 0;
		keep_from = std::max(keep_from, std::min(resume, window.size()));
		window.erase(0, keep_from);
		base += keep_from;
		resume = 0;
	}
	return out;
}

} // namespace zephra::http
