#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zephra::http {

// How a body travels as JSON text: as itself ("utf8") or as standard padded Base64.
struct EncodedBody {
	std::string body;
	std::string encoding; // "utf8" or "base64"
};

// True when every byte of `bytes` forms well-formed UTF-8 (an empty text is valid).
bool isValidUtf8(std::string_view bytes);

// Whether a body is shown as text: a content type that names a textual format (checked
// without regard to ASCII case), otherwise whether the bytes are valid UTF-8.
bool contentTypeIsTextual(std::string_view content_type);
bool isTextual(std::string_view content_type, std::string_view bytes);

// Decodes UTF-8, replacing each maximal ill-formed subsequence with U+FFFD, and stops after
// `max_chars` characters (a replacement counts as one).
std::string decodeUtf8Lossy(std::string_view bytes, size_t max_chars = SIZE_MAX);

std::string base64Encode(std::string_view bytes);

// The body as the caller will see it: text when `isTextual`, Base64 otherwise.
EncodedBody encodeBody(std::string_view bytes, std::string_view content_type);

// Checks UTF-8 validity of a body that arrives in pieces, so a spilled body never has to be
// held whole. A sequence cut between two pieces is completed from the next one.
class Utf8StreamValidator {
public:
	void feed(std::string_view piece);
	// Valid so far and no sequence left unfinished.
	bool validAtEnd() const {
		return valid_ && carry_len_ == 0;
	}
	bool stillValid() const {
		return valid_;
	}

private:
	bool valid_ = true;
	unsigned char carry_[4] = {};
	size_t carry_len_ = 0;
};

} // namespace zephra::http
