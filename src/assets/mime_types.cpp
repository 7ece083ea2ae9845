#include "assets/embedded_assets.hpp"

#include <array>
#include <utility>

namespace zephra::assets {

std::string mimeTypeFor(std::string_view path) {
	// Only what a Vite build emits; anything else is served as bytes.
	static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> TYPES {{
	    {".html", "text/html; charset=utf-8"},
	    {".js", "text/javascript; charset=utf-8"},
	    {".mjs", "text/javascript; charset=utf-8"},
	    {".css", "text/css; charset=utf-8"},
	    {".json", "application/json"},
	    {".svg", "image/svg+xml"},
	    {".png", "image/png"},
	    {".ico", "image/x-icon"},
	    {".woff2", "font/woff2"},
	    {".woff", "font/woff"},
	    {".ttf", "font/ttf"},
	    {".wasm", "application/wasm"},
	    {".txt", "text/plain; charset=utf-8"},
	    {".map", "application/json"},
	}};
	for (const auto &[ext, type] : TYPES) {
		if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) {
			return std::string(type);
		}
	}
	return "application/octet-stream";
}

const Asset *findAsset(const std::vector<Asset> &assets, std::string_view path) {
	for (const auto &asset : assets) {
		if (asset.path == path) {
			return &asset;
		}
	}
	return nullptr;
}

} // namespace zephra::assets
