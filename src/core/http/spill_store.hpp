#pragma once

#include "http/body_encoding.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zephra::http {

// The most one read command returns: a whole-file read of a larger spill is refused and a range
// is clipped to it. Encoding takes a few times the bytes read, so without a cap a 2 GiB body
// would need about ten gigabytes; Save streams the file instead.
inline constexpr uint64_t MAX_SPILL_READ_BYTES = 64ull << 20;

// {TMPDIR, else /tmp}/orvane-zephra/response-spill: where bodies over the inline limit go. The
// temporary folder is often shared by every user of the machine: when `orvane-zephra` there is
// not a real directory of this user's, the per-user sibling `orvane-zephra-{uid}` is used.
std::filesystem::path defaultSpillDirectory();

// Creates the spill directory (and its parent) mode 0700 where missing and checks that both are
// real directories (no symbolic link) of this user's — the parent may also be root's, like
// /tmp —, tightening the spill directory's own mode if it was looser. "" or the reason (the
// system's error text, or "{dir} belongs to another user").
std::string ensureSpillDirectory(const std::filesystem::path &spill_dir);

// Whether a file name is one the engine writes: "resp-", decimal digits, ".bin".
bool isSpillFileName(std::string_view name);

struct SpillPathCheck {
	std::filesystem::path path; // canonical; every file operation uses this one
	std::string error;          // non-empty: the exact refusal
};

// Decides whether a path handed back by the UI names a spill file: both paths are resolved
// (symbolic links, "." and ".."), the file must lie inside the spill directory by whole path
// components, and its name must start with "resp-".
SpillPathCheck checkSpillPath(const std::filesystem::path &spill_dir, const std::string &spill_path);

struct SpillRead {
	EncodedBody body;
	std::string error;
};

// The whole spill file, encoded for the given content type.
SpillRead readSpill(const std::filesystem::path &spill_dir, const std::string &spill_path,
                    std::string_view content_type);

// Bytes [offset, offset + length) clipped to the file, encoded on their own; reads only them.
SpillRead readSpillRange(const std::filesystem::path &spill_dir, const std::string &spill_path, uint64_t byte_offset,
                         uint64_t byte_length, std::string_view content_type);

// Copies a spill file to the user's chosen path. Returns "" or the exact error.
std::string copySpillToFile(const std::filesystem::path &spill_dir, const std::string &spill_path,
                            const std::string &dest_path);

// Returns "" or the exact error; a file already gone at removal time counts as removed.
std::string deleteSpill(const std::filesystem::path &spill_dir, const std::string &spill_path);

// Saves a text to the user's chosen path. Returns "" or "Failed to write {path}: {error}".
std::string writeTextFile(const std::string &path, std::string_view contents);

} // namespace zephra::http
