#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zephra::prefs {

// Writes `contents` to a temporary file beside `target`, syncs it, and renames it over the
// target: readers see the old file or the new one, never a half-written one. Returns an
// empty string, or the reason it failed ending with the system's error text.
std::string writeFileAtomically(const std::filesystem::path &target, std::string_view contents);

} // namespace zephra::prefs
