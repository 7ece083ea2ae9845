/*
 * Table-driven tests for the query-string helpers: splitting a URL, encoding and decoding
 * components, and building, rebuilding and parsing query rows. They include how rows parsed from a
 * URL reuse the ids and enabled flags of previous rows.
 */
#include "pipeline/query_string.hpp"

#include "pipeline_fixtures.hpp"

#include <gtest/gtest.h>

namespace zephra::pipeline {
namespace {

using testing::kv;

// The fragment is cut off first, at the first `#`, so a `?` after it stays in the fragment. The
// query is everything after the first `?`, so "a?b" keeps its second `?`. The fragment keeps its
// `#`; the query drops its `?`.
TEST(SplitUrl, FragmentFirstThenQuery) {
	struct Case {
		const char *url, *base, *query, *fragment;
	};
	const Case cases[] = {
	    {"https://h/p?a=1&b=2#frag", "https://h/p", "a=1&b=2", "#frag"},
	    {"https://h/p#frag?not=query", "https://h/p", "", "#frag?not=query"},
	    {"https://h/p?", "https://h/p", "", ""},
	    {"https://h/p?a?b", "https://h/p", "a?b", ""},
	    {"?x", "", "x", ""},
	    {"#", "", "", "#"},
	    {"", "", "", ""},
	};
	for (const auto &c : cases) {
		auto parts = splitUrl(c.url);
		EXPECT_EQ(parts.base, c.base) << c.url;
		EXPECT_EQ(parts.query, c.query) << c.url;
		EXPECT_EQ(parts.fragment, c.fragment) << c.url;
	}
}

// Encoding turns a space into `+` and keeps the listed unreserved characters. Other bytes become
// uppercase %XX over their UTF-8 form, so é becomes %C3%A9.
TEST(QueryComponent, EncodeAndDecode) {
	const std::pair<const char *, const char *> encoded[] = {
	    {"a b&c", "a+b%26c"},
	    {"AZaz09-_.~!'()*", "AZaz09-_.~!'()*"},
	    {"=+?/#%", "%3D%2B%3F%2F%23%25"},
	    {"é€", "%C3%A9%E2%82%AC"},
	    {"", ""},
	};
	for (const auto &[plain, wire] : encoded) {
		EXPECT_EQ(encodeQueryComponent(plain), wire) << plain;
		EXPECT_EQ(decodeQueryComponent(wire), plain) << wire;
	}
	const std::pair<const char *, const char *> decoded[] = {
	    {"a+b", "a b"},
	    {"%41%42", "AB"},
	    {"%e2%82%ac", "€"},
	    // Malformed escapes keep the whole text as typed, `+` included.
	    {"%zz", "%zz"},
	    {"a+%zz", "a+%zz"},
	    {"100%", "100%"},
	    {"%4", "%4"},
	    // Escapes that do not form UTF-8 are malformed too.
	    {"%FF", "%FF"},
	    {"%C3", "%C3"},
	    {"%ED%A0%80", "%ED%A0%80"},
	    {"raw é stays", "raw é stays"},
	};
	for (const auto &[wire, plain] : decoded) {
		EXPECT_EQ(decodeQueryComponent(wire), plain) << wire;
	}
}

// Disabled rows and rows with an empty key are left out. An empty value still gives "e=". A key of
// a single space is kept and encoded as `+`.
TEST(QueryRows, BuildSkipsDisabledAndEmptyKeys) {
	std::vector<data::KeyValueRow> rows = {kv("a", "1"), kv("off", "x", false), kv("", "orphan"), kv("e", ""),
	                                       kv("q", "a b&c"), kv(" ", "space key")};
	EXPECT_EQ(buildQuery(rows), "a=1&e=&q=a+b%26c&+=space+key");
	EXPECT_EQ(buildQuery({}), "");
}

TEST(QueryRows, RebuildReplacesTheQueryAndKeepsTheFragment) {
	struct Case {
		const char *url;
		std::vector<data::KeyValueRow> rows;
		const char *expected;
	};
	const Case cases[] = {
	    {"https://h/p?old=1#frag", {kv("a", "1")}, "https://h/p?a=1#frag"},
	    {"https://h/p?old=1#frag", {kv("a", "1", false)}, "https://h/p#frag"},
	    {"https://h/p", {}, "https://h/p"},
	    {"{{base}}/x?y", {kv("k", "{{v}}")}, "{{base}}/x?k=%7B%7Bv%7D%7D"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(rebuildUrlWithRows(c.url, c.rows), c.expected) << c.url;
	}
}

TEST(QueryRows, ParseReusesPreviousRowsAndKeepsDisabledOnes) {
	std::vector<data::KeyValueRow> previous = {kv("a", "1", true, "id-a"), kv("c", "3", false, "id-c")};
	auto rows = parseQueryRows("https://h/p?a=1&b=2#frag", previous);
	ASSERT_EQ(rows.size(), 3u);
	EXPECT_EQ(rows[0].id, "id-a");
	EXPECT_EQ(rows[0].key, "a");
	EXPECT_TRUE(rows[0].enabled);
	EXPECT_EQ(rows[1].key, "b");
	EXPECT_EQ(rows[1].value, "2");
	EXPECT_TRUE(rows[1].enabled);
	// b had no previous row, so it gets a freshly generated 36-character id.
	EXPECT_EQ(rows[1].id.size(), 36u);
	EXPECT_EQ(rows[2].id, "id-c");
	EXPECT_FALSE(rows[2].enabled);
	// Round trip: the disabled row stays out of the URL, query and fragment come back.
	EXPECT_EQ(rebuildUrlWithRows("https://h/p?a=1&b=2#frag", rows), "https://h/p?a=1&b=2#frag");
}

TEST(QueryRows, ParseCases) {
	struct Row {
		std::string key, value;
		bool enabled;
	};
	struct Case {
		const char *url;
		std::vector<data::KeyValueRow> previous;
		std::vector<Row> rows;
	};
	const Case cases[] = {
	    {"https://h/p", {}, {}},
	    {"https://h/p?", {kv("a", "1")}, {}},
	    {"https://h/p?a+b=a+b%26c&flag&=v&&x=%zz", {},
	     {{"a b", "a b&c", true}, {"flag", "", true}, {"", "v", true}, {"", "", true}, {"x", "%zz", true}}},
	    // Repeated keys take the previous rows of that key one by one, in order.
	    {"?k=1&k=2&k=3", {kv("k", "a", true, "k1"), kv("k", "b", false, "k2")},
	     {{"k", "1", true}, {"k", "2", false}, {"k", "3", true}}},
	    // Disabled previous rows with an empty key are dropped; enabled unused rows go.
	    {"?a=1", {kv("", "x", false), kv("gone", "1", true), kv("kept", "2", false)},
	     {{"a", "1", true}, {"kept", "2", false}}},
	    {"?a=b=c#f", {}, {{"a", "b=c", true}}},
	};
	for (const auto &c : cases) {
		auto rows = parseQueryRows(c.url, c.previous);
		ASSERT_EQ(rows.size(), c.rows.size()) << c.url;
		for (size_t i = 0; i < rows.size(); ++i) {
			EXPECT_EQ(rows[i].key, c.rows[i].key) << c.url << " row " << i;
			EXPECT_EQ(rows[i].value, c.rows[i].value) << c.url << " row " << i;
			EXPECT_EQ(rows[i].enabled, c.rows[i].enabled) << c.url << " row " << i;
		}
	}
	auto repeated = parseQueryRows("?k=1&k=2&k=3", {kv("k", "a", true, "k1"), kv("k", "b", false, "k2")});
	EXPECT_EQ(repeated[0].id, "k1");
	EXPECT_EQ(repeated[1].id, "k2");
	EXPECT_NE(repeated[2].id, "k1");
}

} // namespace
} // namespace zephra::pipeline
