/*
 * Tests parseEnvPaste on single lines and on multi-line text, the notice texts built from counts,
 * and applyPastedVariables in merge and replace modes. Each parsed line either becomes one entry
 * or one skipped record with a reason and a 1-based line number. Entry holds expected values and
 * compares itself with the parser's PastedVariable.
 */
#include "pipeline/env_paste.hpp"

#include "pipeline_fixtures.hpp"

#include <gtest/gtest.h>

namespace zephra::pipeline {
namespace {

using testing::var;

// Only Entry == PastedVariable is defined, so the tests always put the expected Entry on the left.
struct Entry {
	std::string key;
	std::string value;
	bool secret;
	// Compares key, value and the secret flag, which the parser infers.
	bool operator==(const PastedVariable &v) const {
		return key == v.key && value == v.value && secret == v.secret;
	}
};

TEST(EnvPaste, OneLineCases) {
	struct Case {
		const char *line;
		std::optional<Entry> entry;
		const char *skip_reason; // when no entry
	};
	// Secret is inferred from the key (API_KEY, password) or from a value of "Bearer" in any case
	// followed by whitespace; "Bearerabc" stays plain. Quotes are stripped only as a matching
	// pair, and braces around a key are dropped. In "=x:y" a leading '=' does not count as a
	// separator, so the ':' splits and the key is "=x". A key that is empty after stripping gets
	// its own reason, separate from a missing separator.
	const Case cases[] = {
	    {"export API_KEY=\"abc\"", Entry {"API_KEY", "abc", true}, nullptr},
	    {"EXPORT\tname=value", Entry {"name", "value", false}, nullptr},
	    {"exportFOO=1", Entry {"exportFOO", "1", false}, nullptr},
	    {"HOST: example.test", Entry {"HOST", "example.test", false}, nullptr},
	    // `=` wins when it comes before any `:`; otherwise the `:` splits.
	    {"URL=http://h:80/x", Entry {"URL", "http://h:80/x", false}, nullptr},
	    {"a:b=c", Entry {"a", "b=c", false}, nullptr},
	    {"=x:y", Entry {"=x", "y", false}, nullptr},
	    {"  'quoted'  =  'v'  ", Entry {"quoted", "v", false}, nullptr},
	    {"\"half=x", Entry {"half", "x", false}, nullptr},
	    {"{{name}}=v", Entry {"name", "v", false}, nullptr},
	    {"k=\"mismatched'", Entry {"k", "\"mismatched'", false}, nullptr},
	    {"k=\"\"", Entry {"k", "", false}, nullptr},
	    {"k='", Entry {"k", "'", false}, nullptr},
	    {"header=Bearer abc", Entry {"header", "Bearer abc", true}, nullptr},
	    {"header=bearer\tabc", Entry {"header", "bearer\tabc", true}, nullptr},
	    {"header=Bearerabc", Entry {"header", "Bearerabc", false}, nullptr},
	    {"password=", Entry {"password", "", true}, nullptr},
	    {"=x", std::nullopt, "Expected KEY=value or KEY: value"},
	    {":x", std::nullopt, "Expected KEY=value or KEY: value"},
	    {"just words", std::nullopt, "Expected KEY=value or KEY: value"},
	    {"\"\"=x", std::nullopt, "Missing variable name"},
	    {"{}=x", std::nullopt, "Missing variable name"},
	};
	// A case has either an expected entry or a skip reason, and the branch checks that the other
	// list stays empty.
	for (const auto &c : cases) {
		auto parsed = parseEnvPaste(c.line);
		if (c.entry) {
			ASSERT_EQ(parsed.entries.size(), 1u) << c.line;
			EXPECT_TRUE(*c.entry == parsed.entries[0]) << c.line << " → " << parsed.entries[0].key << " / "
			                                            << parsed.entries[0].value;
			EXPECT_TRUE(parsed.skipped.empty()) << c.line;
		} else {
			EXPECT_TRUE(parsed.entries.empty()) << c.line;
			ASSERT_EQ(parsed.skipped.size(), 1u) << c.line;
			EXPECT_EQ(parsed.skipped[0].reason, c.skip_reason) << c.line;
			// Line numbers start at 1.
			EXPECT_EQ(parsed.skipped[0].line, 1) << c.line;
		}
	}
}

TEST(EnvPaste, ManyLinesCommentsRepeatsAndLineNumbers) {
	// Covers CRLF and LF endings; "#" and "//" comment lines and blank or whitespace-only lines
	// are dropped without a skipped record, yet still count toward the line numbers.
	auto parsed = parseEnvPaste("# comment\r\n"
	                            "HOST=one\r\n"
	                            "\r\n"
	                            "// also a comment\n"
	                            "nonsense\n"
	                            "host=two\n"
	                            "   \n"
	                            "TOKEN=t\n"
	                            "=bad");
	ASSERT_EQ(parsed.entries.size(), 2u);
	// A repeated key (ignoring case) overwrites the earlier value only: spelling and place stay.
	EXPECT_TRUE((Entry {"HOST", "two", false}) == parsed.entries[0]);
	EXPECT_TRUE((Entry {"TOKEN", "t", true}) == parsed.entries[1]);
	ASSERT_EQ(parsed.skipped.size(), 2u);
	EXPECT_EQ(parsed.skipped[0].line, 5);
	EXPECT_EQ(parsed.skipped[1].line, 9);
}

// The noun follows the count, and a count of 0 takes the plural.
TEST(EnvPaste, Messages) {
	EXPECT_EQ(skippedLinesMessage(0), "Skipped 0 lines that weren’t KEY=value.");
	EXPECT_EQ(skippedLinesMessage(1), "Skipped 1 line that weren’t KEY=value.");
	EXPECT_EQ(skippedLinesMessage(3), "Skipped 3 lines that weren’t KEY=value.");
	EXPECT_EQ(pasteUpdatedMessage("Dev", 1), "Updated “Dev” with 1 variable");
	EXPECT_EQ(pasteUpdatedMessage("Dev", 2), "Updated “Dev” with 2 variables");
	EXPECT_EQ(pasteAddedMessage("New environment", 1), "Added 1 variable to “New environment”");
	EXPECT_EQ(pasteAddedMessage("X", 0), "Added 0 variables to “X”");
}

// Existing rows are five (one blank, two keys differing only in case); entries are four (one
// empty). Merge gives 4 rows: the blank row and the empty entry drop out, keep/KEEP collapse, and
// "added" is appended.
TEST(EnvPaste, MergeKeepsIdsAndSecretsReplaceStartsOver) {
	std::vector<data::VariableRow> existing = {
	    var("Host", "old", false, false, "id-host"),
	    var("", "", true, false, "id-blank"),
	    var("apiKey", "k", true, true, "id-api"),
	    var("keep", "me", true, false, "id-keep"),
	    var("KEEP", "later", true, false, "id-keep2"),
	};
	std::vector<PastedVariable> entries = {{"HOST", "new", false}, {"apikey", "k2", false}, {"added", "a", false},
	                                       {"", "", false}};

	auto merged = applyPastedVariables(existing, entries, PasteMode::Merge);
	ASSERT_EQ(merged.size(), 4u);
	// The pasted spelling and value, the existing id, enabled again.
	EXPECT_EQ(merged[0].id, "id-host");
	EXPECT_EQ(merged[0].key, "HOST");
	EXPECT_EQ(merged[0].value, "new");
	EXPECT_TRUE(merged[0].enabled);
	// Secret stays secret even when the pasted entry does not look secret.
	EXPECT_EQ(merged[1].id, "id-api");
	EXPECT_TRUE(merged[1].secret);
	// Existing rows with the same key (ignoring case) collapse into one at the first place,
	// holding the later row.
	EXPECT_EQ(merged[2].id, "id-keep2");
	EXPECT_EQ(merged[2].value, "later");
	EXPECT_EQ(merged[3].key, "added");
	// A pasted key with no existing match gets a fresh 36-character id.
	EXPECT_EQ(merged[3].id.size(), 36u);

	auto replaced = applyPastedVariables(existing, entries, PasteMode::Replace);
	// Replace ignores existing rows, so every row gets a new id and the secret flag comes from the
	// pasted entry.
	ASSERT_EQ(replaced.size(), 3u); // the empty entry is dropped
	EXPECT_EQ(replaced[0].key, "HOST");
	EXPECT_NE(replaced[0].id, "id-host");
	EXPECT_FALSE(replaced[1].secret);
}

} // namespace
} // namespace zephra::pipeline
