// The spill commands through the command table, on real files in a temporary folder.
#include "bridge/command_table.hpp"
#include "http/http_commands.hpp"
#include "http/http_engine.hpp"
#include "http_test_support.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace zephra::testkit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void writeFile(const fs::path &path, const std::string &bytes) {
	std::ofstream(path, std::ios::binary) << bytes;
}

class SpillCommandsTest : public ::testing::Test {
protected:
	void SetUp() override {
		fs::create_directories(dir_);
		http::registerHttpCommands(table_, engine_);
	}

	bridge::Outcome call(const std::string &command, const json &args) {
		return table_.invokeAndWait(command, args);
	}
	json read(const fs::path &path, const std::string &type = "text/plain") {
		return {{"spillPath", path.string()}, {"contentType", type}};
	}

	TempDir temp_;
	fs::path dir_ = temp_ / "orvane-zephra" / "response-spill";
	http::HttpEngine engine_ {dir_};
	bridge::CommandTable table_ {2};
};

TEST_F(SpillCommandsTest, OnlyRealSpillFilesInsideTheDirectoryAreAccepted) {
	fs::create_directories(temp_ / "orvane-zephra" / "x");
	writeFile(temp_ / "orvane-zephra" / "x" / "resp-1.bin", "outside");
	writeFile(temp_ / "secret.txt", "outside");
	writeFile(dir_ / "other.bin", "x");
	writeFile(dir_ / "resp-abc", "accepted");
	fs::create_symlink(temp_ / "secret.txt", dir_ / "resp-1.bin");
	// A folder whose name merely begins like the spill folder's is not inside it.
	fs::create_directories(temp_ / "orvane-zephra" / "response-spill-evil");
	writeFile(temp_ / "orvane-zephra" / "response-spill-evil" / "resp-2.bin", "outside");

	struct Case {
		std::string path;
		std::string error; // empty: accepted
	};
	const Case cases[] = {
	    {(dir_ / ".." / "x" / "resp-1.bin").string(), "Response spill path is outside the allowed directory"},
	    {(dir_ / "resp-1.bin").string(), "Response spill path is outside the allowed directory"},
	    {(temp_ / "orvane-zephra" / "response-spill-evil" / "resp-2.bin").string(),
	     "Response spill path is outside the allowed directory"},
	    {(dir_ / "other.bin").string(), "Invalid response spill file"},
	    {dir_.string(), "Invalid response spill file"},
	    {(dir_ / "resp-missing.bin").string(), "Invalid response spill path"},
	    {"", "Invalid response spill path"},
	    {(dir_ / "." / "resp-abc").string(), ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		for (const char *command : {"read_response_spill", "read_response_spill_range", "delete_response_spill",
		                            "write_response_spill_to_file"}) {
			if (!c.error.empty() || std::string(command) == "read_response_spill") {
				json args = {{"spillPath", c.path}, {"contentType", "text/plain"}, {"byteOffset", 0},
				             {"byteLength", 10},   {"destPath", (temp_ / "copy.txt").string()}};
				auto outcome = call(command, args);
				if (c.error.empty()) {
					ASSERT_TRUE(outcome.ok) << outcome.error;
					EXPECT_EQ(outcome.result["body"], "accepted");
				} else {
					EXPECT_EQ(outcome.error, c.error) << command;
				}
			}
		}
	}
	EXPECT_TRUE(fs::exists(temp_ / "secret.txt")) << "a refused delete removed the link's target";
	EXPECT_FALSE(fs::exists(temp_ / "copy.txt")) << "a refused copy wrote the destination";
}

TEST_F(SpillCommandsTest, EveryCommandFailsBeforeAnyBodyWasEverSpilled) {
	http::HttpEngine fresh(temp_ / "never-created");
	bridge::CommandTable table(1);
	http::registerHttpCommands(table, fresh);
	json args = {{"spillPath", (dir_ / "resp-1.bin").string()}, {"contentType", ""}, {"byteOffset", 0},
	             {"byteLength", 1}, {"destPath", (temp_ / "copy").string()}};
	for (const char *command :
	     {"read_response_spill", "read_response_spill_range", "write_response_spill_to_file", "delete_response_spill"}) {
		EXPECT_EQ(table.invokeAndWait(command, args).error,
		          "Response spill directory unavailable: No such file or directory")
		    << command;
	}
}

TEST_F(SpillCommandsTest, RangesAreClippedToTheFileAndEncodedOnTheirOwn) {
	std::string bytes(1005, 'x');
	bytes.replace(1000, 5, "vwxyz");
	writeFile(dir_ / "resp-1.bin", bytes);
	writeFile(dir_ / "resp-2.bin", "\xC3\xA9\xC3\xA9");
	writeFile(dir_ / "resp-3.bin", "");

	struct Case {
		std::string file;
		uint64_t offset;
		uint64_t length;
		std::string type;
		std::string body;
		std::string encoding;
	};
	const Case cases[] = {
	    {"resp-1.bin", 1000, 10, "text/plain", "vwxyz", "utf8"},
	    {"resp-1.bin", 2000, 10, "image/png", "", "utf8"},
	    {"resp-1.bin", 0, 0, "image/png", "", "utf8"},
	    {"resp-3.bin", 0, 10, "image/png", "", "utf8"},
	    {"resp-2.bin", 1, 2, "text/plain", "\xEF\xBF\xBD\xEF\xBF\xBD", "utf8"}, // cuts both characters
	    {"resp-2.bin", 1, 2, "image/png", "qcM=", "base64"},
	    {"resp-2.bin", 2, 2, "image/png", "\xC3\xA9", "utf8"}, // a whole character: valid UTF-8 is text
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file + " @" + std::to_string(c.offset) + "+" + std::to_string(c.length) + " " + c.type);
		auto outcome = call("read_response_spill_range", {{"spillPath", (dir_ / c.file).string()},
		                                                  {"byteOffset", c.offset},
		                                                  {"byteLength", c.length},
		                                                  {"contentType", c.type}});
		ASSERT_TRUE(outcome.ok) << outcome.error;
		EXPECT_EQ(outcome.result["body"], c.body);
		EXPECT_EQ(outcome.result["bodyEncoding"], c.encoding);
	}
}

// Find scans the whole file in blocks: matches across a block boundary (1 MiB) and at the
// very end count, letters match in any case, matches do not overlap, and only the first
// offsets are listed while the count covers the file.
TEST_F(SpillCommandsTest, FindScansTheWholeSpillFile) {
	const size_t block = 1024 * 1024;
	std::string bytes(3 * block + 10, '.');
	auto put = [&bytes](size_t at, const std::string &text) { bytes.replace(at, text.size(), text); };
	put(5, "Needle");
	put(block - 3, "needle"); // across the first block boundary
	put(2 * block + 100, "NEEDLE");
	put(bytes.size() - 6, "needle"); // the very last bytes
	put(100, "aaaa");
	writeFile(dir_ / "resp-find.bin", bytes);
	auto find = [&](const std::string &query, std::optional<uint64_t> max = std::nullopt) {
		json args = {{"spillPath", (dir_ / "resp-find.bin").string()}, {"query", query}};
		if (max) {
			args["maxMatches"] = *max;
		}
		return call("find_in_response_spill", args);
	};
	struct Case {
		std::string query;
		std::optional<uint64_t> max;
		uint64_t total;
		std::vector<uint64_t> offsets;
	} cases[] = {
	    {"needle", std::nullopt, 4, {5, block - 3, 2 * block + 100, bytes.size() - 6}},
	    {"nEeDlE", 2, 4, {5, block - 3}},
	    {"aa", std::nullopt, 2, {100, 102}}, // "aaaa" holds two, not three
	    {"absent", std::nullopt, 0, {}},
	    {"", std::nullopt, 0, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.query);
		auto outcome = find(c.query, c.max);
		ASSERT_TRUE(outcome.ok) << outcome.error;
		EXPECT_EQ(outcome.result["total"], c.total);
		EXPECT_EQ(outcome.result["offsets"].get<std::vector<uint64_t>>(), c.offsets);
	}
	auto outside = call("find_in_response_spill", {{"spillPath", (temp_ / "resp-x.bin").string()}, {"query", "x"}});
	EXPECT_FALSE(outside.ok);
}

TEST_F(SpillCommandsTest, WholeReadsEncodeByContentTypeAndBytes) {
	writeFile(dir_ / "resp-text.bin", "{\"a\":1}");
	writeFile(dir_ / "resp-png.bin", "\x89PNG");
	auto text = call("read_response_spill", read(dir_ / "resp-text.bin", "application/json"));
	EXPECT_EQ(text.result, json({{"body", "{\"a\":1}"}, {"bodyEncoding", "utf8"}}));
	auto png = call("read_response_spill", read(dir_ / "resp-png.bin", "image/png"));
	EXPECT_EQ(png.result, json({{"body", "iVBORw=="}, {"bodyEncoding", "base64"}}));
}

TEST_F(SpillCommandsTest, DeletingTwiceRefusesTheSecondTime) {
	writeFile(dir_ / "resp-9.bin", "gone soon");
	json args = {{"spillPath", (dir_ / "resp-9.bin").string()}};
	auto first = call("delete_response_spill", args);
	EXPECT_TRUE(first.ok) << first.error;
	EXPECT_TRUE(first.result.is_null());
	EXPECT_FALSE(fs::exists(dir_ / "resp-9.bin"));
	EXPECT_EQ(call("delete_response_spill", args).error, "Invalid response spill path");
}

TEST_F(SpillCommandsTest, CopyingToAChosenFileReplacesItWholeOrNotAtAll) {
	std::string body(3 * 1024 * 1024 + 7, 'q');
	writeFile(dir_ / "resp-5.bin", body);
	fs::create_directories(temp_ / "out");
	writeFile(temp_ / "out" / "saved.bin", "old contents");

	auto ok = call("write_response_spill_to_file",
	               {{"spillPath", (dir_ / "resp-5.bin").string()}, {"destPath", (temp_ / "out" / "saved.bin").string()}});
	ASSERT_TRUE(ok.ok) << ok.error;
	EXPECT_TRUE(ok.result.is_null());
	EXPECT_TRUE(readFile(temp_ / "out" / "saved.bin") == body);

	std::string missing = (temp_ / "no-such-dir" / "saved.bin").string();
	EXPECT_EQ(call("write_response_spill_to_file", {{"spillPath", (dir_ / "resp-5.bin").string()}, {"destPath", missing}})
	              .error,
	          "Failed to write " + missing + ": No such file or directory");

	std::string onto_dir = (temp_ / "out").string();
	EXPECT_EQ(call("write_response_spill_to_file", {{"spillPath", (dir_ / "resp-5.bin").string()}, {"destPath", onto_dir}})
	              .error,
	          "Failed to write " + onto_dir + ": Is a directory");
	// Nothing half-written or temporary stays behind.
	EXPECT_EQ(std::distance(fs::directory_iterator(temp_ / "out"), fs::directory_iterator()), 1);
	EXPECT_TRUE(readFile(temp_ / "out" / "saved.bin") == body);
}

TEST_F(SpillCommandsTest, WriteTextFileCreatesOrReplacesAndReportsTheOsError) {
	fs::create_directories(temp_ / "docs");
	std::string target = (temp_ / "docs" / "body.json").string();
	EXPECT_TRUE(call("write_text_file", {{"path", target}, {"contents", "first"}}).ok);
	EXPECT_TRUE(call("write_text_file", {{"path", target}, {"contents", "{\"b\":\"\xC3\xA9\"}"}}).ok);
	EXPECT_EQ(readFile(target), "{\"b\":\"\xC3\xA9\"}");

	std::string dir = (temp_ / "docs").string();
	EXPECT_EQ(call("write_text_file", {{"path", dir}, {"contents", "x"}}).error, "Failed to write " + dir + ": Is a directory");
	std::string missing = (temp_ / "nowhere" / "a.txt").string();
	EXPECT_EQ(call("write_text_file", {{"path", missing}, {"contents", "x"}}).error,
	          "Failed to write " + missing + ": No such file or directory");
	EXPECT_EQ(std::distance(fs::directory_iterator(temp_ / "docs"), fs::directory_iterator()), 1);
}

} // namespace
} // namespace zephra::testkit
