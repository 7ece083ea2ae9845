#pragma once

// Finding a text in a spilled response body without loading the file: the viewer shows only
// a window of a large body, yet "find" must see all of it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zephra::http {

struct SpillFind {
	uint64_t total = 0;             // every match in the file
	std::vector<uint64_t> offsets;  // byte offsets of the first matches, in order
	std::string error;              // the spill path refusal or read failure
};

// Scans the spill file in blocks for `query` (ASCII letters match in any case; other bytes
// exactly), counting non-overlapping matches. At most `max_offsets` offsets are kept; the
// count covers the whole file. An empty query finds nothing.
SpillFind findInSpill(const std::filesystem::path &spill_dir, const std::string &spill_path, const std::string &query,
                      uint64_t max_offsets);

} // namespace zephra::http
