/*
 * Checks parseSemVer and compareSemVer against the semantic-versioning rules: which strings parse,
 * how they split into parts, and how precedence orders them.
 */
#include "host/update/semver.hpp"

#include <gtest/gtest.h>

namespace zephra::update {
namespace {

TEST(SemVer, ParsesEveryPart) {
	auto v = parseSemVer("1.20.300-rc.1+build.7");
	ASSERT_TRUE(v);
	EXPECT_EQ(v->major, 1u);
	EXPECT_EQ(v->minor, 20u);
	EXPECT_EQ(v->patch, 300u);
	// The pre-release and build parts split on dots into string identifiers.
	EXPECT_EQ(v->prerelease, (std::vector<std::string> {"rc", "1"}));
	EXPECT_EQ(v->build, (std::vector<std::string> {"build", "7"}));
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
	for (const char *text : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.-1", "1.0.0-", "1.0.0+",
	                         "1.0.0-alpha..1", "1.0.0-01", "1.0.0-al_pha", "1.0.0 ", " 1.0.0", "a.b.c",
	                         "99999999999999999999.0.0"}) {
		EXPECT_FALSE(parseSemVer(text)) << text;
	}
	// Build identifiers may have leading zeros; pre-release ones only when not numeric.
	EXPECT_TRUE(parseSemVer("1.0.0+001"));
	EXPECT_TRUE(parseSemVer("1.0.0-0a"));
}

TEST(SemVer, OrdersByPrecedence) {
	// Each is lower than the next (the chain from the semantic-versioning rules, plus numbers).
	const char *chain[] = {"0.9.9",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
	                       "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",            "1.0.1",
	                       "1.0.10",       "1.2.0",         "1.10.0",      "2.0.0"};
	// Each neighbouring pair is compared both ways, so a comparison that gives the same sign in
	// both directions fails.
	for (size_t i = 0; i + 1 < std::size(chain); ++i) {
		auto a = parseSemVer(chain[i]);
		auto b = parseSemVer(chain[i + 1]);
		ASSERT_TRUE(a && b) << chain[i];
		EXPECT_LT(compareSemVer(*a, *b), 0) << chain[i] << " < " << chain[i + 1];
		EXPECT_GT(compareSemVer(*b, *a), 0) << chain[i + 1] << " > " << chain[i];
	}
}

TEST(SemVer, BuildMetadataDoesNotCount) {
	struct Case {
		const char *a;
		const char *b;
	} cases[] = {{"1.0.0+a", "1.0.0+b"}, {"1.0.0", "1.0.0+build.5"}, {"1.0.0-rc.1+x", "1.0.0-rc.1"}};
	for (const auto &c : cases) {
		// Build metadata is ignored even where only one side has it.
		EXPECT_EQ(compareSemVer(*parseSemVer(c.a), *parseSemVer(c.b)), 0) << c.a << " vs " << c.b;
	}
}

TEST(SemVer, NumericPreReleaseIdentifiersBeyond64BitsCompareByValue) {
	// These pre-release identifiers are too large for 64 bits but still compare as numbers: 20
	// digits is less than 21. Compared as text, "9..." would sort after "1...".
	auto a = parseSemVer("1.0.0-99999999999999999999");
	auto b = parseSemVer("1.0.0-100000000000000000000");
	ASSERT_TRUE(a && b);
	EXPECT_LT(compareSemVer(*a, *b), 0);
}

} // namespace
} // namespace zephra::update
