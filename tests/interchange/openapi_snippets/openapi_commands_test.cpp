// The bridge commands: arguments checked, results shaped for the UI, failures as plain text.
#include "interchange/commands/openapi_snippet_commands.hpp"
#include "interchange/openapi/openapi_fetch.hpp"

#include "bridge/command_table.hpp"
#include "http/http_engine.hpp"
#include "oauth/oauth2_session.hpp"
#include "prefs/preference_store.hpp"
#include "secrets/secret_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::interchange;
using nlohmann::json;

namespace {

class Commands : public ::testing::Test {
protected:
	void SetUp() override {
		// Commands are registered again for every test against that test's own preference file, so
		// a target or settings saved in one test never reach another.
		registerInterchangeOpenApiSnippetCommands(table_, engineDocumentFetcher(engine_), prefs_);
	}
	// dir_ must stay declared first: members are constructed in declaration order, and engine_ and
	// prefs_ are given paths under it.
	testkit::TempDir dir_;
	http::HttpEngine engine_ {dir_ / "spill"};
	prefs::PreferenceStore prefs_ {dir_ / "preferences.json"};
	bridge::CommandTable table_ {2};
};

TEST_F(Commands, ImportOpenApiReturnsTheTreeAndTheNotice) {
	// The document has three operations on two paths, two of them tagged items and one with no
	// tags. The notice and the summary report 3 requests and 2 folders.
	const std::string doc = R"({"openapi":"3.0.0","info":{"title":"Shop"},
	  "components":{"securitySchemes":{"b":{"type":"http","scheme":"bearer"}}},
	  "paths":{"/items":{"get":{"tags":["items"]},"post":{"tags":["items"]}},"/ping":{"get":{}}}})";
	testkit::LoopbackHttpServer server([&](httplib::Server &s) {
		s.Get("/openapi.json", [&](const httplib::Request &, httplib::Response &res) { res.set_content(doc, "application/json"); });
	});
	// The input carries padding spaces and a trailing slash. After trimming, the candidates are
	// tried in order. /docs and /docs-json have no route here, so the third candidate,
	// /openapi.json, becomes the resolved URL. A null workspaceId is passed through as null, and
	// ownerId is copied onto the collection.
	auto out = table_.invokeAndWait("import_openapi", {{"input", "  " + server.url("/docs/") + " "}, {"workspaceId", nullptr}, {"ownerId", "u1"}});
	ASSERT_TRUE(out.ok) << out.error;
	const json &tree = out.result["tree"];
	EXPECT_EQ(out.result["resolvedUrl"], server.url("/openapi.json"));
	// The notice is built from the collection title, the request and folder counts, and the
	// resolved URL at the end, not the URL the user typed.
	EXPECT_EQ(out.result["message"], "Imported \xE2\x80\x9CShop\xE2\x80\x9D from Swagger \xE2\x80\x94 3 requests, 2 folders \xC2\xB7 " +
	                                     server.url("/openapi.json"));
	// secretValues comes back as an empty array, even though the environment lists token as a
	// secret variable.
	EXPECT_EQ(out.result["secretValues"], json::array());
	EXPECT_EQ(tree["collection"]["name"], "Shop");
	EXPECT_EQ(tree["collection"]["ownerId"], "u1");
	EXPECT_TRUE(tree["collection"]["workspaceId"].is_null());
	// The bearer security scheme becomes the collection's auth type and adds a secret token
	// variable at index 1 of the first environment.
	EXPECT_EQ(tree["collection"]["auth"]["type"], "bearer");
	EXPECT_EQ(tree["requests"].size(), 3u);
	EXPECT_EQ(tree["environments"][0]["variables"][1]["key"], "token");
	EXPECT_EQ(tree["environments"][0]["variables"][1]["secret"], true);
	EXPECT_EQ(tree["summary"]["requests"], 3);
	EXPECT_EQ(tree["summary"]["skipped"], json::array());

	// With counts of 1, the notice uses the singular words request and folder.
	EXPECT_EQ(swaggerImportNotice("One", 1, 1, "u"), "Imported \xE2\x80\x9COne\xE2\x80\x9D from Swagger \xE2\x80\x94 1 request, 1 folder \xC2\xB7 u");
}

TEST_F(Commands, ImportFailuresAreThePlainMessages) {
	// A string that is not a URL yields the plain validation message. A number where a string is
	// expected fails argument checking instead, and rfind(…, 0) == 0 tests only that the message
	// starts with the given prefix.
	EXPECT_EQ(table_.invokeAndWait("import_openapi", {{"input", "nope"}}).error, "Enter a valid http{s} URL");
	EXPECT_EQ(table_.invokeAndWait("import_openapi", {{"input", 5}}).error.rfind("invalid args `input` for command `import_openapi`: ", 0), 0u);
	// Nothing is expected to answer on loopback port 9. The error is compared by prefix only,
	// because notes for the later candidates follow the first fetch failed line.
	auto missing = table_.invokeAndWait("import_openapi", {{"input", "http://127.0.0.1:9/x.json"}});
	EXPECT_FALSE(missing.ok);
	EXPECT_EQ(missing.error.rfind("Could not load an OpenAPI document from that URL.\nTried:\nhttp://127.0.0.1:9/x.json \xE2\x86\x92 fetch failed", 0), 0u)
	    << missing.error;
}

TEST_F(Commands, SnippetCommandsUseAndKeepPreferences) {
	auto targets = table_.invokeAndWait("snippet_targets", json::object());
	ASSERT_TRUE(targets.ok);
	// The target list has 35 entries. Index 2 is curl, and its colouring value names the
	// highlighting language.
	ASSERT_EQ(targets.result.size(), 35u);
	EXPECT_EQ(targets.result[2], (json {{"id", "curl"}, {"language", "cURL"}, {"variant", "cURL"}, {"label", "cURL"}, {"colouring", "shell"}}));

	auto initial = table_.invokeAndWait("snippet_preferences", json::object());
	// With nothing stored yet, the defaults are the javascript-fetch target with an indentCount of
	// 2.
	EXPECT_EQ(initial.result["target"], "javascript-fetch");
	EXPECT_EQ(initial.result["settings"]["indentCount"], 2);

	EXPECT_TRUE(table_.invokeAndWait("set_snippet_target", {{"target", "curl"}}).ok);
	// Settings are kept per target: curl stores followRedirect false and a 2600 ms timeout, while
	// go-http below still reports its default of followRedirect true.
	auto saved = table_.invokeAndWait("set_snippet_settings", {{"target", "curl"}, {"settings", {{"followRedirect", false}, {"requestTimeout", 2600}}}});
	ASSERT_TRUE(saved.ok);
	EXPECT_EQ(saved.result["settings"]["requestTimeout"], 2600);
	EXPECT_EQ(table_.invokeAndWait("snippet_preferences", json::object()).result["target"], "curl");
	EXPECT_EQ(table_.invokeAndWait("snippet_preferences", {{"target", "go-http"}}).result["settings"]["followRedirect"], true);

	json request = {{"method", "POST"}, {"url", "https://h/{{path}}"}, {"auth", {{"type", "inherit"}}},
	                {"body", {{"mode", "raw"}, {"raw", "x"}}}};
	// Stored settings apply when none are given; the collection's auth when the request inherits.
	auto snippet = table_.invokeAndWait("generate_snippet", {{"target", "curl"}, {"request", request},
	                                                         {"collectionAuth", {{"type", "bearer"}, {"bearerToken", "{{token}}"}}},
	                                                         {"highlight", true}});
	ASSERT_TRUE(snippet.ok) << snippet.error;
	// The stored curl settings apply, so no --location appears, and the 2600 ms timeout is written
	// as --max-time 3. Because the request's auth is inherit, the Bearer header comes from
	// collectionAuth with its {{token}} placeholder left as is.
	EXPECT_EQ(snippet.result["text"], "curl \\\n  --request \\\n  POST \\\n  --url \\\n  'https://h/{{path}}' \\\n  --header \\\n"
	                                  "  'Authorization: Bearer {{token}}' \\\n  --data \\\n  'x' \\\n  --max-time \\\n  3");
	EXPECT_EQ(snippet.result["language"], "shell");
	// With highlight set, lines holds one entry per line of text: eleven here, counting the final
	// 3.
	EXPECT_EQ(snippet.result["lines"].size(), 11u);
	// An explicit empty settings object replaces the stored curl settings, so the default redirect
	// following shows up as --location.
	auto given = table_.invokeAndWait("generate_snippet", {{"target", "curl"}, {"request", request}, {"settings", json::object()}});
	EXPECT_NE(given.result["text"].get<std::string>().find("--location"), std::string::npos);

	// A valid request is supplied so that only the target can fail. All three commands that take a
	// target reject an unknown one with the same message.
	for (const char *command : {"generate_snippet", "set_snippet_target", "snippet_preferences"}) {
		auto bad = table_.invokeAndWait(command, {{"target", "cobol"}, {"request", request}});
		EXPECT_EQ(bad.error, "Unknown snippet target `cobol`") << command;
	}
	// Leaving out request fails argument checking before any snippet is built.
	EXPECT_EQ(table_.invokeAndWait("generate_snippet", {{"target", "curl"}}).error.rfind("invalid args `request` for command `generate_snippet`: ", 0), 0u);
}

} // namespace

namespace {

// A snippet of an OAuth 2.0 block with a grant carries the token cached for it: the request's
// own, or its collection's when it inherits; without one, the block's own token if it has one.
TEST(SnippetOAuthToken, CachedTokenOfTheRequestOrItsCollectionIsTheAuthorizationHeader) {
	testkit::TempDir dir;
	http::HttpEngine engine {dir / "spill"};
	prefs::PreferenceStore prefs {dir / "preferences.json"};
	// An in-memory secret store holds the cached OAuth tokens that generate_snippet looks up, so
	// nothing outlives the test.
	secrets::SecretStore secrets {secrets::Backend::Memory};
	bridge::CommandTable table {2};
	registerInterchangeOpenApiSnippetCommands(table, engineDocumentFetcher(engine), prefs, &secrets);
	// Tokens are cached for request r1 and collection c1. saveCachedToken returning an empty
	// string means the save succeeded.
	ASSERT_EQ(oauth::saveCachedToken(secrets, oauth::tokenCacheKey("req", "r1"), oauth::OAuth2Token {"own-token", "bearer", "", "", 0}), "");
	ASSERT_EQ(oauth::saveCachedToken(secrets, oauth::tokenCacheKey("col", "c1"), oauth::OAuth2Token {"col-token", "MAC", "", "", 0}), "");
	// grant names a grant type and a token URL but holds no token. imported holds a token and a
	// header prefix but names no grant type.
	json grant = {{"type", "oauth2"}, {"oauth2GrantType", "client_credentials"}, {"oauth2TokenUrl", "https://h/token"}};
	json imported = {{"type", "oauth2"}, {"oauth2AccessToken", "imported"}, {"oauth2HeaderPrefix", "Token"}};
	struct Case {
		const char *label;
		json request;
		json collection_auth;
		const char *header; // "" = no Authorization header
	} cases[] = {
	    {"own block", {{"id", "r1"}, {"collectionId", "c1"}, {"auth", grant}}, nullptr, "Authorization: Bearer own-token"},
	    {"inherited block, the token type as its prefix", {{"id", "r2"}, {"collectionId", "c1"}, {"auth", {{"type", "inherit"}}}}, grant,
	     "Authorization: MAC col-token"},
	    {"nothing cached", {{"id", "r3"}, {"collectionId", "c2"}, {"auth", grant}}, nullptr, ""},
	    {"a token obtained elsewhere", {{"id", "r1"}, {"collectionId", "c1"}, {"auth", imported}}, nullptr, "Authorization: Token imported"},
	};
	// Every case gets the same method and URL and an empty settings object. The expected text is
	// therefore the request line, the Host header and at most one Authorization line.
	for (auto &c : cases) {
		c.request["method"] = "GET";
		c.request["url"] = "https://h/me";
		auto out = table.invokeAndWait("generate_snippet", {{"target", "http"}, {"request", c.request}, {"collectionAuth", c.collection_auth},
		                                                    {"settings", json::object()}});
		ASSERT_TRUE(out.ok) << c.label << ": " << out.error;
		std::string text = out.result["text"];
		// The cached token type becomes the prefix: bearer appears as Bearer, while MAC is kept
		// unchanged. In the last case the block has no grant, so its own token and prefix are used
		// even though r1 has a cached token.
		if (*c.header) {
			EXPECT_EQ(text, std::string("GET /me HTTP/1.1\nHost: h\n") + c.header) << c.label;
		} else {
			// Request r3 in collection c2 has no cached token and its block holds none, so no
			// Authorization line is produced.
			EXPECT_EQ(text.find("Authorization"), std::string::npos) << c.label << "\n" << text;
		}
	}
}

} // namespace
