/*
 * Percent-encoding, decoding and URL splitting on raw bytes. percentEncode keeps ASCII letters,
 * digits and the rule's punctuation and turns every other byte into %XY, so a multi-byte character
 * becomes one escape per byte. Both decoders share decodeInto and differ only in whether a
 * malformed escape fails the call or stays as text. splitUrl only cuts; it neither checks nor
 * decodes.
 */
#include "base/url_text.hpp"

#include "base/text.hpp"

namespace zephra::base {

namespace {

bool isAsciiAlnum(unsigned char c) {
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

std::string percentEncode(std::string_view text, const PercentRule &rule) {
	static constexpr char HEX[] = "0123456789ABCDEF";
	std::string out;
	out.reserve(text.size());
	for (char ch : text) {
		auto c = static_cast<unsigned char>(ch);
		// A NUL byte is always escaped as %00, whatever punctuation the rule lists.
		if (isAsciiAlnum(c) || (c != 0 && rule.kept_punctuation.find(ch) != std::string_view::npos)) {
			out += ch;
		} else if (c == ' ' && rule.space_as_plus) {
			out += '+';
		} else {
			out += '%';
			// High nibble then low nibble, upper case: é is C3 A9 in UTF-8 and becomes %C3%A9.
			out += HEX[c >> 4];
			out += HEX[c & 0x0F];
		}
	}
	return out;
}

namespace {

// Decodes into `out`; false at the first malformed escape unless `lenient` keeps it as text.
bool decodeInto(std::string &out, std::string_view text, bool plus_as_space, bool lenient) {
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		char c = text[i];
		if (c == '%') {
			// The `i + 2 < size` test requires both hex digits to be present: in "a%2" there is no
			// room for them, so the escape is malformed.
			int hi = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
			int lo = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
			if (hi >= 0 && lo >= 0) {
				// A decoded byte is never decoded again: "%2541" gives the byte 0x25 (%) followed
				// by the plain text "41", so "%41".
				out += static_cast<char>(hi * 16 + lo);
				i += 2;
				continue;
			}
			if (!lenient) {
				return false;
			}
			// Lenient mode keeps only the % itself and carries on with the next character, so
			// "%zz" stays "%zz".
			out += c;
		} else if (c == '+' && plus_as_space) {
			out += ' ';
		} else {
			out += c;
		}
	}
	return true;
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plus_as_space) {
	std::string out;
	if (!decodeInto(out, text, plus_as_space, false)) {
		return std::nullopt;
	}
	return out;
}

std::string percentDecodeLenient(std::string_view text, bool plus_as_space) {
	std::string out;
	decodeInto(out, text, plus_as_space, true);
	return out;
}

UrlPieces splitUrl(std::string_view url) {
	UrlPieces pieces;
	std::string_view rest = url;
	// The fragment is cut off first, so a `?` inside it, as in "a#b?c", stays in the fragment and
	// sets no query.
	if (size_t hash = url.find('#'); hash != std::string_view::npos) {
		pieces.fragment = std::string(url.substr(hash));
		rest = url.substr(0, hash);
	}
	size_t question = rest.find('?');
	if (question == std::string_view::npos) {
		pieces.base = std::string(rest);
	} else {
		pieces.has_query = true;
		pieces.base = std::string(rest.substr(0, question));
		pieces.query = std::string(rest.substr(question + 1));
	}
	return pieces;
}

} // namespace zephra::base
