#include "assets/embedded_assets.hpp"

#include <fstream>
#include <iterator>

#include <array>
#include <utility>

namespace zephra::assets {

// Suffix match over a fixed table, case-sensitive, first hit wins: "index.js.map" ends in ".map"
// and gets application/json, while "LOGO.PNG" matches nothing and falls through to
// application/octet-stream.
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

// Exact, linear comparison; the first asset with an equal path is returned.
const Asset *findAsset(const std::vector<Asset> &assets, std::string_view path) {
	for (const auto &asset : assets) {
		if (asset.path == path) {
			return &asset;
		}
	}
	return nullptr;
}

std::string loadAssetFolder(const std::filesystem::path &dir, AssetFolder &out) {
	std::error_code ec;
	// Checked before any file is read, so a folder without it leaves `out` as it was.
	if (!std::filesystem::is_regular_file(dir / "index.html", ec)) {
		return "no index.html in " + dir.string();
	}
	AssetFolder loaded;
	// The error_code overloads keep a listing failure from throwing; the loop stops at the first
	// one and it is reported after the loop.
	for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator();
	     it.increment(ec)) {
		if (!it->is_regular_file(ec)) {
			continue;
		}
		std::ifstream in(it->path(), std::ios::binary);
		std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		// Reading to the end sets eof (and with it fail), so only a stream that stopped before its
		// end counts as a read error.
		if (!in.good() && !in.eof()) {
			return "cannot read " + it->path().string();
		}
		loaded.contents.push_back(std::move(bytes));
		// A file at dir/assets/a.js gets "/assets/a.js". The view points into the list's last
		// string; list nodes do not move on later push_backs or when the list is moved into `out`,
		// so every view stays valid.
		loaded.assets.push_back({"/" + it->path().lexically_relative(dir).generic_string(), loaded.contents.back()});
	}
	if (ec) {
		return "cannot list " + dir.string() + ": " + ec.message();
	}
	// `out` is replaced only here, after every file was read.
	out = std::move(loaded);
	return {};
}

} // namespace zephra::assets
