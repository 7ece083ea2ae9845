#pragma once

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

// The Content-Type for a path, from its extension.
std::string mimeTypeFor(std::string_view path);

// The asset at `path` ("/" is not resolved here), or null.
const Asset *findAsset(const std::vector<Asset> &assets, std::string_view path);

} // namespace zephra::assets
