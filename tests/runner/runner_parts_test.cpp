// The runner's own pieces: iteration data, the plan's order and filters, the command line,
// how parallel script changes meet, and what the JUnit writer makes of hostile text.
#include "runner/data_file.hpp"
#include "runner/report_files.hpp"
#include "runner/run_executor.hpp"
#include "runner/run_options.hpp"
#include "runner/run_plan.hpp"

#include <gtest/gtest.h>

namespace zephra::runner {
namespace {

using data::Folder;
using data::RequestRecord;
using data::VariableRow;

// Holds one CSV input, the label printed when it fails, and the rows it must produce.
struct CsvCase {
	const char *name;
	std::string text;
	std::vector<DataRow> rows;
};

TEST(DataFile, CsvReadsQuotedFieldsLineEndsAndShortRows) {
	// Each row maps header names to values. A short row fills missing columns with empty text,
	// blank lines yield no row, and a leading byte-order mark is kept out of the first header. A
	// doubled quote inside quotes becomes one quote.
	std::vector<CsvCase> cases = {
	    {"plain", "a,b\n1,2\n3,4\n", {{{"a", "1"}, {"b", "2"}}, {{"a", "3"}, {"b", "4"}}}},
	    {"crlf and no final newline", "a,b\r\n1,2\r\n3,4", {{{"a", "1"}, {"b", "2"}}, {{"a", "3"}, {"b", "4"}}}},
	    {"quotes hold commas, quotes and newlines", "a,b\n\"x,y\",\"say \"\"hi\"\"\nthere\"\n",
	     {{{"a", "x,y"}, {"b", "say \"hi\"\nthere"}}}},
	    {"bom and blank lines", "\xEF\xBB\xBF" "a\n\n1\n\n2\n", {{{"a", "1"}}, {{"a", "2"}}}},
	    {"short row leaves values empty", "a,b,c\n1\n", {{{"a", "1"}, {"b", ""}, {"c", ""}}}},
	    {"empty fields kept", "a,b\n,\n", {{{"a", ""}, {"b", ""}}}},
	};
	for (const auto &c : cases) {
		auto result = parseCsv(c.text);
		// Stops at the first case that fails to parse and prints its error, since rows would be
		// empty to dereference.
		ASSERT_TRUE(result.rows) << c.name << ": " << result.error;
		EXPECT_EQ(*result.rows, c.rows) << c.name;
	}
}

TEST(DataFile, CsvAndJsonMistakesAreRefusedWithTheReason) {
	EXPECT_EQ(parseCsv("a\n\"open\n").error, "unterminated quoted field starting on line 2");
	EXPECT_EQ(parseCsv("a,b\n1,2,3\n").error, "row 2 has 3 fields but the header has 2");
	EXPECT_EQ(parseCsv("").error, "no header row");
	EXPECT_EQ(parseJsonRows("{\"a\":1}").error, "expected a JSON array of objects");
	EXPECT_EQ(parseJsonRows("[{\"a\":1}, 2]").error, "item 1 is not an object");
	EXPECT_EQ(parseJsonRows("[{").error, "not valid JSON");
}

TEST(DataFile, JsonValuesBecomeText) {
	auto result = parseJsonRows(R"([{"s":"x","n":12.5,"b":true,"z":null,"o":{"k":[1]}}])");
	ASSERT_TRUE(result.rows);
	// Numbers and booleans keep their JSON text, null becomes empty and a nested object becomes
	// compact JSON. The expected keys are listed alphabetically.
	DataRow expected {{"b", "true"}, {"n", "12.5"}, {"o", "{\"k\":[1]}"}, {"s", "x"}, {"z", ""}};
	EXPECT_EQ(result.rows->at(0), expected);
}

// Sets only id, name, parent and sort order. Every other folder field keeps its default.
Folder folder(std::string id, std::string name, data::OptString parent, double order) {
	Folder f;
	f.id = std::move(id);
	f.name = std::move(name);
	f.parentFolderId = std::move(parent);
	f.sortOrder = order;
	return f;
}

// The name is set to the id, so each step's path ends with that id.
RequestRecord request(std::string id, data::OptString folder_id, double order) {
	RequestRecord r;
	r.id = id;
	r.name = id;
	r.folderId = std::move(folder_id);
	r.sortOrder = order;
	return r;
}

// Gives each step's path in the order the plan runs them.
std::vector<std::string> paths(const PlanResult &plan) {
	std::vector<std::string> out;
	for (const auto &s : plan.steps) {
		out.push_back(s.path);
	}
	return out;
}

// Siblings run in sortOrder, so C (0) comes before A (1). Inside a folder, sub-folders come before
// its own requests. A folder with an unknown parent is treated as top level after A. Top-level
// requests follow, and the request whose folder does not exist, with the highest order 9, runs
// last.
TEST(RunPlan, TreeOrderFiltersAndOrphans) {
	// A (order 1) holds A1 and sub-folder B; C (order 0) comes first; top-level requests last.
	std::vector<Folder> folders {folder("a", "A", std::nullopt, 1), folder("b", "B", std::string("a"), 0),
	                             folder("c", "C", std::nullopt, 0), folder("x", "Lost", std::string("gone"), 5)};
	std::vector<RequestRecord> requests {request("top2", std::nullopt, 2), request("a1", std::string("a"), 0),
	                                     request("b1", std::string("b"), 0), request("top1", std::nullopt, 1),
	                                     request("c1", std::string("c"), 0), request("x1", std::string("x"), 0),
	                                     request("stray", std::string("nowhere"), 9)};
	struct Case {
		const char *name;
		data::OptString root;
		std::vector<std::string> only;
		std::vector<std::string> expected;
	};
	// Filters match a folder's name or its id. The result follows tree order rather than filter
	// order. A filtered folder inside another filtered folder is not repeated, and a source folder
	// limits which folders a filter can match.
	std::vector<Case> cases = {
	    {"whole tree", std::nullopt, {}, {"C/c1", "A/B/b1", "A/a1", "Lost/x1", "top1", "top2", "stray"}},
	    {"one folder with its sub-folders", std::nullopt, {"A"}, {"A/B/b1", "A/a1"}},
	    {"two folders keep tree order, nested once", std::nullopt, {"B", "C", "A"}, {"C/c1", "A/B/b1", "A/a1"}},
	    {"folder by id", std::nullopt, {"b"}, {"A/B/b1"}},
	    {"source is a folder", std::string("a"), {}, {"A/B/b1", "A/a1"}},
	    {"source folder and a folder filter inside it", std::string("a"), {"B"}, {"A/B/b1"}},
	};
	for (const auto &c : cases) {
		PlanResult plan = planRun(folders, requests, c.root, c.only);
		EXPECT_EQ(plan.error, "") << c.name;
		EXPECT_EQ(paths(plan), c.expected) << c.name;
	}
	// A filter that matches no folder gives an error quoting the unknown name.
	EXPECT_EQ(planRun(folders, requests, std::nullopt, {"Nope"}).error, "No folder named \"Nope\" in this collection");
}

TEST(RunOptions, ReadsEveryOptionAndRefusesMistakes) {
	// Values may follow the option or come after "=". Repeated --folder and reporter options add
	// up. --env-var splits only at the first "=", so "k=v=w" gives "v=w". A zero timeout is
	// accepted.
	auto ok = parseRunOptions({"c.json", "-n", "3", "--data=d.csv", "--folder", "A", "--folder", "B", "--delay-request", "5",
	                           "--timeout-request", "0", "--bail", "-k", "--env-var", "k=v=w", "-e", "env.json", "--parallel",
	                           "4", "-r", "cli,junit", "--reporter", "json", "--out", "reports"});
	ASSERT_EQ(ok.error, "");
	const RunOptions &o = ok.options;
	EXPECT_EQ(o.source, "c.json");
	EXPECT_EQ(o.iterations, 3);
	EXPECT_EQ(o.data, "d.csv");
	EXPECT_EQ(o.folders, (std::vector<std::string> {"A", "B"}));
	EXPECT_EQ(o.delay_request_ms, 5u);
	EXPECT_EQ(o.timeout_request_ms, 0u);
	EXPECT_TRUE(o.bail && o.insecure && o.reporter_cli && o.reporter_json && o.reporter_junit);
	EXPECT_EQ(o.env_vars.at(0), (std::pair<std::string, std::string> {"k", "v=w"}));
	EXPECT_EQ(o.parallel, 4);
	EXPECT_EQ(o.out_dir, "reports");
	// A --reporter list replaces the default terminal view.
	EXPECT_FALSE(parseRunOptions({"c", "-r", "json"}).options.reporter_cli);

	struct Bad {
		std::vector<std::string> args;
		std::string error;
	};
	// Each bad argument list must give exactly this message. Iterations must be at least 1,
	// parallel must be 1 to 256 and delays cannot be negative, and only one SOURCE may be given.
	std::vector<Bad> bad = {
	    {{}, "missing SOURCE: a collection file, or a collection or folder name or id"},
	    {{"c", "--iterations", "0"}, "--iterations needs a whole number of at least 1, not \"0\""},
	    {{"c", "-n", "x"}, "--iterations needs a whole number of at least 1, not \"x\""},
	    {{"c", "--delay-request", "-1"}, "--delay-request needs a number of milliseconds, not \"-1\""},
	    {{"c", "--parallel", "0"}, "--parallel needs a whole number from 1 to 256, not \"0\""},
	    {{"c", "--env-var", "novalue"}, "--env-var needs KEY=VALUE, not \"novalue\""},
	    {{"c", "--reporter", "html"}, "unknown reporter \"html\" (use cli, json or junit)"},
	    {{"c", "--data"}, "option --data needs a value"},
	    {{"c", "--frobnicate"}, "unknown option --frobnicate"},
	    {{"c", "d"}, "unexpected argument \"d\" (only one SOURCE is run)"},
	};
	for (const auto &b : bad) {
		EXPECT_EQ(parseRunOptions(b.args).error, b.error);
	}
}

// Builds an enabled-style row whose two flags are set to true and false.
VariableRow row(std::string id, std::string key, std::string value) {
	return VariableRow {std::move(id), std::move(key), std::move(value), true, false};
}

// current holds what the store has now, before is what the script started from, and after is what
// it left. Only keys the script changed, removed or added are applied, so others' edits survive.
TEST(MergeVariableChanges, ScriptChangesMeetOthersMadeMeanwhile) {
	std::vector<VariableRow> before {row("1", "token", "old"), row("2", "keep", "k"), row("3", "drop", "d")};
	// Another request set `other` and changed `keep` while this script ran.
	std::vector<VariableRow> current {row("1", "token", "old"), row("2", "keep", "theirs"), row("3", "drop", "d"),
	                                  row("9", "other", "o")};
	// This script changed token, unset drop and created fresh.
	std::vector<VariableRow> after {row("1", "token", "new"), row("2", "keep", "k"), row("7", "fresh", "f")};
	// current is changed in place. It keeps its own order, and the script's new keys are appended
	// at the end.
	mergeVariableChanges(current, before, after);
	std::vector<std::pair<std::string, std::string>> got;
	for (const auto &r : current) {
		got.emplace_back(r.key, r.value);
	}
	std::vector<std::pair<std::string, std::string>> expected {{"token", "new"}, {"keep", "theirs"}, {"other", "o"}, {"fresh", "f"}};
	// token takes the script's value, keep stays "theirs" because the script left it alone, drop
	// is gone, and other and fresh are both kept.
	EXPECT_EQ(got, expected);
}

// Both quote kinds are escaped, control bytes are dropped and a newline becomes a numeric
// reference. Valid multibyte text is left unchanged. Each invalid byte becomes one replacement
// character, so the three bytes of an encoded surrogate give three.
TEST(XmlEscape, MarkupControlCharactersAndBadUtf8) {
	EXPECT_EQ(xmlEscape("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
	EXPECT_EQ(xmlEscape(std::string("x\x01y\x1b", 4)), "xy");
	EXPECT_EQ(xmlEscape("line\nnext"), "line&#10;next");
	EXPECT_EQ(xmlEscape("caf\xC3\xA9 \xE2\x9C\x93"), "caf\xC3\xA9 \xE2\x9C\x93");
	EXPECT_EQ(xmlEscape("bad\xFF\xC3"), "bad\xEF\xBF\xBD\xEF\xBF\xBD");
	EXPECT_EQ(xmlEscape("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // a surrogate
}

} // namespace
} // namespace zephra::runner
