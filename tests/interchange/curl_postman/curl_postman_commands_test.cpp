// The commands as the UI calls them: argument checks, results, and imports saved to a real
// SQLite file (secret values in the in-memory secret store), all or nothing.

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "interchange/commands/curl_postman_commands.hpp"
#include "interchange/postman/postman_import.hpp"
#include "interchange/shared/import_persist.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#ifndef ZEPHRA_POSTMAN_FIXTURES
#error "ZEPHRA_POSTMAN_FIXTURES must name tests/fixtures/postman"
#endif

namespace zephra::interchange {
namespace {

using bridge::Outcome;
using nlohmann::json;

// Runs the cURL and Postman commands the way the UI does, through a command table whose data layer
// writes a SQLite file in a temporary directory and keeps secret values in an in-memory secret
// store. Members are built in declaration order, so the directory exists before the database path
// is made from it, and the secret store exists before the data layer that is given it. The
// constructor opens the database before the commands are registered against it. `call` returns the
// raw outcome, and `ok` also expects success. `snapshot` reads every saved row back, and `secret`
// looks up a stored value by scope, owner id and row id.
class CurlPostmanCommands : public testing::Test {
protected:
	CurlPostmanCommands() : secrets(secrets::Backend::Memory), data(dir / "orvane.db", secrets) {
		// An empty string from `open` counts as success; any other text is the error and fails the
		// test.
		EXPECT_EQ(data.open(), "");
		registerInterchangeCurlPostmanCommands(table, data);
	}

	Outcome call(const std::string &name, const json &args) {
		// Blocks until the command has run, so the test can read its result or the database
		// straight after.
		return table.invokeAndWait(name, args);
	}

	// Uses EXPECT, not ASSERT, so a failed command still returns whatever its result value is and
	// the test goes on to report the later mismatches too.
	json ok(const std::string &name, const json &args) {
		Outcome out = call(name, args);
		EXPECT_TRUE(out.ok) << name << ": " << out.error;
		return out.resultValue();
	}

	data::Snapshot snapshot() {
		// The repository work runs through the data layer, and `get` waits for it and rethrows
		// anything it raised.
		return data.run([](data::Repository &repo) { return data::loadSnapshot(repo); }).get();
	}

	// Gives nullopt when nothing is stored under the key, which is how the tests show that a
	// secret was never written or was removed again.
	std::optional<std::string> secret(const std::string &scope, const std::string &owner, const std::string &row) {
		return secrets.get(data::secretKey(scope, owner, row)).value;
	}

	testkit::TempDir dir;
	secrets::SecretStore secrets;
	data::LocalData data;
	bridge::CommandTable table {2};
};

// These commands only parse or format text and never touch the database. Argument errors fail the
// outcome itself, while a cURL text that cannot be read gives a successful outcome whose result
// says `ok: false`.
TEST_F(CurlPostmanCommands, PureCommands) {
	json parsed = ok("parse_curl", {{"text", "curl -H 'Authorization: Bearer t0k' https://api.example.com/v1/users"}});
	EXPECT_EQ(parsed["ok"], true);
	EXPECT_EQ(parsed["build"]["request"]["url"], "{{baseUrl}}/v1/users");
	EXPECT_EQ(parsed["build"]["environmentName"], "api.example.com");

	json literal = ok("parse_curl", {{"text", "curl https://api.example.com/v1/users"}, {"templateEnv", false}});
	EXPECT_EQ(literal["build"]["request"]["url"], "https://api.example.com/v1/users");

	json failed = ok("parse_curl", {{"text", "curl -X BREW https://h/x"}});
	EXPECT_EQ(failed["ok"], false);
	EXPECT_EQ(failed["error"]["message"], "Unknown HTTP method \xE2\x80\x9C" "BREW\xE2\x80\x9D.");

	EXPECT_EQ(ok("looks_like_curl", {{"text", "$ curl https://h"}}), true);
	// Worked example: method get and path /users/7 give "Get Users by Id", with the numeric
	// segment turned into "by Id".
	EXPECT_EQ(ok("suggest_request_name", {{"name", "New request"}, {"method", "get"}, {"url", "https://h/users/7"}}), "Get Users by Id");
	json request = parsed["build"]["request"];
	// Writing the parsed request back shows the bearer value replaced by `{{token}}`, the variable
	// the parse moved it into.
	EXPECT_EQ(ok("curl_from_request", {{"request", request}}),
	          "curl \\\n  '{{baseUrl}}/v1/users' \\\n  -H \\\n  'Authorization: Bearer {{token}}'");

	Outcome missing = call("parse_curl", json::object());
	EXPECT_FALSE(missing.ok);
	// `rfind(prefix, 0) == 0` tests that the error starts with the prefix, so the rest of the
	// message may change freely.
	EXPECT_EQ(missing.error.rfind("invalid args `text` for command `parse_curl`", 0), 0u) << missing.error;
}

TEST_F(CurlPostmanCommands, ImportCurlCreatesCollectionRequestAndEnvironment) {
	// A null `collectionId` makes the command create a collection named after the host, placed at
	// `collectionSortOrder`.
	json first = ok("import_curl", {{"text", "curl -H 'Authorization: Bearer s3cret' 'https://api.example.com/v1/users?limit=5'"},
	                                {"collectionId", nullptr},
	                                {"collectionSortOrder", 3},
	                                {"requestSortOrder", 0}});
	ASSERT_EQ(first["ok"], true);
	const json &saved = first["saved"];
	// The count of 2 is `baseUrl` from the host and `token` from the bearer header.
	EXPECT_EQ(saved["message"], "Imported GET \xE2\x80\x9Cusers\xE2\x80\x9D \xC2\xB7 2 env variables");
	EXPECT_EQ(saved["collection"]["name"], "api.example.com");
	EXPECT_EQ(saved["environmentCreated"], true);
	// The ids are kept to look secrets up later and to send the second import into the same
	// collection.
	std::string collection_id = saved["collection"]["id"];
	std::string env_id = saved["environment"]["id"];

	data::Snapshot s = snapshot();
	ASSERT_EQ(s.collections.size(), 1u);
	EXPECT_EQ(s.collections[0].sortOrder, 3);
	ASSERT_EQ(s.requests.size(), 1u);
	EXPECT_EQ(s.requests[0].collectionId, collection_id);
	EXPECT_EQ(s.requests[0].url, "{{baseUrl}}/v1/users?limit=5");
	EXPECT_EQ(s.requests[0].auth.bearerToken, "{{token}}");
	ASSERT_EQ(s.environments.size(), 1u);
	const data::Environment &env = s.environments[0];
	EXPECT_TRUE(env.isActive);
	ASSERT_EQ(env.variables.size(), 2u);
	EXPECT_EQ(env.variables[1].key, "token");
	EXPECT_EQ(env.variables[1].value, ""); // blank in the database…
	EXPECT_EQ(secret("env", env_id, env.variables[1].id), "s3cret"); // …the value in the keychain
	// The saved environment returned to the caller carries the real value, although the database
	// row is blank.
	EXPECT_EQ(saved["environment"]["variables"][1]["value"], "s3cret");

	// A second command for the same host joins the environment; existing values stay.
	json second = ok("import_curl", {{"text", "curl -u bob:pw -H 'Authorization: Bearer other' https://api.example.com/v1/teams"},
	                                 {"collectionId", collection_id},
	                                 {"requestSortOrder", 1}});
	ASSERT_EQ(second["ok"], true);
	// With an existing `collectionId` no collection is made, so `collection` comes back null.
	EXPECT_EQ(second["saved"]["collection"], nullptr);
	EXPECT_EQ(second["saved"]["environmentCreated"], false);
	s = snapshot();
	EXPECT_EQ(s.collections.size(), 1u);
	EXPECT_EQ(s.requests.size(), 2u);
	ASSERT_EQ(s.environments.size(), 1u);
	EXPECT_EQ(s.environments[0].id, env_id);
	EXPECT_EQ(s.environments[0].variables.size(), 2u); // token already there: not overwritten, nothing new
	EXPECT_EQ(secret("env", env_id, s.environments[0].variables[1].id), "s3cret");
	EXPECT_EQ(second["saved"]["environment"]["variables"][1]["value"], "s3cret");

	// Without a bearer header, `-u bob:pw` adds `username` and `password`, which gives 4 variables
	// in all. The message counts 3 because the command uses `baseUrl`, `username` and `password`.
	json third = ok("import_curl", {{"text", "curl -u bob:pw https://api.example.com/v1/teams"}, {"collectionId", collection_id}});
	s = snapshot();
	ASSERT_EQ(s.environments[0].variables.size(), 4u);
	EXPECT_EQ(s.environments[0].variables[2].key, "username");
	EXPECT_EQ(s.environments[0].variables[2].value, "bob");
	EXPECT_EQ(secret("env", env_id, s.environments[0].variables[3].id), "pw");
	EXPECT_EQ(third["saved"]["message"], "Imported GET \xE2\x80\x9Cteams\xE2\x80\x9D \xC2\xB7 3 env variables");

	// A parse failure is still a successful outcome with `ok: false`, and nothing new is saved:
	// the request count stays 3.
	json failed = ok("import_curl", {{"text", "curl -d @body.json https://h/x"}});
	EXPECT_EQ(failed["ok"], false);
	EXPECT_EQ(snapshot().requests.size(), 3u);

	// An unknown collection id fails the whole outcome, and again no request is saved.
	Outcome unknown = call("import_curl", {{"text", "curl https://h/x"}, {"collectionId", "no-such-collection"}});
	EXPECT_FALSE(unknown.ok);
	EXPECT_NE(unknown.error.find("does not exist"), std::string::npos) << unknown.error;
	EXPECT_EQ(snapshot().requests.size(), 3u);
}

// A single folder with two requests, and a top-level request given only as a URL string. `apiKey`
// is typed secret, and `{{token}}` appears only in auth, which gives the three environment
// variables `baseUrl`, `apiKey` and `token`.
const char *COLLECTION = R"({
  "info": {"name": "Shop"},
  "variable": [{"key": "baseUrl", "value": "https://shop.example.com"}, {"key": "apiKey", "value": "k-123", "type": "secret"}],
  "item": [
    {"name": "Orders", "item": [
      {"name": "List", "request": {"url": "{{baseUrl}}/orders", "header": [{"key": "X-Key", "value": "{{apiKey}}"}]}},
      {"name": "Create", "request": {"method": "POST", "url": "{{baseUrl}}/orders", "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "{{token}}"}]}}}
    ]},
    {"name": "Ping", "request": "{{baseUrl}}/ping"}
  ]
})";

TEST_F(CurlPostmanCommands, ImportPostmanCollectionSavesEverything) {
	// Null workspace and owner ids are accepted.
	json result = ok("import_postman", {{"text", COLLECTION}, {"workspaceId", nullptr}, {"ownerId", nullptr}});
	EXPECT_EQ(result["kind"], "collection");
	EXPECT_EQ(result["message"], "Imported \xE2\x80\x9CShop\xE2\x80\x9D \xE2\x80\x94 3 requests, 1 folder \xC2\xB7 3 env variables");
	EXPECT_EQ(result["summary"]["requests"], 3);
	data::Snapshot s = snapshot();
	ASSERT_EQ(s.collections.size(), 1u);
	EXPECT_EQ(s.folders.size(), 1u);
	EXPECT_EQ(s.requests.size(), 3u);
	ASSERT_EQ(s.environments.size(), 1u);
	EXPECT_TRUE(s.environments[0].isActive);
	EXPECT_EQ(s.environments[0].name, "Shop Environment");
	// Secret values live in the keychain only.
	const data::Collection &c = s.collections[0];
	// The secret collection variable is stored blank; its value sits under the `col` scope, keyed
	// by collection id and variable id.
	EXPECT_EQ(c.variables[1].value, "");
	EXPECT_EQ(secret("col", c.id, c.variables[1].id), "k-123");
	const data::Environment &env = s.environments[0];
	EXPECT_EQ(env.variables[1].key, "apiKey");
	EXPECT_EQ(env.variables[1].value, "");
	EXPECT_EQ(secret("env", env.id, env.variables[1].id), "k-123");
	EXPECT_EQ(env.variables[2].key, "token");
	// `token` has no value in the file, yet it becomes a secret environment variable because
	// bearer auth uses it.
	EXPECT_TRUE(env.variables[2].secret);

	// A later import makes its own environment the only active one.
	ok("import_postman", {{"text", COLLECTION}});
	s = snapshot();
	ASSERT_EQ(s.environments.size(), 2u);
	// Exactly one of the two environments is active after the second import.
	EXPECT_NE(s.environments[0].isActive, s.environments[1].isActive);
}

TEST_F(CurlPostmanCommands, ImportPostmanWithoutSavingAndFromAFile) {
	// With `persist` false, the command returns the import tree and writes nothing.
	json preview = ok("import_postman", {{"text", COLLECTION}, {"persist", false}});
	EXPECT_EQ(preview["collection"]["name"], "Shop");
	EXPECT_TRUE(snapshot().collections.empty());

	// The previewed tree saved later, as the OpenAPI import's tree is.
	ok("save_import_tree", {{"tree", preview}});
	data::Snapshot saved = snapshot();
	ASSERT_EQ(saved.collections.size(), 1u);
	// Saving later keeps the ids the preview tree already carried.
	EXPECT_EQ(saved.collections[0].id, preview["collection"]["id"]);
	EXPECT_EQ(saved.requests.size(), 3u);
	EXPECT_EQ(saved.folders.size(), 1u);
	ASSERT_EQ(saved.environments.size(), 1u);
	EXPECT_TRUE(saved.environments[0].isActive);
	EXPECT_EQ(secret("col", saved.collections[0].id, saved.collections[0].variables[1].id), "k-123");
	// A tree without a collection is rejected.
	Outcome bad_tree = call("save_import_tree", {{"tree", {{"folders", json::array()}}}});
	EXPECT_FALSE(bad_tree.ok);

	std::string fixture = std::string(ZEPHRA_POSTMAN_FIXTURES) + "/kmk-blog.postman_collection.json";
	json from_file = ok("import_postman", {{"path", fixture}});
	EXPECT_EQ(from_file["summary"]["requests"], 19);
	// 22 is the 3 requests saved from the preview plus the 19 in the fixture file.
	EXPECT_EQ(snapshot().requests.size(), 22u);
}

TEST_F(CurlPostmanCommands, ImportPostmanEnvironment) {
	const char *env_text = R"({"name": "Staging", "values": [
	    {"key": "host", "value": "staging.example.com", "enabled": true},
	    {"key": "signingKey", "value": "sk-1", "type": "secret"}]})";
	// An environment export needs `activeCollectionId`, so this import fails and saves nothing.
	Outcome without = call("import_postman", {{"text", env_text}});
	EXPECT_FALSE(without.ok);
	EXPECT_EQ(without.error, "Select a collection before importing an environment");
	EXPECT_TRUE(snapshot().environments.empty());

	ok("import_postman", {{"text", COLLECTION}});
	std::string collection_id = snapshot().collections.at(0).id;
	json result = ok("import_postman", {{"text", env_text}, {"activeCollectionId", collection_id}});
	EXPECT_EQ(result["kind"], "environment");
	EXPECT_EQ(result["message"], "Imported environment \xE2\x80\x9CStaging\xE2\x80\x9D (2 variables)");
	data::Snapshot s = snapshot();
	ASSERT_EQ(s.environments.size(), 2u);
	for (const auto &env : s.environments) {
		// Only the newly imported Staging environment is active; the collection's own environment
		// is switched off.
		EXPECT_EQ(env.isActive, env.name == "Staging") << env.name;
		if (env.name == "Staging") {
			EXPECT_EQ(env.collectionId, collection_id);
			EXPECT_TRUE(env.variables[1].secret);
			EXPECT_EQ(env.variables[1].value, "");
			EXPECT_EQ(secret("env", env.id, env.variables[1].id), "sk-1");
		}
	}
}

TEST_F(CurlPostmanCommands, ImportPostmanFailures) {
	struct Case {
		json args;
		std::string error_part;
	};
	testkit::TempDir other;
	// The file holds a byte that cannot appear in UTF-8, so reading it from a path must fail on
	// the encoding.
	std::ofstream(other / "bad.json", std::ios::binary) << "{\"item\": [\"\xFF\"]}";
	const Case cases[] = {
	    {{{"text", R"({"openapi": "3.0.0"})"}}, "Not a Postman Collection v2.1 or environment export"},
	    {{{"text", "[1, 2"}}, "parse error"},
	    {{{"text", std::string(300, '[') + std::string(300, ']')}}, "nested more than 256 levels"},
	    {{{"path", (other / "bad.json").string()}}, "UTF-8"},
	    {{{"path", (other / "none.json").string()}}, "Could not read none.json"},
	    {{{"text", "{}"}, {"path", "/x"}}, "give either `text` or `path`"},
	    {json::object(), "give either `text` or `path`"},
	};
	for (const auto &c : cases) {
		Outcome out = call("import_postman", c.args);
		EXPECT_FALSE(out.ok) << c.args.dump();
		EXPECT_NE(out.error.find(c.error_part), std::string::npos) << out.error;
		// The error outcome must still dump to JSON; nlohmann's `dump` throws on text that is not
		// valid UTF-8, so raw bytes must not reach the message.
		EXPECT_NO_THROW((void)out.toJson().dump());
	}
	// None of the failing calls left a collection behind.
	EXPECT_TRUE(snapshot().collections.empty());
}

TEST_F(CurlPostmanCommands, FailedImportLeavesNothingBehind) {
	// The database refuses the third request half-way through the import.
	data.run([](data::Repository &repo) {
		    // The trigger aborts the insert of the request named Ping, so the import fails after
		    // some rows are already written.
		    repo.db.exec("CREATE TRIGGER refuse BEFORE INSERT ON requests WHEN NEW.name = 'Ping' "
		                 "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
		    // `run` needs the lambda to return a value, so it returns a dummy 0.
		    return 0;
	    })
	    .get();
	Outcome out = call("import_postman", {{"text", COLLECTION}});
	ASSERT_FALSE(out.ok);
	EXPECT_NE(out.error.find("refused by test"), std::string::npos) << out.error;
	data::Snapshot s = snapshot();
	EXPECT_TRUE(s.collections.empty());
	EXPECT_TRUE(s.folders.empty());
	EXPECT_TRUE(s.requests.empty());
	EXPECT_TRUE(s.environments.empty());
	// The secret values written before the database failed are taken back.
	auto built = buildPostmanCollection(json::parse(COLLECTION), {});
	ASSERT_TRUE(built.tree);
	const ImportTree &tree = *built.tree;
	// The database error comes out of `run` as `data::DataError` when `get` rethrows it.
	EXPECT_THROW(data.run([&tree](data::Repository &repo) {
		                 persistImportTree(repo, tree);
		                 return 0;
	                 })
	                 .get(),
	             data::DataError);
	// The secret written for the collection's `apiKey` was removed when the save failed.
	EXPECT_FALSE(secret("col", tree.collection.id, tree.collection.variables[1].id));
	const data::Environment &env = tree.environments.at(0);
	EXPECT_FALSE(secret("env", env.id, env.variables[1].id));
	EXPECT_TRUE(snapshot().collections.empty());

	// The URL path makes the request name Ping, so the same trigger refuses it and the new
	// collection is rolled back.
	Outcome curl = call("import_curl", {{"text", "curl https://h.example.com/Ping"}, {"collectionId", nullptr}});
	ASSERT_FALSE(curl.ok);
	EXPECT_TRUE(snapshot().collections.empty()); // the collection made for it is gone again
}

TEST_F(CurlPostmanCommands, ExportPostman) {
	json imported = ok("import_postman", {{"text", COLLECTION}, {"persist", false}});
	// Export takes the collection, folders and requests as arguments rather than reading them from
	// the database.
	json args {{"collection", imported["collection"]}, {"folders", imported["folders"]}, {"requests", imported["requests"]}};
	json whole = ok("export_postman", args);
	EXPECT_EQ(whole["fileName"], "Shop.postman_collection.json");
	json doc = json::parse(whole["text"].get<std::string>());
	// The two top-level items are the Orders folder and the Ping request.
	EXPECT_EQ(doc["item"].size(), 2u);
	EXPECT_EQ(doc["variable"][1]["value"], ""); // the secret's value is not written

	std::string path = (dir / "out.postman_collection.json").string();
	// `folderId` limits the export to that folder, and `path` also writes the text to that file.
	args["folderId"] = imported["folders"][0]["id"];
	args["path"] = path;
	json folder = ok("export_postman", args);
	EXPECT_EQ(folder["fileName"], "Shop-Orders.postman_collection.json");
	EXPECT_EQ(folder["path"], path);
	std::ifstream in(path);
	std::stringstream text;
	text << in.rdbuf();
	// The file on disk holds exactly the text the command returned.
	EXPECT_EQ(text.str(), folder["text"]);

	// An unknown folder id fails, and so does a path in a directory that does not exist.
	args["folderId"] = "missing";
	Outcome missing = call("export_postman", args);
	EXPECT_FALSE(missing.ok);
	args["folderId"] = nullptr;
	args["path"] = (dir / "no-such-dir" / "x.json").string();
	Outcome unwritable = call("export_postman", args);
	EXPECT_FALSE(unwritable.ok);
}

} // namespace
} // namespace zephra::interchange
