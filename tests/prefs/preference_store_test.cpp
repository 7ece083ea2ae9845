/*
 * Exercises the preference store and its atomic file writer. Values set through the registered
 * bridge commands, and flushed when the store is destroyed, are read back by a fresh store over
 * the same file. A file that fails to load is copied aside to a ".corrupt" file and the store
 * starts empty. Non-string values are dropped on load. The writer replaces a file whole and
 * reports a failure with the system's error text.
 */
#include "bridge/command_table.hpp"
#include "prefs/atomic_file.hpp"
#include "prefs/preference_commands.hpp"
#include "prefs/preference_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zephra;
using nlohmann::json;

namespace {
std::string readAll(const std::filesystem::path &p) {
	std::ifstream in(p, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}
} // namespace

TEST(PreferenceStore, ValuesSurviveARestartThroughTheCommands) {
	testkit::TempDir dir;
	auto file = dir / "preferences.json";
	{
		prefs::PreferenceStore store(file);
		// load returns an empty string on success and an error text otherwise. Here no file exists
		// yet, and that still counts as success.
		ASSERT_EQ(store.load(), "");
		bridge::CommandTable table(1);
		prefs::registerPreferenceCommands(table, store);
		EXPECT_TRUE(table.invokeAndWait("preference_set", {{"key", "orvane.theme"}, {"value", "dark"}}).ok);
		EXPECT_TRUE(table.invokeAndWait("preference_set", {{"key", "orvane.uiSession"}, {"value", "{\"tabs\":[\"é\"]}"}}).ok);
		EXPECT_TRUE(table.invokeAndWait("preference_set", {{"key", "gone"}, {"value", "1"}}).ok);
		EXPECT_TRUE(table.invokeAndWait("preference_remove", {{"key", "gone"}}).ok);
		// A number is refused as a value. The earlier "dark" stays, as the reload below shows.
		EXPECT_FALSE(table.invokeAndWait("preference_set", {{"key", "orvane.theme"}, {"value", 3}}).ok);
	} // destruction flushes
	prefs::PreferenceStore again(file);
	ASSERT_EQ(again.load(), "");
	bridge::CommandTable table(1);
	prefs::registerPreferenceCommands(table, again);
	auto loaded = table.invokeAndWait("preferences_load", json::object());
	ASSERT_TRUE(loaded.ok);
	// "gone" was set and then removed, so only two keys come back. The non-ASCII session text
	// survives the round trip unchanged.
	EXPECT_EQ(loaded.result, (json {{"orvane.theme", "dark"}, {"orvane.uiSession", "{\"tabs\":[\"é\"]}"}}));
}

TEST(PreferenceStore, DamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
	// Three kinds of damage: a truncated object, valid JSON that is not an object, and bytes that
	// do not parse as JSON.
	const char *damaged[] = {"{\"orvane.theme\": ", "[1,2]", "\xff\xfe garbage"};
	for (const char *contents : damaged) {
		testkit::TempDir dir;
		auto file = dir / "preferences.json";
		std::ofstream(file) << contents;
		prefs::PreferenceStore store(file);
		EXPECT_EQ(store.load(), "");
		EXPECT_TRUE(store.all().empty());
		// The damaged contents are kept byte for byte beside the original name.
		EXPECT_EQ(readAll(dir / "preferences.json.corrupt"), contents);
	}
}

TEST(PreferenceStore, NonStringValuesInTheFileAreSkipped) {
	testkit::TempDir dir;
	auto file = dir / "preferences.json";
	std::ofstream(file) << R"({"a": "1", "b": 2, "c": null})";
	prefs::PreferenceStore store(file);
	EXPECT_EQ(store.load(), "");
	EXPECT_EQ(store.all(), (std::map<std::string, std::string> {{"a", "1"}}));
}

TEST(AtomicFile, ReplacesWholeOrReportsWithoutLeavingTemporaries) {
	testkit::TempDir dir;
	auto target = dir / "out.txt";
	ASSERT_EQ(prefs::writeFileAtomically(target, "first"), "");
	ASSERT_EQ(prefs::writeFileAtomically(target, "second"), "");
	EXPECT_EQ(readAll(target), "second");
	// Counting every entry shows that no temporary from the replace remains: only out.txt is left.
	size_t files = 0;
	for (auto &entry : std::filesystem::directory_iterator(dir.path())) {
		(void)entry;
		files++;
	}
	EXPECT_EQ(files, 1u);

	// The parent folder does not exist, so the write fails. The message carries both the writer's
	// own wording and the system error text.
	auto error = prefs::writeFileAtomically(dir / "missing" / "x.txt", "data");
	EXPECT_NE(error.find("Failed to create"), std::string::npos) << error;
	EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}
