/*
 * Tests the HTTP body helpers. isTextual decides whether a body is text from its Content-Type, or
 * else from UTF-8 validity, and encodeBody labels a body utf8 or base64. decodeUtf8Lossy turns
 * bytes into text with replacement characters. Utf8StreamValidator checks validity across pieces
 * fed one after another and must agree with isValidUtf8 on the whole buffer.
 */
#include "http/body_encoding.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zephra::http {
namespace {

// The UTF-8 bytes of the replacement character U+FFFD.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(IsTextual, ContentTypeMarkersIgnoreCaseAndOtherwiseTheBytesDecide) {
	struct Case {
		std::string content_type;
		std::string bytes;
		bool textual;
	};
	// A marked Content-Type makes a body textual even for a byte that is never valid UTF-8. An
	// empty, octet-stream or image type leaves the choice to the bytes, and empty bytes count as
	// text.
	const Case cases[] = {
	    {"Application/JSON", "\xFF", true},
	    {"application/problem+xml", "\xFF", true},
	    {"TEXT/plain; charset=latin1", "\xFF", true},
	    {"application/x-www-form-urlencoded", "\xFF", true},
	    {"image/svg+xml", "\xFF", true},
	    {"application/javascript", "\xFF", true},
	    {"application/octet-stream", "plain bytes", true},
	    {"image/png", "\x89PNG", false},
	    {"", "", true},
	    {"", "h\xC3\xA9llo", true},
	    {"", "h\xC3llo", false},
	    {"", "\xED\xA0\x80", false},     // a surrogate is not UTF-8
	    {"", "\xC0\xAF", false},         // overlong form
	    {"", "\xF4\x90\x80\x80", false}, // past U+10FFFF
	    {"", "\xF0\x9F\x98\x80", true},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(isTextual(c.content_type, c.bytes), c.textual) << c.content_type << " / " << c.bytes;
	}
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedPieceWithOneReplacementCharacter) {
	struct Case {
		std::string bytes;
		std::string text;
	};
	const Case cases[] = {
	    {"abc", "abc"},
	    {"a\xFF"
	     "b",
	     "a" + FFFD + "b"},
	    {"\xE2\x82", FFFD},                      // cut short at the end: one replacement
	    {"\xE2\x82z", FFFD + "z"},               // cut short in the middle
	    {"\xF0\x80\x80", FFFD + FFFD + FFFD},    // F0 80 is never valid: three single pieces
	    {"\xED\xA0\x80", FFFD + FFFD + FFFD},    // surrogate
	    {"\xC3\xA9\xFF\xC3\xA9", "\xC3\xA9" + FFFD + "\xC3\xA9"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.text);
	}
}

TEST(DecodeUtf8Lossy, StopsAfterTheRequestedNumberOfCharacters) {
	// The four characters are two letters, the two-byte character and one replacement for the bad
	// byte, so cd is never reached.
	EXPECT_EQ(decodeUtf8Lossy("ab\xC3\xA9\xFF"
	                          "cd",
	                          4),
	          "ab\xC3\xA9" + FFFD);
	EXPECT_EQ(decodeUtf8Lossy(std::string(10, 'x'), 3), "xxx");
}

TEST(EncodeBody, TextStaysTextAndBinaryBecomesPaddedBase64) {
	EXPECT_EQ(encodeBody("h\xC3\xA9", "").encoding, "utf8");
	auto binary = encodeBody(std::string("\xFF\x00\x01", 3), "image/png");
	EXPECT_EQ(binary.encoding, "base64");
	// The three bytes make 24 bits, split into 6-bit groups 63, 48, 0 and 1, which encode as /, w,
	// A and B. Two input bytes leave one = of padding and one byte leaves two.
	EXPECT_EQ(binary.body, "/wAB");
	EXPECT_EQ(base64Encode("ab"), "YWI=");
	EXPECT_EQ(base64Encode("a"), "YQ==");
	EXPECT_EQ(base64Encode(""), "");
}

TEST(Base64Encode, LongInputsMatchAcrossInternalSlices) {
	// Slices are 3 MiB; a length just past one checks that the pieces join seamlessly.
	std::string bytes(3 * 1024 * 1024 + 2, '\0');
	for (size_t i = 0; i < bytes.size(); i++) {
		bytes[i] = static_cast<char>(i * 7);
	}
	std::string whole = base64Encode(bytes);
	// A length of 3·1048576+2 gives 1048577 groups of four, or 4194308 characters. Since 3145728
	// is a multiple of three, the last four characters encode only the final two bytes, and the
	// first 300 bytes map to the first 400 characters.
	ASSERT_EQ(whole.size(), (bytes.size() + 2) / 3 * 4);
	EXPECT_EQ(whole.substr(whole.size() - 4), base64Encode(bytes.substr(bytes.size() - 2)));
	EXPECT_EQ(whole.substr(0, 400), base64Encode(bytes.substr(0, 300)));
}

TEST(Utf8StreamValidator, AgreesWithTheWholeBufferCheckWhereverThePiecesAreCut) {
	const std::string samples[] = {
	    "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
	    "a\xC3\xA9\xE2\x82\xFF\xF0\x9F\x98\x80z",
	    "abc\xF0\x9F\x98",   // ends inside a sequence
	    "\xE0\x80\x80",      // overlong, cut anywhere
	    "\xED\x9F\xBF\xED\xA0\x80",
	};
	for (const auto &sample : samples) {
		for (size_t cut1 = 0; cut1 <= sample.size(); cut1++) {
			for (size_t cut2 = cut1; cut2 <= sample.size(); cut2++) {
				Utf8StreamValidator v;
				// Cutting at every pair of positions, empty pieces included, splits sequences
				// across two or three feeds, so the validator must hold unfinished bytes between
				// calls.
				v.feed(std::string_view(sample).substr(0, cut1));
				v.feed(std::string_view(sample).substr(cut1, cut2 - cut1));
				v.feed(std::string_view(sample).substr(cut2));
				EXPECT_EQ(v.validAtEnd(), isValidUtf8(sample)) << "cuts " << cut1 << "," << cut2;
			}
		}
	}
}

} // namespace
} // namespace zephra::http
