#pragma once

#include "host/update/minisign_verify.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zephra::update {

inline constexpr const char *NOT_AN_INSTALL =
    "This copy of Zephra was not installed from a release package and cannot replace itself";

// Unpacks a release package (.tar.gz) into `dest`, an existing empty folder. Refuses absolute
// names, ".." components, links leading outside `dest`, extraction through links, and entries
// other than files, folders and links. Nullopt on success, else the message; what was
// unpacked before a refusal stays in `dest` for the caller to remove.
std::optional<std::string> extractPackage(const std::filesystem::path &package, const std::filesystem::path &dest);

// Replaces the release package installed at `install_root` with `package`:
// 1. verifies `package` against `signature` and `key` (nothing is unpacked before this),
// 2. unpacks it into a fresh folder beside the root and checks it holds bin/zephra and the
//    .zephra-install marker,
// 3. swaps the folders by renames (renaming back when the second rename fails) and removes
//    the old copy.
// A failure at any step leaves the installed copy as it was and removes what it created.
// Nullopt on success, else the message. The running process keeps its old code mapped.
std::optional<std::string> installPackage(const std::filesystem::path &package, const MinisignSignature &signature,
                                          const MinisignPublicKey &key, const std::filesystem::path &install_root);

} // namespace zephra::update
