/*
 * Text helpers over UTF-8 bytes, with no locale involved. A private decoder accepts only
 * well-formed sequences (shortest form, no surrogates, at most U+10FFFF) and reports 0 for
 * anything else. trimJs walks that decoder forward from the start and, through decodeLast,
 * backward from the end, stopping at the first non-space or ill-formed byte. decodeUtf8 refuses
 * the whole text on one bad sequence, while utf8ToUtf16Lossy replaces each bad byte with U+FFFD.
 * The remaining helpers compare, lower-case and trim by ASCII alone.
 */
#include "base/text.hpp"

namespace zephra::base {

namespace {

bool isJsSpace(char32_t c) {
	// clang-format off
	switch (c) {
	case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
	case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
	case 0x3000: case 0xFEFF:
		return true;
	default:
		// The run U+2000 to U+200A is tested as a range instead of being listed; U+200B lies
		// outside it and is not trimmed.
		return c >= 0x2000 && c <= 0x200A;
	}
	// clang-format on
}

// Decodes one well-formed UTF-8 sequence at `at`; returns its length, 0 if ill-formed.
size_t decodeOne(std::string_view s, size_t at, char32_t &out) {
	auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
	unsigned char b0 = byte(at);
	if (b0 < 0x80) {
		out = b0;
		return 1;
	}
	size_t len;
	char32_t cp;
	char32_t min;
	// Lead bytes 0xC0 and 0xC1 are refused because they could only begin an overlong two-byte
	// form, and 0xF5 and above because they would exceed U+10FFFF.
	if (b0 >= 0xC2 && b0 <= 0xDF) {
		len = 2, cp = b0 & 0x1F, min = 0x80;
	} else if (b0 >= 0xE0 && b0 <= 0xEF) {
		len = 3, cp = b0 & 0x0F, min = 0x800;
	} else if (b0 >= 0xF0 && b0 <= 0xF4) {
		len = 4, cp = b0 & 0x07, min = 0x10000;
	} else {
		return 0;
	}
	// A sequence cut short by the end of the text is ill-formed; nothing past the end is read.
	if (at + len > s.size()) {
		return 0;
	}
	for (size_t i = 1; i < len; ++i) {
		unsigned char b = byte(at + i);
		if ((b & 0xC0) != 0x80) {
			return 0;
		}
		cp = (cp << 6) | (b & 0x3F);
	}
	// `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800, so it returns 0. Surrogate
	// code points are refused because UTF-8 must not carry them.
	if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
		return 0;
	}
	out = cp;
	return len;
}

// Length of the last sequence ending at `end` (exclusive) when it decodes, else 0.
size_t decodeLast(std::string_view s, size_t end, char32_t &out) {
	// Steps back over continuation bytes to the lead byte, then decodes forward and accepts only a
	// sequence ending exactly at `end`. For C2 A0 ending there: len 1 finds A0 (a continuation
	// byte), len 2 finds C2, decodeOne returns 2, which equals len, so 2.
	for (size_t len = 1; len <= 4 && len <= end; ++len) {
		size_t start = end - len;
		if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) {
			return decodeOne(s, start, out) == len ? len : 0;
		}
	}
	// Four continuation bytes in a row, or running out of bytes before a lead byte, count as
	// ill-formed.
	return 0;
}

} // namespace

std::string_view trimJs(std::string_view text) {
	size_t begin = 0;
	while (begin < text.size()) {
		char32_t c;
		size_t n = decodeOne(text, begin, c);
		// An ill-formed byte stops trimming, so it and everything after it are kept.
		if (n == 0 || !isJsSpace(c)) {
			break;
		}
		begin += n;
	}
	size_t end = text.size();
	while (end > begin) {
		char32_t c;
		size_t n = decodeLast(text, end, c);
		if (n == 0 || !isJsSpace(c)) {
			break;
		}
		end -= n;
	}
	return text.substr(begin, end - begin);
}

std::string asciiLower(std::string_view text) {
	std::string out(text);
	for (char &c : out) {
		if (c >= 'A' && c <= 'Z') {
			c = static_cast<char>(c - 'A' + 'a');
		}
	}
	return out;
}

std::string trimmed(std::string_view text, std::string_view blanks) {
	// Empty or all-blank text gives the empty string; otherwise find_last_not_of surely finds a
	// character at or after `begin`.
	size_t begin = text.find_first_not_of(blanks);
	if (begin == std::string_view::npos) {
		return {};
	}
	size_t end = text.find_last_not_of(blanks);
	return std::string(text.substr(begin, end - begin + 1));
}

std::string trimmedFieldValue(std::string_view text) {
	size_t begin = text.find_first_not_of(" \t");
	if (begin == std::string_view::npos) {
		return {};
	}
	size_t end = text.find_last_not_of(" \t\r\n");
	// For " \r\n" the value would start at the CR, but no character outside the line blanks
	// remains, so the result is empty.
	return end == std::string_view::npos || end < begin ? std::string() : std::string(text.substr(begin, end - begin + 1));
}

bool isBlank(std::string_view text, std::string_view blanks) {
	return text.find_first_not_of(blanks) == std::string_view::npos;
}

// Only A to Z are folded, so bytes of 0x80 and above, including every byte of a multi-byte
// character, must match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
	if (a.size() != b.size()) {
		return false;
	}
	for (size_t i = 0; i < a.size(); ++i) {
		char x = a[i], y = b[i];
		if (x >= 'A' && x <= 'Z') {
			x = static_cast<char>(x - 'A' + 'a');
		}
		if (y >= 'A' && y <= 'Z') {
			y = static_cast<char>(y - 'A' + 'a');
		}
		if (x != y) {
			return false;
		}
	}
	return true;
}

std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text) {
	std::vector<char32_t> out;
	// One slot per byte is enough, since each code point takes at least one byte.
	out.reserve(text.size());
	for (size_t at = 0; at < text.size();) {
		char32_t c;
		size_t n = decodeOne(text, at, c);
		if (n == 0) {
			return std::nullopt;
		}
		out.push_back(c);
		at += n;
	}
	return out;
}

std::u16string utf8ToUtf16Lossy(std::string_view text) {
	std::u16string out;
	out.reserve(text.size());
	for (size_t at = 0; at < text.size();) {
		char32_t c;
		size_t n = decodeOne(text, at, c);
		if (n == 0) {
			// One bad byte becomes one U+FFFD and decoding resumes at the next byte: a three-byte
			// sequence truncated to E2 82 yields two replacement characters.
			c = 0xFFFD;
			n = 1;
		}
		// Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
		// giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
		if (c >= 0x10000) {
			c -= 0x10000;
			out += static_cast<char16_t>(0xD800 + (c >> 10));
			out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
		} else {
			out += static_cast<char16_t>(c);
		}
		at += n;
	}
	return out;
}

// The byte count follows the value's range: U+00E9 is below 0x800, so it becomes C3 A9.
void appendUtf8(std::string &out, char32_t c) {
	if (c < 0x80) {
		out += static_cast<char>(c);
	} else if (c < 0x800) {
		out += static_cast<char>(0xC0 | (c >> 6));
		out += static_cast<char>(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		out += static_cast<char>(0xE0 | (c >> 12));
		out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (c & 0x3F));
	} else {
		out += static_cast<char>(0xF0 | (c >> 18));
		out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
		out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (c & 0x3F));
	}
}

int hexDigitValue(char c) {
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	if (c >= 'A' && c <= 'F') {
		return c - 'A' + 10;
	}
	return -1;
}

} // namespace zephra::base
