/*
 * Exercises the data commands end to end: a real database file in a temporary directory, an
 * in-memory secret store, and a command table that the fixture's SetUp fills only after the data
 * has opened. Each test calls commands by name with JSON arguments and waits for the outcome, so
 * validation, the data executor and SQLite all take part. The tests check several things: what
 * load_snapshot returns and what it hides, how secret values come back through their own command,
 * how tombstones, workspaces and history bodies shape the snapshot, that invoke does not block its
 * caller, and the error that commands report when the file could not be opened.
 */
#include "bridge/command_table.hpp"
#include "data/data_commands.hpp"
#include "data/local_data.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

using namespace zephra;
using namespace zephra::data;
using nlohmann::json;

namespace {

// Members are initialised in declaration order, and data is built from dir and secrets, so those
// two must stay declared above it.
struct CommandsFixture : ::testing::Test {
	testkit::TempDir dir;
	// The memory backend keeps secrets inside the process, which lets tests read keychain entries
	// back with secrets.get and see them removed.
	secrets::SecretStore secrets {secrets::Backend::Memory};
	LocalData data {dir / "orvane.db", secrets};
	bridge::CommandTable table {2};

	// open returns its error text, empty when it worked; asserting it here stops every test before
	// any command runs against a database that failed to open.
	void SetUp() override {
		ASSERT_EQ(data.open(), "");
		registerDataCommands(table, data);
	}

	// invokeAndWait blocks until the command's outcome arrives. A failure is recorded with the
	// command name and its error text without stopping the test, and the result is still returned
	// so later checks can run and report their own mismatches.
	json call(const std::string &name, const json &args) {
		bridge::Outcome outcome = table.invokeAndWait(name, args);
		EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
		return outcome.result;
	}
	// Mirror of call for commands expected to fail: it returns the error text so tests can compare
	// exact messages or prefixes.
	std::string callFails(const std::string &name, const json &args) {
		bridge::Outcome outcome = table.invokeAndWait(name, args);
		EXPECT_FALSE(outcome.ok) << name << " succeeded";
		return outcome.error;
	}
};

// A collection with no workspace and two variables, the first marked secret and the second not, so
// a snapshot can be checked for both an emptied and a kept value.
json collectionJson(const std::string &id) {
	return json {{"id", id},
	             {"name", "API"},
	             {"workspaceId", nullptr},
	             {"variables", {{{"id", "v1"}, {"key", "token"}, {"value", "s3cret"}, {"enabled", true}, {"secret", true}},
	                            {{"id", "v2"}, {"key", "host"}, {"value", "127.0.0.1"}, {"enabled", true}, {"secret", false}}}},
	             {"createdAt", "2024-01-01T00:00:00.000Z"},
	             {"updatedAt", "2024-01-01T00:00:00.000Z"}};
}

} // namespace

TEST_F(CommandsFixture, SavedRecordsComeBackInTheSnapshotWithoutSecretValues) {
	call("save_collection", {{"collection", collectionJson("c1")}});
	// newRequest is given only the fields this test later checks; save_request needs at least an
	// id and a collectionId.
	json request = newRequest(json {{"id", "r1"}, {"collectionId", "c1"}, {"name", "Login"}, {"method", "POST"}});
	call("save_request", {{"request", request}});
	call("save_folder", {{"folder", {{"id", "f1"}, {"collectionId", "c1"}, {"name", "Auth"}}}});
	// A secret global with value "k": the snapshot should empty it, and load_secret_values with
	// scope global should give "k" back.
	call("save_globals", {{"variables", {{{"id", "g1"}, {"key", "api"}, {"value", "k"}, {"secret", true}}}}});
	call("save_workspace", {{"workspace", {{"id", "w1"}, {"name", "Personal"}, {"isPersonal", true}}}});

	json snapshot = call("load_snapshot", json::object());
	ASSERT_EQ(snapshot["collections"].size(), 1u);
	EXPECT_EQ(snapshot["collections"][0]["variables"][0]["value"], ""); // secret stays in the keychain
	EXPECT_EQ(snapshot["collections"][0]["variables"][1]["value"], "127.0.0.1");
	EXPECT_EQ(snapshot["requests"][0]["method"], "POST");
	EXPECT_EQ(snapshot["folders"][0]["name"], "Auth");
	// Globals follow the same rule as collection variables: secret values are blanked in the
	// snapshot.
	EXPECT_EQ(snapshot["globals"][0]["value"], "");
	EXPECT_EQ(snapshot["workspaces"][0]["isPersonal"], true);
	// History is present as an array even though nothing was inserted in this test.
	EXPECT_TRUE(snapshot["history"].is_array());

	// The variables being edited get their values through their own command.
	json filled = call("load_secret_values",
	                   {{"scope", "col"}, {"ownerId", "c1"}, {"variables", snapshot["collections"][0]["variables"]}});
	// The variables passed in are the snapshot's blanked ones; the command fills each secret value
	// from the store for scope col and owner c1.
	EXPECT_EQ(filled[0]["value"], "s3cret");
	// Globals are looked up under the owner id "default".
	EXPECT_EQ(call("load_secret_values", {{"scope", "global"}, {"ownerId", "default"}, {"variables", snapshot["globals"]}})[0]["value"],
	          "k");
	// Only env, col and global are accepted scopes; any other one fails with this exact message.
	EXPECT_EQ(callFails("load_secret_values", {{"scope", "auth"}, {"ownerId", "x"}, {"variables", json::array()}}),
	          "unknown secret scope auth (expected env, col or global)");

	EXPECT_EQ(call("get_request", {{"id", "r1"}})["name"], "Login");
	// An unknown id is not an error: the command succeeds and returns null.
	EXPECT_TRUE(call("get_request", {{"id", "nope"}}).is_null());
	EXPECT_EQ(call("get_folder", {{"id", "f1"}})["collectionId"], "c1");
	EXPECT_EQ(call("get_collection", {{"id", "c1"}})["name"], "API");
}

TEST_F(CommandsFixture, SnapshotPurgesOldTombstonesAndFiltersByWorkspace) {
	// One tombstone dated far in the past and one dated now, so purging can be seen to remove only
	// the old one.
	json old_tomb = newRequest(json {{"id", "old"}, {"collectionId", "c1"}, {"deletedAt", "2001-01-01T00:00:00.000Z"}});
	json new_tomb = newRequest(json {{"id", "new"}, {"collectionId", "c1"}, {"deletedAt", nowIso()}});
	call("save_request", {{"request", old_tomb}});
	call("save_request", {{"request", new_tomb}});
	// A snapshot without purgeTombstones leaves every tombstone in place.
	call("load_snapshot", json::object());
	EXPECT_FALSE(call("get_request", {{"id", "old"}}).is_null()); // not purged without the flag
	// With the flag the old tombstone is deleted for good, so get_request no longer finds it,
	// while the fresh one survives.
	call("load_snapshot", {{"purgeTombstones", true}});
	EXPECT_TRUE(call("get_request", {{"id", "old"}}).is_null());
	EXPECT_FALSE(call("get_request", {{"id", "new"}}).is_null());

	json shared = collectionJson("c2");
	shared["workspaceId"] = "w1";
	call("save_collection", {{"collection", shared}});
	call("save_collection", {{"collection", collectionJson("c3")}});
	// Without a workspaceId key the snapshot has every collection; c1 was never saved here, so
	// only c2 and c3 count.
	EXPECT_EQ(call("load_snapshot", json::object())["collections"].size(), 2u);
	// A workspaceId that is present but null differs from a missing key: it keeps only collections
	// that have no workspace, here c3.
	json local = call("load_snapshot", {{"workspaceId", nullptr}});
	ASSERT_EQ(local["collections"].size(), 1u);
	EXPECT_EQ(local["collections"][0]["id"], "c3");
	json team = call("load_snapshot", {{"workspaceId", "w1"}});
	ASSERT_EQ(team["collections"].size(), 1u);
	EXPECT_EQ(team["collections"][0]["id"], "c2");
}

TEST_F(CommandsFixture, EnvironmentsAndHistory) {
	json env = {{"id", "e1"},
	            {"collectionId", "c1"},
	            {"name", "Dev"},
	            {"variables", {{{"id", "v1"}, {"key", "pw"}, {"value", "hunter2"}, {"secret", true}}}},
	            {"createdAt", "t"},
	            {"updatedAt", "t"}};
	// Saving an environment moves each secret value into the store under "env:" followed by the
	// environment id and the variable id, here env:e1:v1.
	call("save_environment", {{"environment", env}});
	EXPECT_EQ(secrets.get("env:e1:v1").value, "hunter2");
	EXPECT_EQ(call("list_environments", {{"collectionId", "c1"}}).size(), 1u);
	call("set_active_environment", {{"collectionId", "c1"}, {"environmentId", "e1"}});
	EXPECT_EQ(call("get_environment", {{"id", "e1"}})["isActive"], true);
	// A null environmentId clears the active flag; no collectionId is passed.
	call("set_active_environment", {{"environmentId", nullptr}});
	EXPECT_EQ(call("get_environment", {{"id", "e1"}})["isActive"], false);
	call("delete_environment", {{"id", "e1"}});
	EXPECT_TRUE(call("get_environment", {{"id", "e1"}}).is_null());
	EXPECT_FALSE(secrets.get("env:e1:v1").value); // its keychain entries went with it
	call("delete_environment", {{"id", "e1"}});    // deleting again is harmless

	// A minimal history entry whose response carries only a status and a timestamp.
	json entry = {{"id", "h1"}, {"method", "GET"}, {"url", "http://127.0.0.1/"}, {"createdAt", nowIso()},
	              {"request", newRequest()}, {"response", {{"status", 204}, {"timestamp", nowIso()}}}};
	call("insert_history", {{"entry", entry}});
	json history = call("load_snapshot", json::object())["history"];
	ASSERT_EQ(history.size(), 1u);
	EXPECT_EQ(history[0]["response"]["status"], 204);
}

TEST_F(CommandsFixture, HistoryBodiesCanBeLeftOutOfTheSnapshotAndFetchedByEntry) {
	json request = newRequest(json {{"id", "r1"}, {"collectionId", "c1"}, {"method", "POST"}, {"url", "http://127.0.0.1/x"}});
	json response = {{"status", 200},
	                 {"statusText", "OK"},
	                 {"headers", json::array({json::array({"content-type", "application/json"})})},
	                 {"body", R"({"big":true})"},
	                 {"bodyBytes", 12},
	                 {"latencyMs", 37},
	                 {"timestamp", nowIso()}};
	call("insert_history", {{"entry", {{"id", "h1"}, {"method", "POST"}, {"url", "http://127.0.0.1/x"}, {"createdAt", nowIso()},
	                                   {"request", request}, {"response", response}}}});

	// Each case pairs load_snapshot arguments with the body expected back and whether bodyOmitted
	// should be set.
	struct Case {
		const char *name;
		json args;
		std::string body;
		bool omitted;
	};
	// Bodies are kept by default and with historyBodies true; with false the body becomes "" and
	// the entry is flagged.
	for (const Case &c : {Case {"default keeps bodies", json::object(), R"({"big":true})", false},
	                      Case {"explicit true", {{"historyBodies", true}}, R"({"big":true})", false},
	                      Case {"false drops bodies", {{"historyBodies", false}}, "", true}}) {
		SCOPED_TRACE(c.name);
		json history = call("load_snapshot", c.args)["history"];
		ASSERT_EQ(history.size(), 1u);
		const json &h = history[0];
		EXPECT_EQ(h["response"]["body"], c.body);
		// value() gives false when the key is absent, so the next line checks separately that the
		// key appears only when bodies are dropped.
		EXPECT_EQ(h.value("bodyOmitted", false), c.omitted);
		EXPECT_EQ(h.contains("bodyOmitted"), c.omitted);
		// Everything but the body stays, so the list can show the entry and re-run it.
		EXPECT_EQ(h["response"]["status"], 200);
		EXPECT_EQ(h["response"]["headers"], response["headers"]);
		EXPECT_EQ(h["response"]["bodyBytes"], 12);
		EXPECT_EQ(h["response"]["latencyMs"], 37);
		EXPECT_EQ(h["request"]["url"], "http://127.0.0.1/x");
		EXPECT_EQ(h["request"]["method"], "POST");
	}

	// get_history_entry always returns the stored entry in full, with its body and without the
	// omitted flag.
	json full = call("get_history_entry", {{"id", "h1"}});
	EXPECT_EQ(full["response"]["body"], R"({"big":true})");
	EXPECT_EQ(full["request"]["id"], "r1");
	EXPECT_FALSE(full.contains("bodyOmitted"));
	EXPECT_TRUE(call("get_history_entry", {{"id", "nope"}}).is_null());
	EXPECT_TRUE(call("get_history_entry", {{"id", "h1' OR '1'='1"}}).is_null()); // the id is a value, not SQL
	// A non-boolean historyBodies is rejected; rfind at position 0 checks that the error text
	// starts with this prefix.
	EXPECT_EQ(callFails("load_snapshot", {{"historyBodies", "no"}}).rfind("invalid args `historyBodies`", 0), 0u);
}

TEST_F(CommandsFixture, BadArgumentsAreRejectedBeforeAnythingRuns) {
	// Validation names the argument, the command and the missing key before the command body runs.
	EXPECT_EQ(callFails("save_request", {{"request", {{"id", "r1"}}}}),
	          "invalid args `request` for command `save_request`: missing required key `collectionId`");
	EXPECT_NE(callFails("save_collection", {{"collection", "nope"}}).find("invalid args `collection`"), std::string::npos);
	// The rejected save_request stored nothing, so r1 is still unknown.
	EXPECT_TRUE(call("get_request", {{"id", "r1"}}).is_null());
}

TEST_F(CommandsFixture, CallersDoNotWaitForTheDataThread) {
	std::promise<void> release;
	std::shared_future<void> gate = release.get_future().share();
	// Occupy the data executor.
	data.post([gate](Repository &) { gate.wait(); }, [](const std::string &) {});
	std::promise<bridge::Outcome> answered;
	auto answer = answered.get_future();
	// The callback hands the outcome to the promise, so the test can wait on it with a timeout.
	table.invoke("load_snapshot", json::object(), {}, [&answered](bridge::Outcome o) { answered.set_value(std::move(o)); });
	// invoke returned although the executor is busy; the answer follows once it is free.
	EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
	// Opening the gate lets the blocked job finish and the queued snapshot run; without it
	// answer.get would wait forever.
	release.set_value();
	EXPECT_TRUE(answer.get().ok);
}

TEST(DataCommandsWithoutDatabase, EveryCommandReportsTheLoadFailure) {
	testkit::TempDir dir;
	auto file = dir / "orvane.db";
	// A file of 2048 'z' bytes has no SQLite header, so open fails and returns SQLite's text.
	std::ofstream(file) << std::string(2048, 'z');
	secrets::SecretStore secrets(secrets::Backend::Memory);
	LocalData data(file, secrets);
	std::string error = data.open();
	ASSERT_NE(error, "");
	bridge::CommandTable table(1);
	registerDataCommands(table, data);
	bridge::Outcome snapshot = table.invokeAndWait("load_snapshot", json::object());
	EXPECT_FALSE(snapshot.ok);
	// Commands do not retry the open: they fail with the stored error behind a fixed prefix.
	EXPECT_EQ(snapshot.error, "Failed to load local data: " + error);
	EXPECT_NE(snapshot.error.find("file is not a database"), std::string::npos);
	bridge::Outcome save = table.invokeAndWait("save_globals", {{"variables", json::array()}});
	// A write command fails with the very same text as the read.
	EXPECT_EQ(save.error, snapshot.error);
}
