#include "base/text.hpp"
#include "base/url_text.hpp"

#include <gtest/gtest.h>

namespace zephra::base {
namespace {

TEST(TextHelpers, AsciiLowerLeavesOtherBytesAlone) {
	EXPECT_EQ(asciiLower("Content-TYPE: X"), "content-type: x");
	// UTF-8 bytes never change: an upper-case É stays as written.
	EXPECT_EQ(asciiLower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
	EXPECT_TRUE(equalsIgnoringAsciiCase("Set-Cookie", "set-COOKIE"));
	EXPECT_FALSE(equalsIgnoringAsciiCase("cookie", "cookies"));
	EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));
}

// The trimming rules side by side: the same inputs, one column per rule, so a change to one
// rule shows up as the cell that moved.
TEST(TextHelpers, TrimRulesSideBySide) {
	struct Case {
		std::string text;
		std::string line;  // LINE_BLANKS
		std::string space; // ASCII_SPACE
		std::string field; // trimmedFieldValue
	};
	const Case cases[] = {
	    {"  a b  ", "a b", "a b", "a b"},
	    {"\t\r\na\r\n", "a", "a", "\r\na"},
	    {"\fa\v", "\fa\v", "a", "\fa\v"},
	    {" \r\n ", "", "", ""},
	    {"\r x", "x", "x", "\r x"},
	    {"", "", "", ""},
	    {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(trimmed(c.text), c.line) << c.text;
		EXPECT_EQ(trimmed(c.text, ASCII_SPACE), c.space) << c.text;
		EXPECT_EQ(trimmedFieldValue(c.text), c.field) << c.text;
	}
}

TEST(TextHelpers, BlankRulesSideBySide) {
	struct Case {
		std::string text;
		bool line, space;
	};
	const Case cases[] = {
	    {"", true, true},      {" \t\r\n", true, true}, {"\f", false, true},
	    {" x ", false, false}, {"\v \n", false, true},  {"\xC2\xA0", false, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(isBlank(c.text), c.line) << c.text;
		EXPECT_EQ(isBlank(c.text, ASCII_SPACE), c.space) << c.text;
	}
}

// Each rule belongs to a place: tokens and names sent to the backend (unreserved), query rows the
// editor writes back (component), form bodies (form). The same inputs through all three.
TEST(PercentEncoding, RulesSideBySide) {
	struct Case {
		std::string text;
		std::string unreserved, component, form;
	};
	const Case cases[] = {
	    {"AZaz09", "AZaz09", "AZaz09", "AZaz09"},
	    {"a b", "a%20b", "a+b", "a+b"},
	    {"-._~", "-._~", "-._~", "-._%7E"},
	    {"!'()*", "%21%27%28%29%2A", "!'()*", "%21%27%28%29*"},
	    {"=&+?/#%", "%3D%26%2B%3F%2F%23%25", "%3D%26%2B%3F%2F%23%25", "%3D%26%2B%3F%2F%23%25"},
	    {"\xC3\xA9", "%C3%A9", "%C3%A9", "%C3%A9"},
	    {std::string("a\0b", 3), "a%00b", "a%00b", "a%00b"},
	    {"", "", "", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(percentEncode(c.text, URI_UNRESERVED), c.unreserved) << c.text;
		EXPECT_EQ(percentEncode(c.text, QUERY_COMPONENT), c.component) << c.text;
		EXPECT_EQ(percentEncode(c.text, FORM_URLENCODED), c.form) << c.text;
	}
}

TEST(PercentEncoding, DecodeStrictAndLenient) {
	struct Case {
		std::string wire;
		bool plus_as_space;
		std::optional<std::string> strict;
		std::string lenient;
	};
	const Case cases[] = {
	    {"a+b%20c", true, "a b c", "a b c"},
	    {"a+b", false, "a+b", "a+b"},
	    {"%41%6a", true, "Aj", "Aj"},
	    {"%E2%82%AC", true, "\xE2\x82\xAC", "\xE2\x82\xAC"},
	    // Bytes that are not UTF-8 still decode; checking them is the caller's rule.
	    {"%FF", true, "\xFF", "\xFF"},
	    {"100%", true, std::nullopt, "100%"},
	    {"%4", true, std::nullopt, "%4"},
	    {"%zz+1", true, std::nullopt, "%zz 1"},
	    {"%%41", true, std::nullopt, "%A"},
	    {"", true, "", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(percentDecode(c.wire, c.plus_as_space), c.strict) << c.wire;
		EXPECT_EQ(percentDecodeLenient(c.wire, c.plus_as_space), c.lenient) << c.wire;
	}
}

TEST(UrlPieces, FragmentFirstThenQuery) {
	struct Case {
		const char *url, *base, *query, *fragment;
		bool has_query;
	};
	const Case cases[] = {
	    {"https://h/p?a=1&b=2#frag", "https://h/p", "a=1&b=2", "#frag", true},
	    {"https://h/p#frag?not=query", "https://h/p", "", "#frag?not=query", false},
	    {"https://h/p?", "https://h/p", "", "", true},
	    {"https://h/p?a?b", "https://h/p", "a?b", "", true},
	    {"?x", "", "x", "", true},
	    {"#", "", "", "#", false},
	    {"", "", "", "", false},
	};
	for (const auto &c : cases) {
		auto pieces = splitUrl(c.url);
		EXPECT_EQ(pieces.base, c.base) << c.url;
		EXPECT_EQ(pieces.query, c.query) << c.url;
		EXPECT_EQ(pieces.fragment, c.fragment) << c.url;
		EXPECT_EQ(pieces.has_query, c.has_query) << c.url;
	}
}

} // namespace
} // namespace zephra::base
