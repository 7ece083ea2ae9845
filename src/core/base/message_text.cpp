#include "base/message_text.hpp"

namespace zephra::base {

std::string clipForMessage(std::string_view text, size_t max_bytes) {
	if (text.size() <= max_bytes) {
		return std::string(text);
	}
	size_t cut = max_bytes;
	// Back to the first byte of a character: continuation bytes are 10xxxxxx.
	while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
		cut--;
	}
	return std::string(text.substr(0, cut)) + "\xE2\x80\xA6";
}

} // namespace zephra::base
