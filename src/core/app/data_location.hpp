#pragma once

#include <cstdlib>
#include <filesystem>

namespace zephra::app {

// The data location: ZEPHRA_DATA_DIR, else $XDG_DATA_HOME/com.orvane.zephra, else
// ~/.local/share/com.orvane.zephra. Header-only so the small `zephra` executable can find the
// running instance of a data folder without loading the core.
inline std::filesystem::path defaultDataDir() {
	if (const char *dir = std::getenv("ZEPHRA_DATA_DIR"); dir && *dir) {
		return std::filesystem::path(dir);
	}
	if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
		return std::filesystem::path(xdg) / "com.orvane.zephra";
	}
	const char *home = std::getenv("HOME");
	return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "com.orvane.zephra";
}

} // namespace zephra::app
