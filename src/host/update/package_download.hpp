#pragma once

#include "host/update/owned_path.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace zephra::update {

// Told about a download as it goes. Both members may be empty.
struct DownloadListener {
	// Once, when the server has answered with a 2xx status: the announced size, if any.
	std::function<void(std::optional<uint64_t> content_length)> started;
	// Bytes received since the last call, at most one call per 64 KiB (the rest comes in one
	// last call before the download returns), so the sum is the file's size.
	std::function<void(uint64_t chunk_length)> progress;
};

// Downloads `url` (Accept: application/octet-stream) into a new temporary file in `folder`
// (beside the install root, so the later steps stay on one file system). Blocks: call it from
// a worker. A status outside 200-299 fails with "Download request failed with status: {status}".
std::variant<OwnedPath, std::string> downloadPackage(const std::string &url, const std::filesystem::path &folder,
                                                     const DownloadListener &listener);

} // namespace zephra::update
