/*
 * Builds fixtures for update tests. Minisign key pairs and signatures come from the minisign
 * executable, run through the shell. Base64 text comes from libsodium, and .tar.gz release
 * packages from libarchive. Installed trees are written on disk and snapshotted so a test can
 * compare a folder before and after an update step. releaseEntries and makeInstalledCopy write
 * identical file contents for the same version and executable text.
 */
#include "update/update_test_support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace zephra::updatetest {

namespace {

// Any nonzero status throws, whether the shell could not start or the command exited with an
// error. The message includes the full command.
void run(const std::string &command) {
	if (std::system(command.c_str()) != 0) {
		throw std::runtime_error("command failed: " + command);
	}
}

// Single quotes keep spaces and shell metacharacters in the path literal.
std::string quoted(const fs::path &p) {
	// Temp paths hold no quotes. Appended rather than chained: GCC 12 warns falsely on "'" + s + "'".
	std::string out = "'";
	out.append(p.string()).append("'");
	return out;
}

} // namespace

std::string SigningKey::publicKeyText() const {
	return readFile(public_file);
}

std::string SigningKey::sign(const fs::path &file, bool legacy) const {
	fs::path sig = file.string() + ".minisig";
	// stdin from /dev/null keeps minisign from waiting on input. `-t` sets the trusted comment,
	// and `-l` selects legacy signing.
	run(std::string(MINISIGN_EXE) + " -S -q " + (legacy ? "-l " : "") + "-s " + quoted(secret_file) + " -m " + quoted(file) +
	    " -x " + quoted(sig) + " -t 'test release' </dev/null >/dev/null");
	return readFile(sig);
}

SigningKey makeSigningKey(const fs::path &folder) {
	fs::create_directories(folder);
	SigningKey key {folder / "minisign.pub", folder / "minisign.key"};
	// `-W` makes a key without a password. `-f` overwrites existing key files, so a second call on
	// the same folder replaces the pair.
	run(std::string(MINISIGN_EXE) + " -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file) +
	    " </dev/null >/dev/null");
	return key;
}

std::string base64(const std::string &bytes) {
	// The encoded length counts a trailing NUL. Four bytes give 8 characters plus 1, trimmed back
	// to 8 below.
	std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
	sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
	                  sodium_base64_VARIANT_ORIGINAL);
	out.resize(out.size() - 1); // the terminating NUL
	return out;
}

std::string readFile(const fs::path &path) {
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		throw std::runtime_error("cannot read " + path.string());
	}
	// The extra parentheses stop the declaration being parsed as a function.
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path &path, const std::string &contents) {
	fs::create_directories(path.parent_path());
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << contents;
	// Checked after writing, so a failed open and a failed write both throw.
	if (!out) {
		throw std::runtime_error("cannot write " + path.string());
	}
}

void writeTarGz(const fs::path &out, const std::vector<TarEntry> &entries) {
	struct Free {
		void operator()(archive *a) const {
			archive_write_free(a);
		}
	};
	// The deleter frees the archive on every exit, including the throws below.
	std::unique_ptr<archive, Free> a(archive_write_new());
	archive_write_add_filter_gzip(a.get());
	archive_write_set_format_pax_restricted(a.get());
	if (archive_write_open_filename(a.get(), out.c_str()) != ARCHIVE_OK) {
		throw std::runtime_error("cannot write " + out.string());
	}
	for (const auto &e : entries) {
		archive_entry *entry = archive_entry_new();
		archive_entry_set_pathname(entry, e.name.c_str());
		// Set from the entry first. Directories override it with 0755 below, so dirEntry's default
		// 0644 is never used.
		archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
		// A fixed mtime keeps every member's timestamp the same from run to run.
		archive_entry_set_mtime(entry, 1700000000, 0);
		switch (e.kind) {
		case TarEntry::Kind::File:
			archive_entry_set_filetype(entry, AE_IFREG);
			archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
			break;
		case TarEntry::Kind::Dir:
			archive_entry_set_filetype(entry, AE_IFDIR);
			archive_entry_set_perm(entry, 0755);
			break;
		case TarEntry::Kind::Symlink:
			archive_entry_set_filetype(entry, AE_IFLNK);
			archive_entry_set_symlink(entry, e.link.c_str());
			break;
		// A hardlink gets no size and writes no data; it only names its target.
		case TarEntry::Kind::Hardlink:
			archive_entry_set_filetype(entry, AE_IFREG);
			archive_entry_set_hardlink(entry, e.link.c_str());
			break;
		case TarEntry::Kind::Fifo:
			archive_entry_set_filetype(entry, AE_IFIFO);
			break;
		}
		if (archive_write_header(a.get(), entry) != ARCHIVE_OK) {
			// The entry is not owned by the unique_ptr, so it is freed by hand before throwing.
			archive_entry_free(entry);
			throw std::runtime_error(std::string("cannot add ") + e.name + ": " + archive_error_string(a.get()));
		}
		// Only files carry data, matching the size set in their header.
		if (e.kind == TarEntry::Kind::File && !e.content.empty()) {
			archive_write_data(a.get(), e.content.data(), e.content.size());
		}
		archive_entry_free(entry);
	}
	// Closing flushes the remaining compressed data, so a failure here also throws.
	if (archive_write_close(a.get()) != ARCHIVE_OK) {
		throw std::runtime_error("cannot finish " + out.string());
	}
}

TarEntry fileEntry(std::string name, std::string content, int mode) {
	TarEntry e;
	e.name = std::move(name);
	e.content = std::move(content);
	e.mode = mode;
	return e;
}

TarEntry dirEntry(std::string name) {
	TarEntry e;
	e.name = std::move(name);
	e.kind = TarEntry::Kind::Dir;
	return e;
}

TarEntry symlinkEntry(std::string name, std::string target) {
	TarEntry e;
	e.name = std::move(name);
	e.kind = TarEntry::Kind::Symlink;
	e.link = std::move(target);
	return e;
}

TarEntry hardlinkEntry(std::string name, std::string target) {
	// symlinkEntry fills the name and link target; only the kind changes.
	TarEntry e = symlinkEntry(std::move(name), std::move(target));
	e.kind = TarEntry::Kind::Hardlink;
	return e;
}

TarEntry fifoEntry(std::string name) {
	TarEntry e;
	e.name = std::move(name);
	e.kind = TarEntry::Kind::Fifo;
	return e;
}

std::vector<TarEntry> releaseEntries(const std::string &version, const std::string &exe_content) {
	return {
	    dirEntry("bin/"),
	    fileEntry("bin/zephra", exe_content, 0755),
	    dirEntry("lib/"),
	    dirEntry("lib/zephra/"),
	    fileEntry("lib/zephra/libzephra-core.so", "core " + version),
	    fileEntry("lib/zephra/zephra-desktop.so", "desktop " + version),
	    fileEntry(".zephra-install", "{\"version\": \"" + version + "\"}"),
	};
}

void makeInstalledCopy(const fs::path &root, const std::string &version, const std::string &exe_content) {
	writeFile(root / "bin" / "zephra", exe_content);
	// Replaces all permission bits with owner read, write and execute only.
	fs::permissions(root / "bin" / "zephra", fs::perms::owner_all);
	writeFile(root / "lib" / "zephra" / "libzephra-core.so", "core " + version);
	writeFile(root / "lib" / "zephra" / "zephra-desktop.so", "desktop " + version);
	writeFile(root / ".zephra-install", "{\"version\": \"" + version + "\"}");
}

// Keys are paths relative to `root`. Anything that is neither a symlink nor a regular file, such
// as a fifo, is also recorded as "<dir>".
std::map<std::string, std::string> snapshotTree(const fs::path &root) {
	std::map<std::string, std::string> out;
	for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
		std::string rel = fs::relative(it->path(), root).string();
		// Checked first because is_regular_file follows the link and would read the target's
		// content.
		if (it->is_symlink()) {
			out[rel] = "-> " + fs::read_symlink(it->path()).string();
		} else if (it->is_regular_file()) {
			out[rel] = readFile(it->path());
		} else {
			out[rel] = "<dir>";
		}
	}
	return out;
}

std::vector<std::string> listFolder(const fs::path &folder) {
	std::vector<std::string> names;
	for (const auto &e : fs::directory_iterator(folder)) {
		names.push_back(e.path().filename().string());
	}
	// Sorted because directory_iterator order is unspecified, and tests compare whole lists.
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace zephra::updatetest
