/*
 * Tests the environment and collection actions against a real database file in a temporary folder,
 * with secrets in an in-memory store. Each action runs on the data object's worker through onData.
 * The test then reads back the stored rows and the keychain separately, so what an action returns
 * can be compared with what was persisted. One ViewOnlyNotices lives for the whole test, so the
 * notice throttling carries over from one action to the next.
 */
#include "pipeline/environment_actions.hpp"

#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "pipeline_fixtures.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace zephra::pipeline {
namespace {

using testing::var;

// In the access table below, the only refused combination is Viewer with the flags true, false,
// which is SHARED_VIEWER; LOCAL is always allowed to save.
const VariableAccess LOCAL {data::Role::Owner, false, true};
const VariableAccess SHARED_VIEWER {data::Role::Viewer, true, false};

// A real database file in a temporary folder and an in-memory keychain.
struct EnvironmentActions : ::testing::Test {
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	// Declared after dir and secrets, so the path and the store it is given exist before it is
	// constructed.
	data::LocalData data {dir / "orvane.db", secrets};
	ViewOnlyNotices notices;

	void SetUp() override {
		// An empty string from open means success; ASSERT ends the test before any action runs on
		// a closed database.
		ASSERT_EQ(data.open(), "");
	}

	template <typename F>
	auto onData(F job) {
		return data.run(std::move(job)).get();
	}

	// Saves through the action itself, not the repository, so secret rows go to the keychain
	// exactly as they do in use. The old fixed timestamps let a test check that updatedAt moved
	// on.
	data::Environment seedEnvironment(std::string id, std::string name, std::vector<data::VariableRow> rows, bool active) {
		data::Environment e;
		e.id = std::move(id);
		e.collectionId = "col-1";
		e.name = std::move(name);
		e.variables = std::move(rows);
		e.isActive = active;
		e.createdAt = e.updatedAt = "2020-01-01T00:00:00.000Z";
		// value() throws if the action returned no environment, which fails the test at the seed.
		return onData([&](data::Repository &repo) { return saveEnvironment(repo, LOCAL, notices, e).environment.value(); });
	}

	std::optional<data::Environment> stored(const std::string &id) {
		return onData([&](data::Repository &repo) { return data::getEnvironment(repo, id); });
	}

	// Secrets are keyed by scope ("env" or "col"), the owner's id and the row id.
	std::optional<std::string> keychain(const std::string &scope, const std::string &owner, const std::string &row) {
		return secrets.get(data::secretKey(scope, owner, row)).value;
	}
};

// Per the gate checks, the window is 8000 ms: a notice at t0, none at 7999 ms, another at exactly
// 8000 ms. durationMs is a separate display time.
TEST_F(EnvironmentActions, ViewOnlyRefusesAndThrottlesItsNotice) {
	seedEnvironment("env-1", "Dev", {var("a", "1")}, true);
	auto first = onData([&](data::Repository &repo) {
		return upsertEnvironmentVariable(repo, SHARED_VIEWER, notices, std::string("env-1"), "a", "changed");
	});
	EXPECT_FALSE(first.saved);
	ASSERT_TRUE(first.notice);
	EXPECT_EQ(first.notice->kind, "viewOnly");
	EXPECT_EQ(first.notice->title, "Can't save in this workspace");
	EXPECT_EQ(first.notice->message, "View-only: you can change variable values to try requests on this device, but "
	                                 "environment and collection changes won't be saved for the team.");
	EXPECT_EQ(first.notice->durationMs, 9000);
	EXPECT_EQ(stored("env-1")->variables[0].value, "1");

	// Within 8 s: refused again, silently.
	auto second = onData([&](data::Repository &repo) { return deleteEnvironment(repo, SHARED_VIEWER, notices, "env-1"); });
	EXPECT_FALSE(second.saved);
	EXPECT_FALSE(second.notice);
	EXPECT_TRUE(stored("env-1"));

	ViewOnlyNotices gate;
	auto t0 = std::chrono::steady_clock::now();
	EXPECT_TRUE(gate.next(t0));
	EXPECT_FALSE(gate.next(t0 + std::chrono::milliseconds(7999)));
	EXPECT_TRUE(gate.next(t0 + std::chrono::milliseconds(8000)));

	// Who may save: anyone signed out or in a personal workspace, editors in shared ones.
	const std::tuple<VariableAccess, bool> cases[] = {
	    {{data::Role::Viewer, false, false}, true}, {{data::Role::Viewer, true, true}, true},
	    {{data::Role::Member, true, false}, true},  {{data::Role::Admin, true, false}, true},
	    {{data::Role::Viewer, true, false}, false},
	};
	for (const auto &[access, allowed] : cases) {
		// A fresh gate for each case, so throttling cannot hide the notice expected for a refusal.
		ViewOnlyNotices fresh;
		VariableActionResult result;
		EXPECT_EQ(maySaveVariables(access, fresh, result), allowed);
		EXPECT_EQ(result.notice.has_value(), !allowed);
	}
}

TEST_F(EnvironmentActions, CreateMakesTheOnlyActiveEnvironment) {
	seedEnvironment("env-old", "Old", {}, true);
	// With no collection nothing is created; with an environment already being created the call is
	// refused as busy.
	auto none = onData([&](data::Repository &repo) { return createEnvironment(repo, LOCAL, notices, std::nullopt, std::nullopt); });
	EXPECT_FALSE(none.saved);
	auto busy = onData([&](data::Repository &repo) {
		return createEnvironment(repo, LOCAL, notices, std::string("col-1"), std::string("env-creating"));
	});
	EXPECT_FALSE(busy.saved);

	auto created = onData([&](data::Repository &repo) { return createEnvironment(repo, LOCAL, notices, std::string("col-1"), std::nullopt); });
	ASSERT_TRUE(created.saved);
	ASSERT_TRUE(created.environment);
	EXPECT_EQ(created.environment->name, "New environment");
	EXPECT_TRUE(created.environment->variables.empty());
	EXPECT_EQ(created.creatingEnvironmentId, created.environment->id);
	EXPECT_TRUE(created.openVariablesPanel);
	// The new environment becomes active and the older one in col-1 is switched off.
	EXPECT_TRUE(stored(created.environment->id)->isActive);
	EXPECT_FALSE(stored("env-old")->isActive);
}

TEST_F(EnvironmentActions, SaveKeepsSecretsInTheKeychainOnly) {
	auto saved = seedEnvironment("env-1", "Dev", {var("token", "s3cret", true, true, "row-t"), var("host", "h")}, true);
	// The ISO timestamps compare correctly as strings.
	EXPECT_GT(saved.updatedAt, std::string("2020-01-01T00:00:00.000Z"));
	// The returned environment keeps the real secret value, while the stored row holds "" for it.
	EXPECT_EQ(saved.variables[0].value, "s3cret"); // the store keeps the real value
	auto row = stored("env-1");
	EXPECT_EQ(row->variables[0].value, "");
	EXPECT_EQ(row->variables[1].value, "h");
	EXPECT_EQ(keychain("env", "env-1", "row-t"), "s3cret");
}

TEST_F(EnvironmentActions, UpsertVariable) {
	seedEnvironment("env-1", "Dev", {var("token", "old", false, false, "r1"), var(" token ", "older", true, false, "r2"),
	                                 var("key", "k", true, true, "r3")},
	                true);
	struct Case {
		std::optional<std::string> active;
		const char *name;
		bool saved;
		std::optional<std::string> message;
		bool open_panel;
	};
	// Cases run in order against the same environment. A name that is empty after trimming is
	// refused with no notice; a missing or unknown environment asks to open the variables panel.
	const Case cases[] = {
	    {std::nullopt, "x", false, "Select or create an environment first", true},
	    {std::string("missing"), "x", false, "Select or create an environment first", true},
	    {std::string("env-1"), "   ", false, std::nullopt, false},
	    {std::string("env-1"), " token ", true, "Updated {{token}} in “Dev”", false},
	    {std::string("env-1"), "fresh", true, "Added {{fresh}} to “Dev”", false},
	};
	for (const auto &c : cases) {
		// Each call passes c.active as the active environment and sets the value "new".
		auto result = onData([&](data::Repository &repo) { return upsertEnvironmentVariable(repo, LOCAL, notices, c.active, c.name, "new"); });
		EXPECT_EQ(result.saved, c.saved) << c.name;
		EXPECT_EQ(result.notice.has_value(), c.message.has_value()) << c.name;
		if (result.notice && c.message) {
			EXPECT_EQ(result.notice->message, *c.message) << c.name;
		}
		EXPECT_EQ(result.openVariablesPanel, c.open_panel) << c.name;
	}
	auto env = stored("env-1");
	// Three seeded rows plus the appended "fresh". Both "token" and " token " match the trimmed
	// name, so both took "new".
	ASSERT_EQ(env->variables.size(), 4u);
	// Every row whose trimmed key matches took the value and is enabled again.
	EXPECT_EQ(env->variables[0].value, "new");
	EXPECT_TRUE(env->variables[0].enabled);
	EXPECT_EQ(env->variables[1].value, "new");
	EXPECT_EQ(env->variables[3].key, "fresh");
	EXPECT_FALSE(env->variables[3].secret);
	// The untouched secret row kept its keychain value through the save.
	EXPECT_EQ(keychain("env", "env-1", "r3"), "k");
}

TEST_F(EnvironmentActions, DeleteRemovesTheRowAndItsSecrets) {
	seedEnvironment("env-1", "Dev", {var("token", "s", true, true, "r1")}, true);
	ASSERT_EQ(keychain("env", "env-1", "r1"), "s");
	// Deleting also removes the environment's secret rows from the keychain.
	auto result = onData([&](data::Repository &repo) { return deleteEnvironment(repo, LOCAL, notices, "env-1"); });
	EXPECT_TRUE(result.saved);
	EXPECT_EQ(result.notice->message, "Deleted environment “Dev”");
	EXPECT_FALSE(stored("env-1"));
	EXPECT_FALSE(keychain("env", "env-1", "r1"));
	// Deleting an environment that no longer exists is reported as not saved.
	auto again = onData([&](data::Repository &repo) { return deleteEnvironment(repo, LOCAL, notices, "env-1"); });
	EXPECT_FALSE(again.saved);
}

TEST_F(EnvironmentActions, CollectionVariables) {
	data::Collection collection;
	collection.id = "col-1";
	collection.name = "Shop";
	collection.createdAt = collection.updatedAt = "2020-01-01T00:00:00.000Z";
	// The collection must exist first; for an unknown id saveCollectionVariables throws instead of
	// returning an unsaved result.
	onData([&](data::Repository &repo) { data::upsertCollection(repo, collection); });
	auto result = onData([&](data::Repository &repo) {
		return saveCollectionVariables(repo, LOCAL, notices, "col-1", {var("apiKey", "k", true, true, "c1"), var("base", "b")});
	});
	ASSERT_TRUE(result.saved);
	EXPECT_EQ(result.collection->variables[0].value, "k");
	EXPECT_GT(result.collection->updatedAt, collection.updatedAt);
	auto row = onData([&](data::Repository &repo) { return data::getCollectionById(repo, "col-1"); });
	// Secrets are split off the same way as for environments, under scope "col".
	EXPECT_EQ(row->variables[0].value, "");
	EXPECT_EQ(row->variables[1].value, "b");
	EXPECT_EQ(keychain("col", "col-1", "c1"), "k");
	EXPECT_THROW(onData([&](data::Repository &repo) { return saveCollectionVariables(repo, LOCAL, notices, "nope", {}); }),
	             data::DataError);
}

TEST_F(EnvironmentActions, PasteImportDestinations) {
	seedEnvironment("env-1", "Dev", {var("HOST", "old", false, false, "h1"), var("token", "t", true, true, "t1")}, true);
	seedEnvironment("env-2", "Other", {var("keep", "1")}, false);
	// Three entries, parsed once and reused for every destination below.
	auto parsed = parseEnvPaste("host=new\nTOKEN=fresh\nextra=1");

	auto run = [&](PasteDestination destination, PasteMode mode, std::optional<std::string> active_collection,
	               std::optional<std::string> active_environment) {
		return onData([&](data::Repository &repo) {
			return importPastedVariables(repo, LOCAL, notices, parsed.entries, destination, mode, active_collection,
			                             active_environment);
		});
	};

	// In the Active destination, host matches HOST ignoring case: it keeps id h1, takes the pasted
	// spelling and is enabled. TOKEN stays secret and its keychain value becomes "fresh".
	auto merged = run({PasteDestination::Kind::Active, std::nullopt, ""}, PasteMode::Merge, std::nullopt, std::string("env-1"));
	ASSERT_TRUE(merged.saved);
	EXPECT_EQ(merged.notice->message, "Updated “Dev” with 3 variables");
	auto env1 = stored("env-1");
	ASSERT_EQ(env1->variables.size(), 3u);
	EXPECT_EQ(env1->variables[0].id, "h1");
	EXPECT_EQ(env1->variables[0].key, "host");
	EXPECT_TRUE(env1->variables[0].enabled);
	EXPECT_TRUE(env1->variables[1].secret);
	EXPECT_EQ(keychain("env", "env-1", "t1"), "fresh");

	// Targets env-2 by id even though env-1 is active; Replace drops its "keep" row.
	auto replaced = run({PasteDestination::Kind::Environment, std::string("env-2"), ""}, PasteMode::Replace, std::nullopt,
	                    std::string("env-1"));
	ASSERT_TRUE(replaced.saved);
	EXPECT_EQ(replaced.notice->message, "Updated “Other” with 3 variables");
	EXPECT_EQ(stored("env-2")->variables.size(), 3u);
	EXPECT_EQ(stored("env-2")->variables[0].key, "host");

	// A blank name falls back to "New environment", and the active collection becomes its
	// collectionId.
	auto created = run({PasteDestination::Kind::New, std::nullopt, "  "}, PasteMode::Merge, std::string("col-1"), std::nullopt);
	ASSERT_TRUE(created.saved);
	EXPECT_EQ(created.notice->message, "Added 3 variables to “New environment”");
	EXPECT_EQ(stored(created.environment->id)->collectionId, "col-1");

	// New without an active collection, and Active or an unknown id without an environment, all
	// fail with a "danger" notice and nothing saved.
	const std::tuple<PasteDestination, std::optional<std::string>, std::optional<std::string>, const char *> failures[] = {
	    {{PasteDestination::Kind::New, std::nullopt, "X"}, std::nullopt, std::nullopt, "Select a collection first"},
	    {{PasteDestination::Kind::Active, std::nullopt, ""}, std::string("col-1"), std::nullopt, "Environment not found"},
	    {{PasteDestination::Kind::Environment, std::string("gone"), ""}, std::string("col-1"), std::nullopt, "Environment not found"},
	};
	for (const auto &[destination, collection, environment, message] : failures) {
		auto result = run(destination, PasteMode::Merge, collection, environment);
		EXPECT_FALSE(result.saved) << message;
		ASSERT_TRUE(result.notice) << message;
		EXPECT_EQ(result.notice->kind, "danger");
		EXPECT_EQ(result.notice->message, message);
	}
}

} // namespace
} // namespace zephra::pipeline
