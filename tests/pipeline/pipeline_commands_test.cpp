/*
 * Exercises the pipeline commands end to end through a bridge::CommandTable. Each test sends a
 * command name and JSON arguments through invokeAndWait, then checks the Outcome's ok flag, result
 * JSON or error text. The fixture opens a LocalData database in a temporary directory, backed by
 * an in-memory SecretStore, and only then registers the pipeline commands against that table and
 * database. The variables_ commands therefore write to a real database file. The tests cover query
 * rows, argument checks, variable tokens and substitution, env paste parsing, request assembly
 * from record JSON, script runs and access-gated variable actions.
 */
#include "pipeline/pipeline_commands.hpp"

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace zephra::pipeline {
namespace {

using nlohmann::json;

class PipelineCommands : public ::testing::Test {
protected:
	// An empty string from open means success. The ASSERT stops the test before any command is
	// registered if the database cannot be opened.
	void SetUp() override {
		ASSERT_EQ(data.open(), "");
		registerPipelineCommands(table, data);
	}
	// Blocks until the named command finishes. Every test reaches the commands only through this
	// helper, so arguments always arrive as JSON, exactly as a front end would send them.
	bridge::Outcome call(const std::string &name, const json &args) {
		return table.invokeAndWait(name, args);
	}
	// Members are built in declaration order, so dir and secrets exist before data, which is built
	// from a path inside dir and from secrets. Moving data above either of them would construct it
	// from members not yet built.
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	data::LocalData data {dir / "orvane.db", secrets};
	bridge::CommandTable table {2};
};

TEST_F(PipelineCommands, UrlAndRowsRoundTrip) {
	auto split = call("split_url", {{"url", "https://h/p?a=1#f"}});
	ASSERT_TRUE(split.ok) << split.error;
	EXPECT_EQ(split.result, (json {{"base", "https://h/p"}, {"query", "a=1"}, {"fragment", "#f"}}));

	// Row "a" matches a key in the URL, so its id ra is reused. Row "c" is disabled and absent
	// from the URL, so it is kept after the parsed rows. That gives three rows: ra, a new row for
	// b, and rc.
	json previous = json::array({{{"id", "ra"}, {"key", "a"}, {"value", "1"}, {"enabled", true}},
	                             {{"id", "rc"}, {"key", "c"}, {"value", "3"}, {"enabled", false}}});
	auto rows = call("parse_query_rows", {{"url", "https://h/p?a=1&b=a+b%26c#f"}, {"previousRows", previous}});
	ASSERT_TRUE(rows.ok) << rows.error;
	ASSERT_EQ(rows.result.size(), 3u);
	EXPECT_EQ(rows.result[0]["id"], "ra");
	// The decoded value: `+` becomes a space and %26 becomes `&`.
	EXPECT_EQ(rows.result[1]["value"], "a b&c");
	EXPECT_EQ(rows.result[2]["id"], "rc");

	// The stale query in the URL is thrown away and rebuilt from the rows. Disabled rc stays out,
	// the fragment is kept, and b's value is encoded back to a+b%26c.
	auto url = call("rebuild_url_with_rows", {{"url", "https://h/p?stale#f"}, {"rows", rows.result}});
	ASSERT_TRUE(url.ok) << url.error;
	EXPECT_EQ(url.result, "https://h/p?a=1&b=a+b%26c#f");
	// Same rows, but only the query text, with no base, `?` or fragment.
	auto query = call("build_query", {{"rows", rows.result}});
	EXPECT_EQ(query.result, "a=1&b=a+b%26c");
	// Without previous rows (or with null) every row is new.
	auto fresh = call("parse_query_rows", {{"url", "?x=1"}, {"previousRows", nullptr}});
	ASSERT_TRUE(fresh.ok) << fresh.error;
	EXPECT_EQ(fresh.result[0]["key"], "x");
}

// Arguments are validated before any command body runs. Each message names the argument and the
// command, then the type mismatch, with a path such as `[0]` or `variables` when the bad value is
// nested.
TEST_F(PipelineCommands, ArgumentsAreCheckedFirst) {
	const std::tuple<const char *, json, const char *> cases[] = {
	    {"split_url", json {{"url", 5}}, "invalid args `url` for command `split_url`: expected a string, found an integer"},
	    {"build_query", json::object(), "invalid args `rows` for command `build_query`: command build_query missing required key rows"},
	    {"build_query", json {{"rows", json::array({"x"})}},
	     "invalid args `rows` for command `build_query`: expected an object, found a string at `[0]`"},
	    {"run_script", json {{"code", "1"}, {"context", json {{"variables", 3}}}},
	     "invalid args `context` for command `run_script`: expected an array, found an integer at `variables`"},
	    {"apply_pasted_variables", json {{"variables", json::array()}, {"entries", json::array()}, {"mode", "swap"}},
	     "invalid args `mode` for command `apply_pasted_variables`: expected \"merge\" or \"replace\""},
	};
	for (const auto &[name, args, message] : cases) {
		auto outcome = call(name, args);
		EXPECT_FALSE(outcome.ok) << name;
		EXPECT_EQ(outcome.error, message) << name;
	}
}

TEST_F(PipelineCommands, VariableHighlightingAndDescriptions) {
	json scope = {
	    {"environment", json::array({{{"id", "1"}, {"key", "host"}, {"value", "h"}, {"enabled", true}, {"secret", false}}})},
	    {"environmentName", "Dev"},
	};
	// The text splits into three tokens: the variable host, the literal "/", and the variable
	// missing, whose surrounding spaces are trimmed from its name. Found tokens carry a
	// description whose originLabel is the scope's environmentName.
	auto tokens = call("split_variable_tokens", {{"text", "{{host}}/{{ missing }}"}, {"scope", scope}});
	ASSERT_TRUE(tokens.ok) << tokens.error;
	ASSERT_EQ(tokens.result.size(), 3u);
	EXPECT_EQ(tokens.result[0]["found"], true);
	EXPECT_EQ(tokens.result[0]["description"]["originLabel"], "Dev");
	EXPECT_EQ(tokens.result[1], (json {{"kind", "text"}, {"text", "/"}}));
	EXPECT_EQ(tokens.result[2]["name"], "missing");
	EXPECT_EQ(tokens.result[2]["found"], false);
	// Without a scope, tokens carry no found key at all, rather than found=false.
	auto plain = call("split_variable_tokens", {{"text", "{{host}}"}});
	EXPECT_FALSE(plain.result[0].contains("found"));

	auto described = call("describe_variable", {{"name", "host"}, {"scope", scope}});
	EXPECT_EQ(described.result["displayValue"], "h");
	// An unknown reference stays verbatim in the value and is listed in unresolved. deniedSecrets
	// is an empty array rather than absent.
	auto substituted = call("substitute_variables", {{"text", "{{host}}{{x}}"}, {"scope", scope}});
	EXPECT_EQ(substituted.result, (json {{"value", "h{{x}}"}, {"unresolved", {"x"}}, {"deniedSecrets", json::array()}}));
}

TEST_F(PipelineCommands, PasteParseAndApply) {
	auto parsed = call("parse_env_paste", {{"text", "export API_KEY=\"abc\"\n=x\nHOST: h"}});
	ASSERT_TRUE(parsed.ok) << parsed.error;
	EXPECT_EQ(parsed.result["entries"][0], (json {{"key", "API_KEY"}, {"value", "abc"}, {"secret", true}}));
	EXPECT_EQ(parsed.result["skipped"][0], (json {{"line", 2}, {"reason", "Expected KEY=value or KEY: value"}}));
	EXPECT_EQ(parsed.result["skippedMessage"], "Skipped 1 line that weren’t KEY=value.");
	json existing = json::array({{{"id", "h1"}, {"key", "host"}, {"value", "old"}, {"enabled", false}, {"secret", false}}});
	// In merge mode, pasted HOST matches the existing row host regardless of case. It keeps id h1,
	// takes the pasted key spelling and becomes enabled. API_KEY has no match and is appended,
	// giving two rows.
	auto applied = call("apply_pasted_variables", {{"variables", existing}, {"entries", parsed.result["entries"]}, {"mode", "merge"}});
	ASSERT_TRUE(applied.ok) << applied.error;
	ASSERT_EQ(applied.result.size(), 2u);
	EXPECT_EQ(applied.result[0]["id"], "h1");
	EXPECT_EQ(applied.result[0]["key"], "HOST");
	EXPECT_EQ(applied.result[0]["enabled"], true);
}

TEST_F(PipelineCommands, AssembleRequestFromTheRecordJson) {
	json draft = {
	    {"id", "r1"}, {"method", "PUT"}, {"url", "{{host}}/x?old=1"},
	    {"headers", json::array({{{"id", "h"}, {"key", "X-A"}, {"value", "{{nope}}"}, {"enabled", true}}})},
	    {"queryParams", json::array({{{"id", "q"}, {"key", "q"}, {"value", "1"}, {"enabled", true}}})},
	    {"body", {{"mode", "raw"}, {"raw", "{}"}, {"rawLanguage", "json"}}},
	    {"auth", {{"type", "inherit"}}},
	    {"settings", {{"followRedirects", true}, {"timeoutMs", 500}, {"verifyTls", true}}},
	};
	json scope = {{"global", json::array({{{"id", "g"}, {"key", "host"}, {"value", "https://h"}, {"enabled", true}, {"secret", false}}})}};
	// The draft's auth is inherit, so the collection's basic auth applies; with no username or
	// password it yields the Og== credential.
	auto outcome = call("assemble_request", {{"draft", draft}, {"collectionAuth", {{"type", "basic"}}}, {"scope", scope}});
	ASSERT_TRUE(outcome.ok) << outcome.error;
	auto payload = outcome.result["payload"];
	// The query comes only from queryParams, so old=1 is dropped. host resolves from the global
	// scope.
	EXPECT_EQ(payload["url"], "https://h/x?q=1");
	// Header order is: the draft's own headers, then Authorization, then the Content-Type added
	// for a JSON raw body. The unknown {{nope}} is sent literally.
	EXPECT_EQ(payload["headers"], json::parse(R"([["X-A","{{nope}}"],["Authorization","Basic Og=="],["Content-Type","application/json"]])"));
	EXPECT_EQ(payload["rawBody"], "{}");
	EXPECT_EQ(payload["timeoutMs"], 500);
	EXPECT_EQ(outcome.result["unresolved"], json::array({"nope"}));
	// A missing collection means no authentication for an inheriting draft.
	auto orphan = call("assemble_request", {{"draft", draft}, {"collectionAuth", nullptr}, {"scope", scope}});
	ASSERT_TRUE(orphan.ok) << orphan.error;
	// The two headers left are X-A and the added Content-Type.
	EXPECT_EQ(orphan.result["payload"]["headers"].size(), 2u);
}

TEST_F(PipelineCommands, RunScriptAnswersWithTheResult) {
	json context = {{"variables", json::array({{{"id", "1"}, {"key", "a"}, {"value", "1"}, {"enabled", true}, {"secret", false}}})},
	                {"response", {{"status", 200}, {"statusText", "OK"}, {"headers", json::array()}, {"body", "{\"t\":5}"},
	                              {"bodyEncoding", "utf8"}, {"latencyMs", 3}}}};
	// The script reads t from the response body and stores it. It then appears as a new variable
	// at index 1, with the number 5 turned into the string "5".
	auto outcome = call("run_script", {{"code", "pm.environment.set('t', pm.response.json().t); pm.test('ok', () => {})"},
	                                   {"context", context}});
	ASSERT_TRUE(outcome.ok) << outcome.error;
	EXPECT_EQ(outcome.result["variables"][1]["value"], "5");
	EXPECT_EQ(outcome.result["tests"], json::parse(R"([{"name":"ok","passed":true}])"));
	EXPECT_FALSE(outcome.result.contains("error"));

	auto failed = call("run_script", {{"code", "throw 'nope'"}, {"context", {{"variables", json::array()}}}});
	ASSERT_TRUE(failed.ok); // a failed script is a result, not a command failure
	EXPECT_EQ(failed.result["error"], "nope");
	// Blank code leaves the variables exactly as given.
	auto blank = call("run_script", {{"code", "   "}, {"context", context}});
	EXPECT_EQ(blank.result["variables"], context["variables"]);
}

TEST_F(PipelineCommands, VariablesActionsThroughTheTable) {
	// A signed-out personal workspace with no role is allowed to save.
	json local = {{"role", nullptr}, {"signedIn", false}, {"personalWorkspace", true}};
	// A new environment is created and saved. creatingEnvironmentId echoes its id.
	auto created = call("variables_create_environment", {{"access", local}, {"activeCollectionId", "col-1"}});
	ASSERT_TRUE(created.ok) << created.error;
	EXPECT_EQ(created.result["saved"], true);
	std::string id = created.result["environment"]["id"];
	EXPECT_EQ(created.result["creatingEnvironmentId"], id);

	// Merges a secret variable into the active environment. The notice quotes the default name the
	// environment was created with.
	auto pasted = call("variables_import_paste", {{"access", local},
	                                              {"entries", json::array({{{"key", "token"}, {"value", "t"}, {"secret", true}}})},
	                                              {"destination", {{"kind", "active"}}},
	                                              {"mode", "merge"},
	                                              {"activeEnvironmentId", id}});
	ASSERT_TRUE(pasted.ok) << pasted.error;
	EXPECT_EQ(pasted.result["notice"], (json {{"kind", "success"}, {"message", "Updated “New environment” with 1 variable"}}));
	EXPECT_EQ(pasted.result["environment"]["variables"][0]["value"], "t");

	json viewer = {{"role", "viewer"}, {"signedIn", true}, {"personalWorkspace", false}};
	// A viewer in a shared workspace is refused as a result, not an error: ok stays true, saved is
	// false and the notice kind is viewOnly.
	auto refused = call("variables_upsert_environment_variable",
	                    {{"access", viewer}, {"activeEnvironmentId", id}, {"name", "a"}, {"value", "b"}});
	ASSERT_TRUE(refused.ok) << refused.error;
	EXPECT_EQ(refused.result["saved"], false);
	EXPECT_EQ(refused.result["notice"]["kind"], "viewOnly");

	// Missing access and an unknown destination kind fail argument validation with these messages.
	const std::tuple<const char *, json, const char *> bad[] = {
	    {"variables_delete_environment", json {{"id", id}},
	     "invalid args `access` for command `variables_delete_environment`: command variables_delete_environment missing required key access"},
	    {"variables_import_paste",
	     json {{"access", local}, {"entries", json::array()}, {"destination", {{"kind", "elsewhere"}}}, {"mode", "merge"}},
	     "invalid args `destination` for command `variables_import_paste`: expected kind \"active\", \"environment\" or \"new\""},
	};
	for (const auto &[name, args, message] : bad) {
		auto outcome = call(name, args);
		EXPECT_FALSE(outcome.ok) << name;
		EXPECT_EQ(outcome.error, message) << name;
	}
	// A failed database write reaches the caller as the command's error.
	auto missing = call("variables_save_collection_variables",
	                    {{"access", local}, {"collectionId", "nope"}, {"variables", json::array()}});
	EXPECT_FALSE(missing.ok);
	EXPECT_EQ(missing.error, "Collection not found");
}

} // namespace
} // namespace zephra::pipeline
