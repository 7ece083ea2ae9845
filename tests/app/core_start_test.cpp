// Starting the core on a data folder: one process at a time, and private file modes.
#include "app/core_services.hpp"
#include "app/data_folder_lock.hpp"
#include "data/database.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zephra::app {
namespace {

namespace fs = std::filesystem;

CoreOptions optionsFor(const fs::path &dir) {
	CoreOptions options;
	options.data_dir = dir;
	options.secrets = SecretsMode::Memory;
	return options;
}

mode_t modeOf(const fs::path &path) {
	struct stat info {};
	EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
	return info.st_mode & 07777;
}

std::string startError(const fs::path &dir) {
	try {
		startCore(optionsFor(dir));
	} catch (const std::runtime_error &e) {
		return e.what();
	}
	return {};
}

TEST(CoreStart, ASecondProcessOnTheSameDataFolderIsRefused) {
	testkit::TempDir temp;
	fs::path dir = temp / "data";
	auto first = startCore(optionsFor(dir));
	const std::string refused = "Another Zephra process is already using the data folder " + dir.string();

	// Another process, as a second `zephra serve` would be. The child only takes the lock (no
	// threads of its own after the fork).
	pid_t child = ::fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		::_exit(lockDataFolder(dir).error == refused ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process was not refused as expected";

	// The same process opening the folder twice is refused the same way.
	EXPECT_EQ(startError(dir), refused);
	// Another folder is no concern.
	EXPECT_EQ(startError(temp / "other"), "");

	// Once the first is gone, the folder is free again.
	first.reset();
	EXPECT_EQ(startError(dir), "");
}

TEST(CoreStart, TheDataFolderAndDatabaseAreTheUsersAlone) {
	testkit::TempDir temp;
	struct Case {
		const char *name;
		bool made_loose_before; // as an older build under a 022 umask left them
	};
	for (const Case &c : {Case {"new folder", false}, Case {"older, looser folder", true}}) {
		SCOPED_TRACE(c.name);
		fs::path dir = temp / c.name;
		if (c.made_loose_before) {
			fs::create_directories(dir);
			fs::permissions(dir, fs::perms::all);
			std::ofstream(dir / data::DATABASE_FILE_NAME).close();
			fs::permissions(dir / data::DATABASE_FILE_NAME, fs::perms::all);
		}
		auto core = startCore(optionsFor(dir));
		EXPECT_EQ(modeOf(dir), 0700u);
		EXPECT_EQ(modeOf(dir / data::DATABASE_FILE_NAME), 0600u);
		for (const char *side : {"-wal", "-shm"}) {
			fs::path file = dir / (std::string(data::DATABASE_FILE_NAME) + side);
			if (fs::exists(file)) {
				EXPECT_EQ(modeOf(file) & 077, 0u) << file;
			}
		}
	}
}

// Damage in the middle of the file shows only when that page is read; the check after start
// finds it without any command touching the damaged table.
TEST(CoreStart, ADamagedDatabaseIsReportedByTheCheckAfterStart) {
	testkit::TempDir temp;
	auto statusAfterStart = [](const fs::path &dir) {
		auto core = startCore(optionsFor(dir));
		nlohmann::json status;
		for (int i = 0; i < 1000; i++) {
			status = core->commands.invokeAndWait("local_data_check", nlohmann::json::object()).result;
			if (status["state"] != "pending") {
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return status;
	};
	struct Case {
		const char *name;
		bool damage;
		const char *state;
	};
	for (const Case &c : {Case {"sound", false, "ok"}, Case {"damaged in the middle", true, "failed"}}) {
		SCOPED_TRACE(c.name);
		fs::path dir = temp / c.name;
		fs::create_directories(dir);
		fs::path file = dir / data::DATABASE_FILE_NAME;
		{
			auto db = data::Database::open(file);
			db.execScript("CREATE TABLE filler(x BLOB);"
			              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
			              " INSERT INTO filler SELECT randomblob(600) FROM n;"
			              "PRAGMA wal_checkpoint(TRUNCATE);");
		}
		if (c.damage) {
			auto size = fs::file_size(file);
			std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
			out.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
			std::string garbage(4096 * 3, '\x5A');
			out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
		}
		auto status = statusAfterStart(dir);
		EXPECT_EQ(status["state"], c.state) << status.dump();
		EXPECT_EQ(status["message"].get<std::string>().empty(), !c.damage) << status.dump();
	}
}

} // namespace
} // namespace zephra::app
