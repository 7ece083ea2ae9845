// The spill commands through the command table, on real files in a temporary folder.
#include "bridge/command_table.hpp"
#include "http/http_commands.hpp"
#include "http/http_engine.hpp"
#include "http/spill_store.hpp"
#include "http_test_support.hpp"
#include "support/raw_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace zephra::testkit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Opens in binary so the bytes land unchanged. The stream's state is not checked.
void writeFile(const fs::path &path, const std::string &bytes) {
	std::ofstream(path, std::ios::binary) << bytes;
}

// SetUp creates dir_ before any command runs, because the commands report a missing spill
// directory as an error (see the test below that uses a fresh engine).
class SpillCommandsTest : public ::testing::Test {
protected:
	void SetUp() override {
		fs::create_directories(dir_);
		http::registerHttpCommands(table_, engine_);
	}

	// Blocks until the command's outcome is ready, so each check sees a finished result.
	bridge::Outcome call(const std::string &command, const json &args) {
		return table_.invokeAndWait(command, args);
	}
	// Arguments for read_response_spill; the content type decides between utf8 and base64 for the
	// returned body.
	json read(const fs::path &path, const std::string &type = "text/plain") {
		return {{"spillPath", path.string()}, {"contentType", type}};
	}

	TempDir temp_;
	// Same shape as the folder defaultSpillDirectory picks, temp/orvane-zephra/response-spill.
	fs::path dir_ = temp_ / "orvane-zephra" / "response-spill";
	http::HttpEngine engine_ {dir_};
	bridge::CommandTable table_ {2};
};

// A path is refused if it leaves the directory through "..", resolves out of it through a link, or
// lies in a sibling folder whose name only shares a prefix. It is also refused if it names
// something other than a resp-<digits>.bin file, or does not exist. A harmless "." component is
// accepted.
TEST_F(SpillCommandsTest, OnlyRealSpillFilesInsideTheDirectoryAreAccepted) {
	fs::create_directories(temp_ / "orvane-zephra" / "x");
	writeFile(temp_ / "orvane-zephra" / "x" / "resp-1.bin", "outside");
	writeFile(temp_ / "secret.txt", "outside");
	writeFile(dir_ / "other.bin", "x");
	writeFile(dir_ / "resp-abc", "not a name the engine writes");
	writeFile(dir_ / "resp-12.bin", "accepted");
	// The link carries an acceptable name, so only resolving it shows that its target lies
	// outside.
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
	    // Only names the engine writes: "resp-", digits, ".bin".
	    {(dir_ / "resp-abc").string(), "Invalid response spill file"},
	    {(dir_ / "." / "resp-12.bin").string(), ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		for (const char *command : {"read_response_spill", "read_response_spill_range", "delete_response_spill",
		                            "write_response_spill_to_file"}) {
			// Refused paths go through all four commands. The accepted path goes only through the
			// read, so no delete removes resp-12.bin and no copy creates copy.txt.
			if (!c.error.empty() || std::string(command) == "read_response_spill") {
				// One argument object holds every field any of the four commands takes.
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
	// The link was offered to delete_response_spill, and the check proves the delete touched
	// neither the link's target nor anything else outside.
	EXPECT_TRUE(fs::exists(temp_ / "secret.txt")) << "a refused delete removed the link's target";
	EXPECT_FALSE(fs::exists(temp_ / "copy.txt")) << "a refused copy wrote the destination";
}

// The spill directory of this engine never exists, so each command fails on the directory before
// judging the path. The message carries the system's text for a missing file.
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

// An offset past the end, a zero length and an empty file all give an empty body. The encoding is
// chosen per range. As text, bytes 1..2 of C3 A9 C3 A9 are A9 C3, which cut both characters, so
// each becomes U+FFFD. Under an image type the same bytes are not UTF-8 and come back as base64.
// Bytes 2..3 form a whole é and stay utf8 even for image/png.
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

// A read holds a few times the bytes it returns: one read must never hold a whole huge body.
TEST_F(SpillCommandsTest, OneReadReturnsAtMostTheCap) {
	// Ten bytes over the cap. resize_file makes the file sparse, so it needs no real disk space.
	const uint64_t size = http::MAX_SPILL_READ_BYTES + 10;
	writeFile(dir_ / "resp-7.bin", "");
	fs::resize_file(dir_ / "resp-7.bin", size); // sparse: costs no disk

	auto whole = call("read_response_spill", read(dir_ / "resp-7.bin"));
	// A whole read is refused up front; the message states the size and the cap.
	EXPECT_EQ(whole.error, "Response spill is too large to read at once: " + std::to_string(size) + " bytes (at most " +
	                           std::to_string(http::MAX_SPILL_READ_BYTES) + "); save it to a file instead");

	// Read straight from the store: the cap is what matters, not 64 MiB travelling as JSON.
	auto range = http::readSpillRange(dir_, (dir_ / "resp-7.bin").string(), 5, uint64_t(1) << 40, "text/plain");
	ASSERT_EQ(range.error, "");
	EXPECT_EQ(range.body.body.size(), http::MAX_SPILL_READ_BYTES);

	// Saving streams the file, whatever its size.
	auto saved = call("write_response_spill_to_file",
	                  {{"spillPath", (dir_ / "resp-7.bin").string()}, {"destPath", (temp_ / "saved.bin").string()}});
	ASSERT_TRUE(saved.ok) << saved.error;
	// The copy has the full size, over the read cap, so saving does not go through the capped
	// read.
	EXPECT_EQ(fs::file_size(temp_ / "saved.bin"), size);
}

// The temporary folder is shared by every user of the machine.
class SpillDirectoryTest : public ::testing::Test {
protected:
	// Points TMPDIR at the test's own folder so defaultSpillDirectory looks there. TearDown puts
	// back the earlier value, or unsets the variable if there was none.
	void SetUp() override {
		if (const char *old = std::getenv("TMPDIR")) {
			old_tmpdir_ = old;
		}
		::setenv("TMPDIR", temp_.path().c_str(), 1);
	}
	void TearDown() override {
		if (old_tmpdir_) {
			::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
		} else {
			::unsetenv("TMPDIR");
		}
	}
	// lstat reports a link itself rather than its target. The mask keeps the permission bits plus
	// setuid, setgid and sticky.
	static mode_t modeOf(const fs::path &path) {
		struct stat info {};
		EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
		return info.st_mode & 07777;
	}
	fs::path shared() const {
		return temp_ / "orvane-zephra";
	}
	fs::path perUser() const {
		// The fallback name adds the effective uid, e.g. "orvane-zephra-1000".
		return temp_ / ("orvane-zephra-" + std::to_string(::geteuid()));
	}

	TempDir temp_;
	std::optional<std::string> old_tmpdir_;
};

// An absent or over-permissive shared folder of ours is still used, and ensureSpillDirectory
// tightens its modes. A link or a plain file at the shared name sends the choice to the per-user
// folder.
TEST_F(SpillDirectoryTest, TheSharedNameIsUsedOnlyWhenItIsARealDirectoryOfOurs) {
	struct Case {
		const char *name;
		std::function<void(const fs::path &shared, const fs::path &elsewhere)> prepare;
		bool per_user;
	};
	const Case cases[] = {
	    {"absent", [](const fs::path &, const fs::path &) {}, false},
	    {"ours, too open", [](const fs::path &s, const fs::path &) { fs::create_directories(s / "response-spill");
	                                                                 fs::permissions(s, fs::perms::all);
	                                                                 fs::permissions(s / "response-spill", fs::perms::all); },
	     false},
	    {"a symbolic link", [](const fs::path &s, const fs::path &e) { fs::create_directories(e);
	                                                                   fs::create_directory_symlink(e, s); },
	     true},
	    {"a file", [](const fs::path &s, const fs::path &) { writeFile(s, "x"); }, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case starts from nothing, since the cases create different things at the same
		// names.
		fs::remove_all(shared());
		fs::remove_all(perUser());
		fs::remove_all(temp_ / "elsewhere");
		c.prepare(shared(), temp_ / "elsewhere");
		fs::path chosen = http::defaultSpillDirectory();
		EXPECT_EQ(chosen, (c.per_user ? perUser() : shared()) / "response-spill");
		ASSERT_EQ(http::ensureSpillDirectory(chosen), "");
		// The spill folder must end up 0700, even when the "too open" case made it 0777.
		EXPECT_EQ(modeOf(chosen), 0700u);
		// The parent may keep other bits, but must not be writable by group or others.
		EXPECT_EQ(modeOf(chosen.parent_path()) & 022, 0u);
		// In the link case, nothing may have been created through the link in the folder it points
		// to.
		EXPECT_FALSE(fs::exists(temp_ / "elsewhere" / "response-spill")) << "followed the link";
	}
}

TEST_F(SpillDirectoryTest, AFolderSwappedForALinkIsRefusedAtSpillTime) {
	fs::create_directories(temp_ / "elsewhere");
	fs::create_directories(shared());
	fs::create_directory_symlink(temp_ / "elsewhere", shared() / "response-spill");
	// The link sits at the spill folder's own place rather than at its parent, and is refused with
	// the system's "Not a directory" text.
	EXPECT_EQ(http::ensureSpillDirectory(shared() / "response-spill"), "Not a directory");
}

TEST_F(SpillDirectoryTest, AnotherUsersFolderIsNeverUsed) {
	// Only root can chown a folder to another uid, so the test is skipped otherwise.
	if (::geteuid() != 0) {
		GTEST_SKIP() << "needs root to make a folder of another user's";
	}
	const uid_t nobody = 65534;
	fs::create_directories(shared() / "response-spill");
	fs::permissions(shared(), fs::perms::all);
	ASSERT_EQ(::chown(shared().c_str(), nobody, nobody), 0);
	// The shared folder is 0777 and already contains response-spill, yet it belongs to uid 65534,
	// so the per-user name is chosen.
	EXPECT_EQ(http::defaultSpillDirectory(), perUser() / "response-spill");

	// A spill folder of another user's under a parent of ours is refused too.
	fs::create_directories(perUser() / "response-spill");
	ASSERT_EQ(::chown((perUser() / "response-spill").c_str(), nobody, nobody), 0);
	// The parent is ours but the spill folder is not; the error names the folder.
	EXPECT_EQ(http::ensureSpillDirectory(perUser() / "response-spill"),
	          (perUser() / "response-spill").string() + " belongs to another user");
}

// End to end: the engine writes a large body into a folder only its user can enter.
TEST(SpillEngine, ALargeBodyLandsInAPrivateFolderAndFile) {
	TempDir temp;
	fs::path dir = temp / "orvane-zephra" / "response-spill";
	http::HttpEngine engine(dir);
	RawHttpServer server([](const RawExchange &) {
		return RawHttpServer::response(200, "OK", {"Content-Type: text/plain"}, std::string(3 << 20, 'b'));
	});
	auto result = sendAndWait(engine, basePayload(server.url()));
	ASSERT_TRUE(result.response) << result.error;
	ASSERT_TRUE(result.response->body_spill_path);
	struct stat info {};
	ASSERT_EQ(::stat(dir.c_str(), &info), 0);
	// The folder allows only its owner (0700) and the spill file only owner read and write (0600).
	EXPECT_EQ(info.st_mode & 0777, 0700u);
	ASSERT_EQ(::stat(result.response->body_spill_path->c_str(), &info), 0);
	EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Find scans the whole file in blocks: matches across a block boundary (1 MiB) and at the
// very end count, letters match in any case, matches do not overlap, and only the first
// offsets are listed while the count covers the file.
TEST_F(SpillCommandsTest, FindScansTheWholeSpillFile) {
	const size_t block = 1024 * 1024;
	std::string bytes(3 * block + 10, '.');
	auto put = [&bytes](size_t at, const std::string &text) { bytes.replace(at, text.size(), text); };
	put(5, "Needle");
	// "needle" occupies bytes block-3 to block+2, so it straddles the first boundary.
	put(block - 3, "needle"); // across the first block boundary
	put(2 * block + 100, "NEEDLE");
	// The last six bytes of the file; a scan that stops one block short of the end would miss it.
	put(bytes.size() - 6, "needle"); // the very last bytes
	put(100, "aaaa");
	writeFile(dir_ / "resp-31.bin", bytes);
	auto find = [&](const std::string &query, std::optional<uint64_t> max = std::nullopt) {
		json args = {{"spillPath", (dir_ / "resp-31.bin").string()}, {"query", query}};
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
		// With maxMatches 2, total is still 4 while the offsets list stops at two.
		EXPECT_EQ(outcome.result["total"], c.total);
		EXPECT_EQ(outcome.result["offsets"].get<std::vector<uint64_t>>(), c.offsets);
	}
	// A path outside dir_ is refused by find as well.
	auto outside = call("find_in_response_spill", {{"spillPath", (temp_ / "resp-x.bin").string()}, {"query", "x"}});
	EXPECT_FALSE(outside.ok);
}

TEST_F(SpillCommandsTest, WholeReadsEncodeByContentTypeAndBytes) {
	writeFile(dir_ / "resp-20.bin", "{\"a\":1}");
	writeFile(dir_ / "resp-21.bin", "\x89PNG");
	auto text = call("read_response_spill", read(dir_ / "resp-20.bin", "application/json"));
	// application/json bytes that are valid UTF-8 come back as text.
	EXPECT_EQ(text.result, json({{"body", "{\"a\":1}"}, {"bodyEncoding", "utf8"}}));
	auto png = call("read_response_spill", read(dir_ / "resp-21.bin", "image/png"));
	// \x89 is not valid UTF-8, so an image body comes back base64-encoded.
	EXPECT_EQ(png.result, json({{"body", "iVBORw=="}, {"bodyEncoding", "base64"}}));
}

TEST_F(SpillCommandsTest, DeletingTwiceRefusesTheSecondTime) {
	writeFile(dir_ / "resp-9.bin", "gone soon");
	json args = {{"spillPath", (dir_ / "resp-9.bin").string()}};
	auto first = call("delete_response_spill", args);
	EXPECT_TRUE(first.ok) << first.error;
	// A successful delete returns a null result, not an object.
	EXPECT_TRUE(first.result.is_null());
	EXPECT_FALSE(fs::exists(dir_ / "resp-9.bin"));
	// The file is now missing, so the second call fails like any missing-file path.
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
	// The old contents are fully replaced, not partly overwritten.
	EXPECT_TRUE(readFile(temp_ / "out" / "saved.bin") == body);

	std::string missing = (temp_ / "no-such-dir" / "saved.bin").string();
	// The parent folder does not exist; the message appends the system's error text to the
	// destination path.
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
	// Writing onto a folder fails with the system's "Is a directory" text.
	EXPECT_EQ(call("write_text_file", {{"path", dir}, {"contents", "x"}}).error, "Failed to write " + dir + ": Is a directory");
	std::string missing = (temp_ / "nowhere" / "a.txt").string();
	EXPECT_EQ(call("write_text_file", {{"path", missing}, {"contents", "x"}}).error,
	          "Failed to write " + missing + ": No such file or directory");
	// A NUL would cut the name short: nothing is written to the shorter name either.
	std::string with_nul = target + std::string("\0.bak", 5);
	EXPECT_EQ(call("write_text_file", {{"path", with_nul}, {"contents", "replaced"}}).error,
	          "Failed to write " + with_nul + ": Invalid argument");
	EXPECT_EQ(readFile(target), "{\"b\":\"\xC3\xA9\"}");
	EXPECT_EQ(std::distance(fs::directory_iterator(temp_ / "docs"), fs::directory_iterator()), 1);
}

} // namespace
} // namespace zephra::testkit
