/*
 * Tests that parseUpdateManifest returns a variant holding either an UpdateManifest or an error
 * string. A full document must fill every field, including the semver parsed from `version`.
 * Optional `notes` and `pub_date` may be missing or null. Each malformed input must produce one
 * exact message, so changing a message in the parser breaks these cases.
 */
#include "host/update/update_manifest.hpp"

#include <gtest/gtest.h>

namespace zephra::update {
namespace {

TEST(UpdateManifest, ReadsEveryField) {
	auto parsed = parseUpdateManifest(R"({
		"version": "1.2.0", "notes": "Faster sends", "pub_date": "2024-05-01T10:00:00.5Z",
		"platforms": {
			"linux-x86_64": {"url": "https://example.invalid/a.tar.gz", "signature": "c2ln"},
			"linux-aarch64": {"url": "https://example.invalid/b.tar.gz", "signature": "c2lnMg=="}
		}})");
	// If the variant holds the error string instead, it is streamed into the failure output so the
	// parser's reason shows.
	ASSERT_TRUE(std::holds_alternative<UpdateManifest>(parsed)) << std::get<std::string>(parsed);
	const auto &m = std::get<UpdateManifest>(parsed);
	EXPECT_EQ(m.version, "1.2.0");
	// The version string is also parsed into `semver`, so "1.2.0" gives minor 2.
	EXPECT_EQ(m.semver.minor, 2u);
	EXPECT_EQ(m.notes, "Faster sends");
	EXPECT_EQ(m.pub_date, "2024-05-01T10:00:00.5Z");
	// Asserted first because `at()` would throw on a missing key and hide the real failure.
	ASSERT_EQ(m.platforms.count("linux-aarch64"), 1u);
	EXPECT_EQ(m.platforms.at("linux-aarch64").url, "https://example.invalid/b.tar.gz");
	EXPECT_EQ(m.platforms.at("linux-x86_64").signature, "c2ln");
}

TEST(UpdateManifest, OptionalFieldsMayBeAbsentOrNull) {
	// Absent and null optional fields must both give an empty `notes` and a `pub_date` that tests
	// false.
	for (const char *doc : {R"({"version": "1.0.0", "platforms": {}})",
	                        R"({"version": "1.0.0", "notes": null, "pub_date": null, "platforms": {}})"}) {
		auto parsed = parseUpdateManifest(doc);
		ASSERT_TRUE(std::holds_alternative<UpdateManifest>(parsed)) << doc;
		EXPECT_EQ(std::get<UpdateManifest>(parsed).notes, "");
		EXPECT_FALSE(std::get<UpdateManifest>(parsed).pub_date);
	}
}

// Messages are compared whole. Empty and truncated input share one message, and a platform that is
// a string shares the message for a missing `signature`.
TEST(UpdateManifest, ExplainsWhatIsWrong) {
	struct Case {
		const char *document;
		const char *error;
	} cases[] = {
	    {"", "the document is not JSON"},
	    {"{\"version\": ", "the document is not JSON"},
	    {"[1, 2]", "the document is not a JSON object"},
	    {R"({"platforms": {}})", "`version` is missing or not a string"},
	    {R"({"version": 1, "platforms": {}})", "`version` is missing or not a string"},
	    {R"({"version": "v1.0.0", "platforms": {}})", "`version` \"v1.0.0\" is not a semantic version"},
	    {R"({"version": "1.0.0", "notes": 5, "platforms": {}})", "`notes` is not a string"},
	    {R"({"version": "1.0.0", "pub_date": "yesterday", "platforms": {}})", "`pub_date` is not an RFC 3339 time"},
	    {R"({"version": "1.0.0"})", "`platforms` is missing or not an object"},
	    {R"({"version": "1.0.0", "platforms": []})", "`platforms` is missing or not an object"},
	    {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "u"}}})",
	     "`platforms.linux-x86_64` needs the strings `url` and `signature`"},
	    {R"({"version": "1.0.0", "platforms": {"linux-x86_64": "u"}})",
	     "`platforms.linux-x86_64` needs the strings `url` and `signature`"},
	};
	for (const auto &c : cases) {
		auto parsed = parseUpdateManifest(c.document);
		// ASSERT ends the loop at the first document that parses successfully, naming it.
		ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.document;
		EXPECT_EQ(std::get<std::string>(parsed), c.error) << c.document;
	}
}

} // namespace
} // namespace zephra::update
