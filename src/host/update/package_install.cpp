/*
 * Unpacks a signed .tar.gz release into a temporary folder beside the install root and swaps it in
 * by two renames. extractPackage reads entries with libarchive, checks each name and link target
 * itself, rewrites the entry's path under `dest`, and hands it to libarchive's disk writer.
 * installPackage runs the steps in a fixed order: signature check, extraction into a mkdtemp
 * sibling, the bin/zephra and marker check, then the renames. Each temporary folder is wrapped in
 * an OwnedPath right after it is made, and release() is called on the one meant to outlive the
 * function.
 */
#include "host/update/package_install.hpp"

#include "base/bounded_json.hpp"

#include "host/update/owned_path.hpp"
#include "host/update/semver.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace zephra::update {

namespace fs = std::filesystem;

namespace {

// Deleters for unique_ptr, so every early return in extractPackage frees the reader and writer
// handles.
struct ArchiveReadDeleter {
	void operator()(archive *a) const {
		archive_read_free(a);
	}
};
struct ArchiveWriteDeleter {
	void operator()(archive *a) const {
		archive_write_free(a);
	}
};

// archive_error_string gives null when the handle holds no message, so a fixed text stands in.
std::string errorText(archive *a) {
	const char *text = archive_error_string(a);
	return text ? text : "unknown error";
}

// Splits a relative entry name into its components, dropping "." and empty ones. Nullopt
// when the name is absolute or has a ".." component.
std::optional<std::vector<std::string>> safeComponents(const std::string &name) {
	// Example: "a//./b/" gives ["a","b"], and "./" gives an empty vector, which the caller skips.
	if (name.empty() || name[0] == '/') {
		return std::nullopt;
	}
	std::vector<std::string> parts;
	size_t start = 0;
	// `<=` lets a trailing slash run once more with start == size; that empty piece is dropped.
	while (start <= name.size()) {
		size_t slash = name.find('/', start);
		std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
		if (part == "..") {
			return std::nullopt;
		}
		if (!part.empty() && part != ".") {
			parts.push_back(part);
		}
		if (slash == std::string::npos) {
			break;
		}
		start = slash + 1;
	}
	return parts;
}

// Whether a symbolic link stored at `entry` (components) with target `target` stays inside
// the extraction folder, resolving ".." lexically from the link's own folder.
bool linkStaysInside(const std::vector<std::string> &entry, const std::string &target) {
	if (target.empty() || target[0] == '/') {
		return false;
	}
	// depth counts the folders between the extraction folder and the link. Example: a link at
	// bin/x starts at 1. For "../lib/y", ".." gives 0, "lib" gives 1 and "y" gives 2, so it is
	// kept. For "../../y", depth reaches -1 and it is refused. The check runs at every "..", so
	// "a/../../y" from a top-level link is refused too.
	long depth = static_cast<long>(entry.size()) - 1; // the link's folder
	size_t start = 0;
	while (start <= target.size()) {
		size_t slash = target.find('/', start);
		std::string part = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
		if (part == "..") {
			if (--depth < 0) {
				return false;
			}
		} else if (!part.empty() && part != ".") {
			++depth;
		}
		if (slash == std::string::npos) {
			break;
		}
		start = slash + 1;
	}
	return true;
}

// Builds the absolute path under `dest` that the disk writer receives as the entry's name.
std::string joined(const fs::path &dest, const std::vector<std::string> &parts) {
	fs::path p = dest;
	for (const auto &part : parts) {
		p /= part;
	}
	return p.string();
}

// Nullopt when the unpacked tree holds a regular file bin/zephra and a readable .zephra-install
// whose JSON is an object with a "version" string that parses as a semantic version. Otherwise it
// returns the message for the first check that fails.
std::optional<std::string> checkMarker(const fs::path &root) {
	std::error_code ec;
	if (!fs::is_regular_file(root / "bin" / "zephra", ec)) {
		return std::string("The update package does not hold bin/zephra");
	}
	std::ifstream in(root / ".zephra-install", std::ios::binary);
	if (!in) {
		return std::string("The update package does not hold the .zephra-install marker");
	}
	std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	auto parsed = base::parseBoundedJson(text);
	// When bounded parsing fails, the marker becomes JSON null, which fails the is_object test
	// below.
	nlohmann::json marker = parsed.value ? std::move(*parsed.value) : nlohmann::json();
	if (!marker.is_object() || !marker.contains("version") || !marker["version"].is_string() ||
	    !parseSemVer(marker["version"].get<std::string>())) {
		return std::string("The update package's .zephra-install marker does not name a version");
	}
	return std::nullopt;
}

// A fresh, empty sibling of `root` whose name starts with `.{root name}.{tag}-`.
std::optional<fs::path> makeSibling(const fs::path &root, const char *tag, std::string &error) {
	// Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on the chained operator+ form.
	std::string name = ".";
	// Example: for root /opt/zephra and tag "new", the pattern is /opt/.zephra.new-XXXXXX. mkdtemp
	// fills in the Xs in place, and the folder sits on the root's file system, so rename can move
	// it.
	name.append(root.filename().string()).append(".").append(tag).append("-XXXXXX");
	std::string pattern = (root.parent_path() / name).string();
	// On failure, mkdtemp leaves its reason in errno.
	if (!::mkdtemp(pattern.data())) {
		error = "Failed to create a folder beside " + root.string() + ": " + std::strerror(errno);
		return std::nullopt;
	}
	return fs::path(pattern);
}

} // namespace

std::optional<std::string> extractPackage(const fs::path &package, const fs::path &dest) {
	// Only gzip-compressed or plain tar is accepted. Entries are read from the file in 64 KiB
	// blocks.
	std::unique_ptr<archive, ArchiveReadDeleter> in(archive_read_new());
	archive_read_support_filter_gzip(in.get());
	archive_read_support_format_tar(in.get());
	if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) {
		return std::string("The update package is not a valid archive: ") + errorText(in.get());
	}
	std::unique_ptr<archive, ArchiveWriteDeleter> out(archive_write_disk_new());
	// Our own checks below come first; these make libarchive refuse the same things again and
	// never write through a link already on disk.
	archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
	                                              ARCHIVE_EXTRACT_SECURE_SYMLINKS);
	archive_entry *entry = nullptr;
	while (true) {
		// Only ARCHIVE_OK goes on. Warnings end the extraction like errors do.
		int r = archive_read_next_header(in.get(), &entry);
		if (r == ARCHIVE_EOF) {
			break;
		}
		if (r != ARCHIVE_OK) {
			return std::string("The update package is not a valid archive: ") + errorText(in.get());
		}
		const char *raw_name = archive_entry_pathname(entry);
		// A missing name becomes "", which safeComponents refuses.
		std::string name = raw_name ? raw_name : "";
		auto refuse = [&](const std::string &why) {
			return "The update package holds an unsafe entry \"" + name + "\": " + why;
		};
		auto parts = safeComponents(name);
		if (!parts) {
			return refuse("absolute names and \"..\" are not allowed");
		}
		if (parts->empty()) {
			continue; // the archive's own "./"
		}
		auto type = archive_entry_filetype(entry);
		const char *hardlink = archive_entry_hardlink(entry);
		// A hard link's target is stored as an archive name. It must name something inside the
		// package, and it is rewritten to its path under `dest`, just as the entry's own name is
		// below.
		if (hardlink) {
			auto target = safeComponents(hardlink);
			if (!target || target->empty()) {
				return refuse("a hard link to outside the package");
			}
			archive_entry_set_hardlink(entry, joined(dest, *target).c_str());
		} else if (type == AE_IFLNK) {
			const char *target = archive_entry_symlink(entry);
			if (!target || !linkStaysInside(*parts, target)) {
				return refuse("a symbolic link to outside the package");
			}
		} else if (type != AE_IFREG && type != AE_IFDIR) {
			return refuse("only files, folders and links are allowed");
		}
		archive_entry_set_pathname(entry, joined(dest, *parts).c_str());
		// No set-user-id or set-group-id bits from a package.
		archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
		if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
			return refuse(errorText(out.get()));
		}
		// Only regular files with content carry data. Each block is written at the offset the
		// reader reports.
		if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
			const void *block = nullptr;
			size_t size = 0;
			la_int64_t offset = 0;
			while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
				if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
					return "Failed to unpack the update: " + std::string(errorText(out.get()));
				}
			}
			// ARCHIVE_EOF marks the normal end of this entry's data. Any other result means the
			// archive is damaged.
			if (r != ARCHIVE_EOF) {
				return std::string("The update package is not a valid archive: ") + errorText(in.get());
			}
		}
		if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
			return "Failed to unpack the update: " + std::string(errorText(out.get()));
		}
	}
	// Closing the writer can still fail, for example when applying metadata it set aside while
	// writing. That failure is reported like a write error.
	if (archive_write_close(out.get()) != ARCHIVE_OK) {
		return "Failed to unpack the update: " + std::string(errorText(out.get()));
	}
	return std::nullopt;
}

std::optional<std::string> installPackage(const fs::path &package, const MinisignSignature &signature,
                                          const MinisignPublicKey &key, const fs::path &install_root) {
	// Checked first: without an install root there is nothing to replace, and no work is done.
	if (install_root.empty()) {
		return std::string(NOT_AN_INSTALL);
	}
	// The whole file is verified before any byte of it is unpacked.
	if (auto why = verifyMinisignFile(package, signature, key)) {
		return "The update package's signature is not valid: " + *why;
	}
	std::string error;
	auto fresh = makeSibling(install_root, "new", error);
	if (!fresh) {
		return error;
	}
	// The fresh folder is guarded at once, so every failure below leaves no partial copy behind.
	OwnedPath fresh_owned(*fresh);
	if (auto why = extractPackage(package, *fresh)) {
		return why;
	}
	if (auto why = checkMarker(*fresh)) {
		return why;
	}
	// The "previous" folder is made only after the new copy has passed its checks.
	auto previous = makeSibling(install_root, "previous", error);
	if (!previous) {
		return error;
	}
	OwnedPath previous_owned(*previous);
	// Renaming a folder onto an empty one replaces it, so the unique name made above is taken.
	if (std::rename(install_root.c_str(), previous->c_str()) != 0) {
		return "Failed to replace the installed copy: " + std::string(std::strerror(errno));
	}
	// When this rename fails, the old copy is moved back so install_root is occupied again.
	if (std::rename(fresh->c_str(), install_root.c_str()) != 0) {
		int err = errno;
		if (std::rename(previous->c_str(), install_root.c_str()) != 0) {
			// Both renames failed: the old copy is kept where it is rather than deleted.
			std::string where = previous_owned.release().string();
			return "Failed to replace the installed copy: " + std::string(std::strerror(err)) +
			       "; the previous copy is left at " + where;
		}
		return "Failed to replace the installed copy: " + std::string(std::strerror(err));
	}
	// The fresh folder is now install_root. Releasing the guard keeps it from being removed as a
	// temporary.
	fresh_owned.release();
	// The old copy goes when previous_owned is dropped; the running process keeps its files open.
	return std::nullopt;
}

} // namespace zephra::update
