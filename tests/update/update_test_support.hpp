#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zephra::updatetest {

namespace fs = std::filesystem;

// A throw-away minisign key pair made by the minisign tool (no password).
struct SigningKey {
	fs::path public_file;
	fs::path secret_file;

	// The public key file's text.
	std::string publicKeyText() const;
	// Signs `file` with the minisign tool and returns the .minisig text. `legacy` signs the
	// file itself instead of its BLAKE2b hash.
	std::string sign(const fs::path &file, bool legacy = false) const;
};

SigningKey makeSigningKey(const fs::path &folder);

std::string base64(const std::string &bytes);
std::string readFile(const fs::path &path);
void writeFile(const fs::path &path, const std::string &contents);

// One member of a test archive.
struct TarEntry {
	enum class Kind { File, Dir, Symlink, Hardlink, Fifo };
	std::string name;
	std::string content; // File only
	Kind kind = Kind::File;
	std::string link; // Symlink / Hardlink target
	int mode = 0644;
};

TarEntry fileEntry(std::string name, std::string content, int mode = 0644);
TarEntry dirEntry(std::string name);
TarEntry symlinkEntry(std::string name, std::string target);
TarEntry hardlinkEntry(std::string name, std::string target);
TarEntry fifoEntry(std::string name);

// Writes a .tar.gz with libarchive, entries in the given order, names exactly as given.
void writeTarGz(const fs::path &out, const std::vector<TarEntry> &entries);

// The members of a release package of `version` whose bin/zephra holds `exe_content`.
std::vector<TarEntry> releaseEntries(const std::string &version, const std::string &exe_content);

// A release installed at `root` (bin/zephra, lib/zephra/*.so, .zephra-install).
void makeInstalledCopy(const fs::path &root, const std::string &version, const std::string &exe_content);

// Every file and link below `root` with its content (links as "-> target"): compares a tree
// before and after an operation.
std::map<std::string, std::string> snapshotTree(const fs::path &root);

// Names directly inside `folder`, sorted.
std::vector<std::string> listFolder(const fs::path &folder);

} // namespace zephra::updatetest
