#include "http/body_encoding.hpp"

#include "base/text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace zephra::http {

namespace {

// The shape of a UTF-8 sequence as told by its first byte: its length and the range its
// second byte must lie in (the ranges exclude overlong forms, surrogates and values past
// U+10FFFF). A length of 0 marks a byte that never starts a sequence.
struct Lead {
	size_t len;
	unsigned char lo;
	unsigned char hi;
};

Lead leadOf(unsigned char b) {
	if (b < 0x80) {
		return {1, 0, 0};
	}
	if (b >= 0xC2 && b <= 0xDF) {
		return {2, 0x80, 0xBF};
	}
	if (b == 0xE0) {
		return {3, 0xA0, 0xBF};
	}
	if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
		return {3, 0x80, 0xBF};
	}
	if (b == 0xED) {
		return {3, 0x80, 0x9F};
	}
	if (b == 0xF0) {
		return {4, 0x90, 0xBF};
	}
	if (b >= 0xF1 && b <= 0xF3) {
		return {4, 0x80, 0xBF};
	}
	if (b == 0xF4) {
		return {4, 0x80, 0x8F};
	}
	return {0, 0, 0};
}

// How many bytes from `p` follow the sequence that `lead` announces (at least the lead byte
// itself). Equal to lead.len when the sequence is complete; fewer means it is ill-formed, or
// cut short when all `avail` bytes were used.
size_t matchSequence(const unsigned char *p, size_t avail, const Lead &lead) {
	size_t m = 1;
	if (m < lead.len && m < avail && p[1] >= lead.lo && p[1] <= lead.hi) {
		m++;
	} else {
		return m;
	}
	while (m < lead.len && m < avail && (p[m] & 0xC0) == 0x80) {
		m++;
	}
	return m;
}

enum class ScanEnd { Complete, Invalid, Truncated };

// Walks well-formed UTF-8 from the start; `stop` is where it ended (for Truncated, the start
// of the unfinished sequence at the very end).
ScanEnd scanUtf8(const unsigned char *p, size_t n, size_t &stop) {
	size_t i = 0;
	while (i < n) {
		// Most bodies are mostly ASCII: test 64 bytes at a time (the compiler turns the OR of
		// eight words into vector instructions), then eight.
		while (i + 64 <= n) {
			uint64_t words[8];
			std::memcpy(words, p + i, 64);
			uint64_t any = 0;
			for (uint64_t w : words) {
				any |= w;
			}
			if (any & 0x8080808080808080ULL) {
				break;
			}
			i += 64;
		}
		while (i + 8 <= n) {
			uint64_t word;
			std::memcpy(&word, p + i, 8);
			if (word & 0x8080808080808080ULL) {
				break;
			}
			i += 8;
		}
		if (i >= n) {
			break;
		}
		if (p[i] < 0x80) {
			i++;
			continue;
		}
		Lead lead = leadOf(p[i]);
		if (lead.len == 0) {
			stop = i;
			return ScanEnd::Invalid;
		}
		size_t m = matchSequence(p + i, n - i, lead);
		if (m == lead.len) {
			i += m;
			continue;
		}
		stop = i;
		return i + m == n ? ScanEnd::Truncated : ScanEnd::Invalid;
	}
	stop = n;
	return ScanEnd::Complete;
}

const char REPLACEMENT[] = "\xEF\xBF\xBD";

const char *const TEXTUAL_MARKERS[] = {"json", "xml", "html", "text/", "javascript", "urlencoded", "svg"};

} // namespace

bool isValidUtf8(std::string_view bytes) {
	size_t stop = 0;
	return scanUtf8(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), stop) == ScanEnd::Complete;
}

bool contentTypeIsTextual(std::string_view content_type) {
	std::string lower = base::asciiLower(content_type);
	for (const char *marker : TEXTUAL_MARKERS) {
		if (lower.find(marker) != std::string::npos) {
			return true;
		}
	}
	return false;
}

bool isTextual(std::string_view content_type, std::string_view bytes) {
	return contentTypeIsTextual(content_type) || isValidUtf8(bytes);
}

std::string decodeUtf8Lossy(std::string_view bytes, size_t max_chars) {
	const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
	const size_t n = bytes.size();
	std::string out;
	out.reserve(std::min(n, max_chars == SIZE_MAX ? n : max_chars * 4));
	size_t i = 0;
	size_t chars = 0;
	while (i < n && chars < max_chars) {
		if (p[i] < 0x80) {
			size_t j = i;
			while (j < n && p[j] < 0x80 && chars + (j - i) < max_chars) {
				j++;
			}
			out.append(bytes.data() + i, j - i);
			chars += j - i;
			i = j;
			continue;
		}
		Lead lead = leadOf(p[i]);
		size_t m = lead.len == 0 ? 1 : matchSequence(p + i, n - i, lead);
		if (lead.len != 0 && m == lead.len) {
			out.append(bytes.data() + i, m);
		} else {
			out.append(REPLACEMENT);
		}
		i += m;
		chars++;
	}
	return out;
}

std::string base64Encode(std::string_view bytes) {
	// EVP_EncodeBlock takes int lengths: encode in slices whose size is a multiple of 3 so
	// the pieces join without padding in between.
	constexpr size_t SLICE = 3 * 1024 * 1024;
	std::string out;
	out.resize((bytes.size() + 2) / 3 * 4);
	size_t written = 0;
	for (size_t at = 0; at < bytes.size(); at += SLICE) {
		size_t len = std::min(SLICE, bytes.size() - at);
		written += static_cast<size_t>(
		    EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data() + written),
		                    reinterpret_cast<const unsigned char *>(bytes.data() + at), static_cast<int>(len)));
	}
	out.resize(written);
	return out;
}

EncodedBody encodeBody(std::string_view bytes, std::string_view content_type) {
	if (isTextual(content_type, bytes)) {
		return {decodeUtf8Lossy(bytes), "utf8"};
	}
	return {base64Encode(bytes), "base64"};
}

void Utf8StreamValidator::feed(std::string_view piece) {
	if (!valid_) {
		return;
	}
	const auto *p = reinterpret_cast<const unsigned char *>(piece.data());
	size_t n = piece.size();
	if (carry_len_ > 0) {
		// Finish the sequence left open by the previous piece.
		unsigned char joined[4];
		std::memcpy(joined, carry_, carry_len_);
		size_t take = std::min(n, 4 - carry_len_);
		std::memcpy(joined + carry_len_, p, take);
		size_t joined_len = carry_len_ + take;
		Lead lead = leadOf(joined[0]);
		size_t m = matchSequence(joined, joined_len, lead);
		if (m == lead.len) {
			size_t used = lead.len - carry_len_;
			p += used;
			n -= used;
			carry_len_ = 0;
		} else if (m == joined_len) {
			std::memcpy(carry_, joined, joined_len);
			carry_len_ = joined_len;
			return;
		} else {
			valid_ = false;
			return;
		}
	}
	size_t stop = 0;
	switch (scanUtf8(p, n, stop)) {
	case ScanEnd::Complete:
		break;
	case ScanEnd::Invalid:
		valid_ = false;
		break;
	case ScanEnd::Truncated:
		carry_len_ = n - stop;
		std::memcpy(carry_, p + stop, carry_len_);
		break;
	}
}

} // namespace zephra::http
