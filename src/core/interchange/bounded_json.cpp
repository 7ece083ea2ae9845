#include "interchange/bounded_json.hpp"

#include "http/body_encoding.hpp"

namespace zephra::interchange {

std::string describeJsonError(std::string_view what) {
	// "[json.exception.parse_error.101] parse error at line 1, column 2: …" → "parse error at …"
	if (what.substr(0, 16) == "[json.exception.") {
		size_t close = what.find("] ");
		if (close != std::string_view::npos) {
			what.remove_prefix(close + 2);
		}
	}
	// The message quotes the bytes it stopped at, which may be the very bytes that are not UTF-8.
	return http::isValidUtf8(what) ? std::string(what) : http::decodeUtf8Lossy(what);
}

} // namespace zephra::interchange
