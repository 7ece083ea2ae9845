/*
 * Maps a file name's extension to a media type. On first use it builds one table from the system's
 * extension file, where the first word of each line is the type and every later word an extension
 * for it, then adds a few built-in entries; lookups use the lower-cased text after the last dot.
 */
#include "http/mime_types.hpp"

#include "base/text.hpp"

#include <fstream>
#include <sstream>
#include <unordered_map>

namespace zephra::http {

namespace {

// Read once: the table does not change while the program runs.
std::unordered_map<std::string, std::string> loadTable() {
	std::unordered_map<std::string, std::string> table;
	std::ifstream in("/etc/mime.types");
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#') {
			continue;
		}
		std::istringstream words(line);
		std::string type;
		std::string ext;
		words >> type;
		while (words >> ext) {
			// emplace keeps the first type seen for an extension, so a later line naming the same
			// extension does not replace it.
			table.emplace(base::asciiLower(ext), type);
		}
	}
	// A few common ones in case the system table is missing (a minimal container).
	const std::pair<const char *, const char *> fallback[] = {
	    {"json", "application/json"}, {"txt", "text/plain"},  {"html", "text/html"},       {"htm", "text/html"},
	    {"css", "text/css"},          {"js", "text/javascript"}, {"xml", "application/xml"}, {"csv", "text/csv"},
	    {"png", "image/png"},         {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
	    {"svg", "image/svg+xml"},     {"webp", "image/webp"}, {"pdf", "application/pdf"},  {"zip", "application/zip"},
	};
	// emplace never overwrites, so where the system file and this list both name an extension the
	// system's type wins; the list only fills gaps.
	for (const auto &[ext, type] : fallback) {
		table.emplace(ext, type);
	}
	return table;
}

} // namespace

std::string guessContentType(std::string_view file_name) {
	// A function-local static is initialised once, on the first call, and the language makes that
	// initialisation safe when several threads call at once.
	static const auto table = loadTable();
	auto dot = file_name.rfind('.');
	// Only the text after the last dot counts: "archive.tar.GZ" looks up "gz", and ".bashrc" looks
	// up "bashrc". A name with no dot, or one ending in a dot, falls through to the default.
	if (dot != std::string_view::npos && dot + 1 < file_name.size()) {
		auto it = table.find(base::asciiLower(file_name.substr(dot + 1)));
		if (it != table.end()) {
			return it->second;
		}
	}
	return "application/octet-stream";
}

} // namespace zephra::http
