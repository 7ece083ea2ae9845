#include "base/bounded_json.hpp"

#include "base/message_text.hpp"

namespace zephra::base {

std::string describeJsonError(std::string_view what) {
	// "[json.exception.parse_error.101] parse error at line 1, column 2: …" → "parse error at …"
	if (what.substr(0, 16) == "[json.exception.") {
		size_t close = what.find("] ");
		if (close != std::string_view::npos) {
			what.remove_prefix(close + 2);
		}
	}
	// The message quotes the bytes it stopped at, which may be the very bytes that are not
	// UTF-8: the library's own writer replaces them with U+FFFD, and reading that back gives text
	// that is safe to show and to send as JSON.
	std::string quoted = nlohmann::json(std::string(what)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
	return clipForMessage(nlohmann::json::parse(quoted).get<std::string>(), 2 * MAX_ECHOED_BYTES);
}

} // namespace zephra::base
