#include "data/database.hpp"
#include "data/local_data.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace zephra;
using namespace zephra::data;

// The writer half of the durability test, run in a child process: writes requests and history
// one after the other through the data executor and prints each id once its write returned.
int runDurabilityWriter(const char *database_file) {
	secrets::SecretStore secrets(secrets::Backend::Memory);
	LocalData data(database_file, secrets);
	if (!data.open().empty()) {
		return 2;
	}
	for (int i = 0;; ++i) {
		RequestRecord r = newRequest();
		r.id = "r" + std::to_string(i);
		r.collectionId = "c";
		r.url = "http://127.0.0.1/" + std::string(static_cast<size_t>(i % 50) * 40, 'x');
		data.run([r](Repository &repo) { upsertRequest(repo, r); }).get();
		if (i % 3 == 0) {
			HistoryEntry h;
			h.id = "h" + std::to_string(i);
			h.method = "GET";
			h.url = r.url;
			h.request = r;
			h.response = emptyResponse();
			h.response.body = std::string(20000, 'b');
			h.createdAt = formatIso(1700000000000 + i);
			data.run([h](Repository &repo) { insertHistory(repo, h); }).get();
		}
		std::printf("%d\n", i);
		std::fflush(stdout);
	}
}

TEST(Durability, KillingTheProcessMidStreamKeepsEveryCommittedWrite) {
	testkit::TempDir dir;
	std::string file = (dir / "orvane.db").string();
	int pipe_fds[2];
	ASSERT_EQ(::pipe(pipe_fds), 0);

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
	std::vector<std::string> env_strings = {"ZEPHRA_DURABILITY_WRITER=" + file};
	for (char **e = environ; *e; ++e) {
		env_strings.emplace_back(*e);
	}
	std::vector<char *> envp;
	for (auto &s : env_strings) {
		envp.push_back(s.data());
	}
	envp.push_back(nullptr);
	char self[] = "/proc/self/exe";
	char *argv[] = {self, nullptr};
	pid_t child = 0;
	ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
	posix_spawn_file_actions_destroy(&actions);
	::close(pipe_fds[1]);
	// Whatever happens below, the writer never outlives the test.
	struct KillOnExit {
		pid_t pid;
		~KillOnExit() {
			::kill(pid, SIGKILL);
			::waitpid(pid, nullptr, WNOHANG);
		}
	} guard {child};

	FILE *from_child = ::fdopen(pipe_fds[0], "r");
	ASSERT_NE(from_child, nullptr);
	std::set<int> committed;
	int n = 0;
	while (committed.size() < 300 && std::fscanf(from_child, "%d", &n) == 1) {
		committed.insert(n);
	}
	// Mid-stream: the writer is between (or inside) transactions right now.
	::kill(child, SIGKILL);
	while (std::fscanf(from_child, "%d", &n) == 1) {
		committed.insert(n); // reported before it died: committed too
	}
	std::fclose(from_child);
	int status = 0;
	::waitpid(child, &status, 0);
	ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";
	ASSERT_GE(committed.size(), 300u);

	Database db = Database::open(file);
	EXPECT_EQ(db.selectValue("PRAGMA integrity_check"), "ok");
	for (int i : committed) {
		ASSERT_FALSE(db.selectValue("SELECT 1 FROM requests WHERE id = ?", {"r" + std::to_string(i)}).is_null())
		    << "committed request r" << i << " is missing";
		if (i % 3 == 0) {
			ASSERT_FALSE(db.selectValue("SELECT 1 FROM history WHERE id = ?", {"h" + std::to_string(i)}).is_null())
			    << "committed history h" << i << " is missing";
		}
	}
	// Nothing beyond the last reported write can be half there: every row reads back whole.
	for (const auto &row : db.select("SELECT response_json FROM history")) {
		EXPECT_FALSE(nlohmann::json::parse(row["response_json"].get<std::string>(), nullptr, false).is_discarded());
	}
}
