/*
 * Manages the files that hold spilled response bodies. It locates and prepares a per-user spill
 * directory, vets any spill path handed back before use, and reads a whole file or a byte range
 * into an encoded body. It also copies a spill to a user path, deletes it, or saves text. Every
 * spill operation first passes checkSpillPath, which canonicalises the path and confines it to the
 * spill directory and the resp-digits.bin name pattern. The canonical path is then opened with
 * O_NOFOLLOW. Writes to user paths go through replaceFile, which writes a hidden sibling, fsyncs
 * and closes it, then renames it over the target.
 */
#include "http/spill_store.hpp"

#include "http/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <sys/stat.h>

namespace zephra::http {

namespace fs = std::filesystem;

namespace {

std::string systemError(int code) {
	return std::strerror(code);
}

// realpath(3): the canonical absolute path, or false with errno set.
bool resolvePath(const std::string &path, std::string &out) {
	// realpath with a null buffer allocates its result with malloc, so the unique_ptr frees it
	// with std::free.
	std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
	if (!resolved) {
		return false;
	}
	out = resolved.get();
	return true;
}

std::string tooLargeToRead(uint64_t bytes) {
	return "Response spill is too large to read at once: " + std::to_string(bytes) + " bytes (at most " +
	       std::to_string(MAX_SPILL_READ_BYTES) + "); save it to a file instead";
}

// Compares whole path components, so /tmp/spill is not a prefix of /tmp/spill2/x even though the
// strings share one. A path equal to the directory also passes here.
bool isComponentPrefix(const fs::path &dir, const fs::path &path) {
	auto d = dir.begin();
	auto p = path.begin();
	for (; d != dir.end(); ++d, ++p) {
		if (p == path.end() || *d != *p) {
			return false;
		}
	}
	return true;
}

// Reads up to `size` bytes, retrying short reads; returns the count or -1 with errno set.
ssize_t readFull(int fd, char *data, size_t size) {
	// Stops short of `size` only at end of file, so a smaller return means the file was shorter.
	// EINTR is retried rather than treated as failure.
	size_t got = 0;
	while (got < size) {
		ssize_t n = ::read(fd, data + got, size - got);
		if (n < 0) {
			if (errno == EINTR) {
				continue;
			}
			return -1;
		}
		if (n == 0) {
			break;
		}
		got += static_cast<size_t>(n);
	}
	return static_cast<ssize_t>(got);
}

// Writes a new file beside the target and renames it over the target, so the target holds
// either its old contents or all of the new ones — never a part. `produce` writes the
// contents to the descriptor and returns "" or the complete failure message.
std::string replaceFile(const std::string &dest_path, const std::function<std::string(int fd)> &produce) {
	auto failed = [&](int code) { return "Failed to write " + dest_path + ": " + systemError(code); };
	if (dest_path.find('\0') != std::string::npos) {
		// The system would see only the part before the NUL: another file than the one named.
		return failed(EINVAL);
	}
	std::string target = dest_path;
	struct stat link_info {};
	if (::lstat(dest_path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
		// Saving onto a link writes the file it points to, as an ordinary write would.
		std::string resolved;
		// If the link cannot be resolved (a dangling link), the target stays the link path itself,
		// and the rename replaces the link.
		if (resolvePath(dest_path, resolved)) {
			target = resolved;
		}
	}
	fs::path target_path(target);
	fs::path dir = target_path.parent_path();
	// A bare file name has no parent, so the temporary file goes in the current directory. Either
	// way it shares the target's directory, which keeps the rename on one filesystem.
	if (dir.empty()) {
		dir = ".";
	}
	// One generator per thread, seeded once, so concurrent saves share no state.
	thread_local std::mt19937_64 generator {std::random_device {}()};
	std::string temp;
	UniqueFd fd;
	// O_EXCL makes creation fail instead of reusing an existing file. A name collision (EEXIST)
	// retries with a fresh random 16-hex-digit suffix, up to 8 times, while any other error stops
	// at once.
	for (int attempt = 0; attempt < 8 && !fd; attempt++) {
		char suffix[24];
		std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
		temp = (dir / ("." + target_path.filename().string() + ".zephra-" + suffix)).string();
		fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
		if (!fd && errno != EEXIST) {
			break;
		}
	}
	// errno here comes from the last failed open, for example EEXIST after eight collisions.
	if (!fd) {
		return failed(errno);
	}
	struct stat existing {};
	// An existing regular target lends its permission bits to the new file, so replacing it keeps
	// its mode. A new target gets 0666 reduced by the umask.
	if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
		::fchmod(fd.get(), existing.st_mode & 07777);
	}
	std::string problem = produce(fd.get());
	// Each step runs only if all earlier ones succeeded: produce, then fsync so the data is on
	// disk before the rename exposes it, then a checked close, then the rename. On any failure the
	// descriptor is dropped and the temporary file removed, leaving the target as it was.
	if (problem.empty() && ::fsync(fd.get()) != 0) {
		problem = failed(errno);
	}
	if (problem.empty() && fd.close() != 0) {
		problem = failed(errno);
	}
	if (problem.empty() && ::rename(temp.c_str(), target.c_str()) != 0) {
		problem = failed(errno);
	}
	if (!problem.empty()) {
		fd.reset();
		::unlink(temp.c_str());
	}
	return problem;
}

} // namespace

fs::path defaultSpillDirectory() {
	// An unset or empty TMPDIR falls back to /tmp.
	const char *tmp = std::getenv("TMPDIR");
	fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
	fs::path shared = base / "orvane-zephra";
	struct stat info {};
	// The shared name is kept when nothing exists there yet, or when it is a real directory (lstat
	// does not follow links) owned by the effective user. Otherwise the uid-suffixed sibling is
	// used; for example, uid 1000 appends -1000.
	bool ours = ::lstat(shared.c_str(), &info) != 0 || (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid());
	if (!ours) {
		shared = base / ("orvane-zephra-" + std::to_string(::geteuid()));
	}
	return shared / "response-spill";
}

std::string ensureSpillDirectory(const fs::path &spill_dir) {
	fs::path parent = spill_dir.parent_path();
	if (parent.empty()) {
		parent = ".";
	}
	// Missing parents above ours are created as usual; the last two levels are ours alone.
	std::error_code ec;
	// Errors from create_directories are swallowed into `ec`; the mkdir and lstat checks below
	// report whatever still prevents the two last levels.
	if (parent.has_parent_path()) {
		fs::create_directories(parent.parent_path(), ec);
	}
	uid_t me = ::geteuid();
	// The parent comes first so the leaf's mkdir finds it present. The 0700 given to mkdir is
	// still reduced by the umask, and an already existing directory (EEXIST) is checked just like
	// a new one.
	for (const fs::path &dir : {parent, spill_dir}) {
		if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
			return systemError(errno);
		}
		struct stat info {};
		if (::lstat(dir.c_str(), &info) != 0) {
			return systemError(errno);
		}
		if (!S_ISDIR(info.st_mode)) {
			return systemError(ENOTDIR); // a symbolic link counts as none: it may lead anywhere
		}
		bool is_leaf = dir == spill_dir;
		// The leaf must be this user's, while the parent may also be root's. For example, a
		// root-owned parent passes but a root-owned leaf fails.
		if (info.st_uid != me && (is_leaf || info.st_uid != 0)) {
			return dir.string() + " belongs to another user";
		}
		// Others may not list our bodies, nor swap a folder of ours for one of theirs.
		mode_t loose = is_leaf ? 077 : (info.st_uid == me ? 022 : 0);
		// For the leaf, any group or other bit (077) resets the mode to 0700. For a parent of
		// ours, group or other write (022) is cleared and the rest kept through & 0755, so 0777
		// becomes 0755. A root-owned parent has loose = 0 and is never changed.
		if ((info.st_mode & loose) != 0 && ::chmod(dir.c_str(), is_leaf ? 0700 : (info.st_mode & 0755)) != 0) {
			return systemError(errno);
		}
	}
	return {};
}

bool isSpillFileName(std::string_view name) {
	constexpr std::string_view prefix = "resp-";
	constexpr std::string_view suffix = ".bin";
	// At least one character must sit between prefix and suffix. "resp-.bin" fails on length,
	// "resp-42.bin" passes and "resp-4a.bin" fails the digit check.
	if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
	    name.substr(name.size() - suffix.size()) != suffix) {
		return false;
	}
	std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
	return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

SpillPathCheck checkSpillPath(const fs::path &spill_dir, const std::string &spill_path) {
	SpillPathCheck check;
	std::string dir;
	// Both sides are canonicalised, so links or ".." in either path cannot move a file across the
	// boundary. A file that does not exist fails realpath and is refused as an invalid path.
	if (!resolvePath(spill_dir.string(), dir)) {
		check.error = "Response spill directory unavailable: " + systemError(errno);
		return check;
	}
	std::string file;
	if (spill_path.empty() || !resolvePath(spill_path, file)) {
		check.error = "Invalid response spill path";
		return check;
	}
	fs::path resolved(file);
	if (!isComponentPrefix(fs::path(dir), resolved)) {
		check.error = "Response spill path is outside the allowed directory";
		return check;
	}
	std::string name = resolved.has_filename() ? resolved.filename().string() : std::string();
	if (!isSpillFileName(name)) {
		check.error = "Invalid response spill file";
		return check;
	}
	// Callers must use check.path rather than their original string, so the file they open is the
	// one that passed.
	check.path = std::move(resolved);
	return check;
}

SpillRead readSpill(const fs::path &spill_dir, const std::string &spill_path, std::string_view content_type) {
	SpillRead out;
	auto check = checkSpillPath(spill_dir, spill_path);
	if (!check.error.empty()) {
		out.error = check.error;
		return out;
	}
	auto failed = [](int code) { return "Failed to read response spill: " + systemError(code); };
	// O_NOFOLLOW refuses a symbolic link put at the canonical path after the check. The fstat
	// below then confirms a regular file on the opened descriptor itself.
	UniqueFd fd(::open(check.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (!fd) {
		out.error = failed(errno);
		return out;
	}
	struct stat info {};
	if (::fstat(fd.get(), &info) != 0) {
		out.error = failed(errno);
		return out;
	}
	if (!S_ISREG(info.st_mode)) {
		out.error = "Invalid response spill file";
		return out;
	}
	// The size is refused before any read; for example, a 100 MiB file exceeds the 64 MiB cap.
	if (static_cast<uint64_t>(info.st_size) > MAX_SPILL_READ_BYTES) {
		out.error = tooLargeToRead(static_cast<uint64_t>(info.st_size));
		return out;
	}
	std::string bytes;
	bytes.reserve(static_cast<size_t>(info.st_size));
	// The file is read in 64 KiB pieces up to its actual end, so a file that grew after fstat is
	// still read. The in-loop check keeps the total within the cap.
	char buffer[1 << 16];
	while (true) {
		ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
		if (n < 0) {
			if (errno == EINTR) {
				continue;
			}
			out.error = failed(errno);
			return out;
		}
		if (n == 0) {
			break;
		}
		if (bytes.size() + static_cast<size_t>(n) > MAX_SPILL_READ_BYTES) {
			// Grown since the length check: still no more than the cap in memory.
			out.error = tooLargeToRead(bytes.size() + static_cast<size_t>(n));
			return out;
		}
		bytes.append(buffer, static_cast<size_t>(n));
	}
	out.body = encodeBody(bytes, content_type);
	return out;
}

SpillRead readSpillRange(const fs::path &spill_dir, const std::string &spill_path, uint64_t byte_offset,
                         uint64_t byte_length, std::string_view content_type) {
	SpillRead out;
	auto check = checkSpillPath(spill_dir, spill_path);
	if (!check.error.empty()) {
		out.error = check.error;
		return out;
	}
	UniqueFd fd(::open(check.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (!fd) {
		out.error = "Failed to open response spill: " + systemError(errno);
		return out;
	}
	struct stat info {};
	if (::fstat(fd.get(), &info) != 0) {
		out.error = "Failed to stat response spill: " + systemError(errno);
		return out;
	}
	if (!S_ISREG(info.st_mode)) {
		out.error = "Invalid response spill file";
		return out;
	}
	uint64_t length = static_cast<uint64_t>(info.st_size);
	// An empty file or a zero length yields an empty "utf8" body rather than an error.
	if (length == 0 || byte_length == 0) {
		out.body = {"", "utf8"};
		return out;
	}
	// The range is clipped to the file and to the cap. With a 1000-byte file, offset 900 and
	// length 500 give count 100. Offset 2000 gives start 1000 and count 0, which is an empty
	// encoded body.
	uint64_t start = std::min(byte_offset, length);
	uint64_t count = std::min({length - start, byte_length, MAX_SPILL_READ_BYTES});
	if (::lseek(fd.get(), static_cast<off_t>(start), SEEK_SET) < 0) {
		out.error = "Failed to seek response spill: " + systemError(errno);
		return out;
	}
	std::string bytes(static_cast<size_t>(count), '\0');
	ssize_t got = readFull(fd.get(), bytes.data(), bytes.size());
	if (got < 0) {
		out.error = "Failed to read response spill range: " + systemError(errno);
		return out;
	}
	if (static_cast<uint64_t>(got) < count) {
		// The file shrank between the length check and the read.
		out.error = "Failed to read response spill range: unexpected end of file";
		return out;
	}
	out.body = encodeBody(bytes, content_type);
	return out;
}

std::string copySpillToFile(const fs::path &spill_dir, const std::string &spill_path, const std::string &dest_path) {
	auto check = checkSpillPath(spill_dir, spill_path);
	if (!check.error.empty()) {
		return check.error;
	}
	// The source is opened before replaceFile creates anything, so an unreadable spill leaves the
	// destination untouched.
	UniqueFd source(::open(check.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
	if (!source) {
		return "Failed to read response spill: " + systemError(errno);
	}
	// Streamed through a fixed buffer: a spilled body can be far larger than memory allows.
	return replaceFile(dest_path, [&](int fd) -> std::string {
		// One 1 MiB heap buffer per copy. A read or write error returns its message, and
		// replaceFile then removes the temporary file.
		std::unique_ptr<char[]> buffer(new char[1 << 20]);
		while (true) {
			ssize_t n = ::read(source.get(), buffer.get(), 1 << 20);
			if (n < 0) {
				if (errno == EINTR) {
					continue;
				}
				return "Failed to read response spill: " + systemError(errno);
			}
			if (n == 0) {
				return {};
			}
			if (!writeAll(fd, buffer.get(), static_cast<size_t>(n))) {
				return "Failed to write " + dest_path + ": " + systemError(errno);
			}
		}
	});
}

std::string deleteSpill(const fs::path &spill_dir, const std::string &spill_path) {
	auto check = checkSpillPath(spill_dir, spill_path);
	if (!check.error.empty()) {
		return check.error;
	}
	// ENOENT counts as success, so deleting the same spill twice is not an error.
	if (::unlink(check.path.c_str()) != 0 && errno != ENOENT) {
		return "Failed to delete response spill: " + systemError(errno);
	}
	return {};
}

// Uses the same whole-or-nothing replacement as copySpillToFile, so a failed write never leaves a
// partial file at `path`.
std::string writeTextFile(const std::string &path, std::string_view contents) {
	return replaceFile(path, [&](int fd) -> std::string {
		if (!writeAll(fd, contents.data(), contents.size())) {
			return "Failed to write " + path + ": " + systemError(errno);
		}
		return {};
	});
}

} // namespace zephra::http
