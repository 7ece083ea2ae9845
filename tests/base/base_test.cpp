#include "base/bounded_json.hpp"
#include "base/message_text.hpp"

#include <gtest/gtest.h>

namespace zephra::base {
namespace {

std::string nested(int depth, char open, char close) {
	return std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close);
}

TEST(BoundedJson, NestingIsLimitedAtParseTime) {
	struct Case {
		const char *name;
		std::string text;
		std::string error; // empty: accepted
	};
	const Case cases[] = {
	    {"at the limit", nested(MAX_JSON_DEPTH, '[', ']'), ""},
	    {"one past it", nested(MAX_JSON_DEPTH + 1, '[', ']'), "JSON is nested more than 256 levels deep"},
	    {"objects count too", "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}",
	     "JSON is nested more than 256 levels deep"},
	    // Deep enough to overflow the stack when copied, had it been accepted.
	    {"a crash's worth", nested(200000, '[', ']'), "JSON is nested more than 256 levels deep"},
	    {"deep inside a string is text", "\"" + nested(1000, '[', ']') + "\"", ""},
	    {"broken", "{\"a\": ",
	     "parse error at line 1, column 7: syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
	     "literal"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		auto parsed = parseBoundedJson(c.text);
		EXPECT_EQ(parsed.error, c.error);
		EXPECT_EQ(parsed.value.has_value(), c.error.empty());
	}
}

TEST(BoundedJson, ErrorsRepeatOnlyAPieceOfTheInput) {
	// The parser quotes the token it stopped at; a megabyte token must not come back whole.
	std::string huge = "[\"" + std::string(1 << 20, 'x');
	auto parsed = parseBoundedJson(huge);
	ASSERT_FALSE(parsed.value);
	EXPECT_LE(parsed.error.size(), 2 * MAX_ECHOED_BYTES + 3);
	EXPECT_EQ(parsed.error.rfind("parse error at line 1, column 1048579: syntax error while parsing value", 0), 0u)
	    << parsed.error;
}

TEST(MessageText, LongValuesAreCutAtACharacter) {
	struct Case {
		std::string text;
		size_t max;
		std::string expected;
	};
	const Case cases[] = {
	    {"short", 10, "short"},
	    {"exactly ten", 11, "exactly ten"},
	    {"abcdefghij", 4, "abcd\xE2\x80\xA6"},
	    // "é" is two bytes: a cut inside it moves back before it.
	    {"ab\xC3\xA9z", 3, "ab\xE2\x80\xA6"},
	    {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 5, "\xF0\x9F\x98\x80\xE2\x80\xA6"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(clipForMessage(c.text, c.max), c.expected) << c.text;
	}
	EXPECT_EQ(clipForMessage(std::string(10 << 20, 'y')).size(), MAX_ECHOED_BYTES + 3);
}

} // namespace
} // namespace zephra::base
