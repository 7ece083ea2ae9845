#pragma once

#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::assets {

// One file of the built UI, compiled into the executable.
struct Asset {
	std::string path; // "/index.html", "/assets/index-….js"
	std::string_view bytes;
};

std::vector<Asset> builtAssets();

// A built UI read from a folder (`zephra serve --ui-dir`), so a developer can try a fresh Vite
// build without relinking. The assets point into `contents`, which never moves its strings.
struct AssetFolder {
	std::list<std::string> contents;
	std::vector<Asset> assets;
};

// Every regular file below `dir`; an error text (and nothing loaded) when the folder has no
// index.html or a file cannot be read.
std::string loadAssetFolder(const std::filesystem::path &dir, AssetFolder &out);

// The Content-Type for a path, from its extension.
std::string mimeTypeFor(std::string_view path);

// The asset at `path` ("/" is not resolved here), or null.
const Asset *findAsset(const std::vector<Asset> &assets, std::string_view path);

} // namespace zephra::assets
