/*
 * Tests assembleRequest, which turns a RequestRecord draft, an optional collection auth and a
 * VariableScope into a payload for the engine. Alongside the payload it returns the unresolved
 * names, the denied secret names and any body problem. It also tests basicCredentials and the
 * payloadToJson and resolvedPayloadToJson wire forms. draftWith and baseScope give each test a
 * POST draft with no auth and a scope of environment variables plus one denied vault name.
 */
#include "pipeline/request_assembly.hpp"

#include "pipeline_fixtures.hpp"

#include <gtest/gtest.h>

namespace zephra::pipeline {
namespace {

using testing::kv;
using testing::var;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Auth type none keeps auth headers out of tests that are not about authentication.
data::RequestRecord draftWith(std::string url) {
	data::RequestRecord r;
	r.id = "req";
	r.method = "POST";
	r.url = std::move(url);
	r.auth.type = "none";
	return r;
}

data::AuthConfig auth(std::string type) {
	data::AuthConfig a;
	a.type = std::move(type);
	return a;
}

VariableScope baseScope() {
	VariableScope scope;
	// q holds a query of its own, which shows that a query brought in by a URL variable is
	// discarded. vaultSecret is denied, so references to it stay literal and are reported as
	// denied.
	scope.environment = {var("host", "https://api.test"), var("token", "t0k"), var("user", "ann"), var("pass", "pw"),
	                     var("q", "?x=1"), var("hdr", "X-Trace"), var("id", "42")};
	scope.deniedVaultNames = {"vaultSecret"};
	return scope;
}

TEST(Assembly, UrlHeadersQueryAndReports) {
	auto draft = draftWith("{{host}}/items/{{id}}{{q}}#top");
	// {{hdr}} substitutes into a header key. The disabled X-Off is skipped without being reported.
	// X-Missing is sent literally. {{emptyKey}} resolves to an empty key, so that header is
	// dropped. X-Secret is sent literally and counted as denied, not unresolved.
	draft.headers = {kv("{{hdr}}", "v-{{id}}"), kv("X-Off", "{{unknownDisabled}}", false), kv("X-Missing", "{{nope}}"),
	                 kv("{{emptyKey}}", "dropped"), kv("X-Secret", "{{vaultSecret}}")};
	draft.queryParams = {kv("a b", "{{id}}&c"), kv("off", "{{alsoUnknown}}", false), kv("{{qk}}", "v")};
	auto scope = baseScope();
	// Gives emptyKey an empty value, so the header whose key is {{emptyKey}} ends up with an empty
	// key.
	scope.environment.push_back(var("emptyKey", ""));

	auto resolved = assembleRequest(draft, std::nullopt, scope);
	// The query always comes from the rows: the `?x=1` the URL variable brought is dropped.
	EXPECT_EQ(resolved.payload.url, "https://api.test/items/42?a+b=42%26c&%7B%7Bqk%7D%7D=v#top");
	EXPECT_EQ(resolved.payload.method, "POST");
	EXPECT_EQ(resolved.payload.headers,
	          (Headers {{"X-Trace", "v-42"}, {"X-Missing", "{{nope}}"}, {"X-Secret", "{{vaultSecret}}"}}));
	// Disabled rows are neither substituted nor reported; order follows the steps.
	EXPECT_EQ(resolved.unresolved, (std::vector<std::string> {"nope", "qk"}));
	EXPECT_EQ(resolved.deniedSecrets, (std::vector<std::string> {"vaultSecret"}));
}

TEST(Assembly, Authentication) {
	struct Case {
		const char *label;
		data::AuthConfig draft_auth;
		std::optional<data::AuthConfig> collection_auth;
		Headers headers;
		const char *url;
		// Lists the headers that carry credentials. An API key sent in the query adds nothing
		// here.
		std::vector<std::string> credentials = {}; // headers a cross-origin redirect must drop
	};
	auto bearer = auth("bearer");
	bearer.bearerToken = "{{token}}";
	auto bearer_missing = auth("bearer");
	auto basic = auth("basic");
	basic.basicUsername = "{{user}}";
	basic.basicPassword = "{{pass}}";
	auto basic_empty = auth("basic");
	auto key_header = auth("apikey");
	key_header.apiKeyName = "X-Key";
	key_header.apiKeyValue = "{{token}}";
	auto key_query = key_header;
	key_query.apiKeyIn = "query";
	auto key_query_empty = key_query;
	key_query_empty.apiKeyName = "";
	auto key_header_empty = key_header;
	key_header_empty.apiKeyName = "";
	auto key_other = key_header;
	key_other.apiKeyIn = "cookie";
	auto oauth2 = auth("oauth2");
	oauth2.oauth2AccessToken = "{{token}}";
	auto oauth2_prefix = oauth2;
	oauth2_prefix.oauth2HeaderPrefix = "Token";
	auto digest = auth("digest");
	digest.digestUsername = "{{user}}";

	// Notable rows: bearer with no token still sends "Bearer " with a trailing space, while oauth2
	// with no token sends nothing. An API key with an empty name adds nothing. An API key whose
	// location is not query is treated as a header. none ignores the collection auth, and an
	// unknown type adds nothing.
	const Case cases[] = {
	    {"bearer", bearer, std::nullopt, {{"Accept", "*/*"}, {"Authorization", "Bearer t0k"}}, "https://h/p?a=1", {"Authorization"}},
	    {"bearer without token", bearer_missing, std::nullopt, {{"Accept", "*/*"}, {"Authorization", "Bearer "}}, "https://h/p?a=1", {"Authorization"}},
	    {"basic", basic, std::nullopt, {{"Accept", "*/*"}, {"Authorization", "Basic YW5uOnB3"}}, "https://h/p?a=1", {"Authorization"}},
	    {"basic empty", basic_empty, std::nullopt, {{"Accept", "*/*"}, {"Authorization", "Basic Og=="}}, "https://h/p?a=1", {"Authorization"}},
	    {"api key header", key_header, std::nullopt, {{"Accept", "*/*"}, {"X-Key", "t0k"}}, "https://h/p?a=1", {"X-Key"}},
	    {"api key query", key_query, std::nullopt, {{"Accept", "*/*"}}, "https://h/p?a=1&X-Key=t0k"},
	    {"api key query, empty name", key_query_empty, std::nullopt, {{"Accept", "*/*"}}, "https://h/p?a=1"},
	    {"api key header, empty name", key_header_empty, std::nullopt, {{"Accept", "*/*"}}, "https://h/p?a=1"},
	    {"api key elsewhere is a header", key_other, std::nullopt, {{"Accept", "*/*"}, {"X-Key", "t0k"}}, "https://h/p?a=1", {"X-Key"}},
	    {"none", auth("none"), bearer, {{"Accept", "*/*"}}, "https://h/p?a=1"},
	    {"unknown type", auth("hawk"), std::nullopt, {{"Accept", "*/*"}}, "https://h/p?a=1"},
	    {"oauth2 token", oauth2, std::nullopt, {{"Accept", "*/*"}, {"Authorization", "Bearer t0k"}}, "https://h/p?a=1", {"Authorization"}},
	    {"oauth2 token, own prefix", oauth2_prefix, std::nullopt, {{"Accept", "*/*"}, {"Authorization", "Token t0k"}}, "https://h/p?a=1", {"Authorization"}},
	    {"oauth2 without token", auth("oauth2"), std::nullopt, {{"Accept", "*/*"}}, "https://h/p?a=1"},
	    {"digest: no header, the engine answers the challenge", digest, std::nullopt, {{"Accept", "*/*"}}, "https://h/p?a=1"},
	    {"inherit", auth("inherit"), bearer, {{"Accept", "*/*"}, {"Authorization", "Bearer t0k"}}, "https://h/p?a=1", {"Authorization"}},
	    {"inherit, no collection", auth("inherit"), std::nullopt, {{"Accept", "*/*"}}, "https://h/p?a=1"},
	};
	for (const auto &c : cases) {
		auto draft = draftWith("https://h/p");
		draft.headers = {kv("Accept", "*/*")};
		draft.queryParams = {kv("a", "1")};
		draft.auth = c.draft_auth;
		auto resolved = assembleRequest(draft, c.collection_auth, baseScope());
		EXPECT_EQ(resolved.payload.headers, c.headers) << c.label;
		EXPECT_EQ(resolved.payload.url, c.url) << c.label;
		EXPECT_EQ(resolved.payload.credential_headers, c.credentials) << c.label;
		// value() falls back to an empty array, so when the list is empty the check passes whether
		// credentialHeaders is omitted or written empty.
		EXPECT_EQ(payloadToJson(resolved.payload).value("credentialHeaders", nlohmann::json::array()), nlohmann::json(c.credentials)) << c.label;
		EXPECT_TRUE(resolved.unresolved.empty()) << c.label;
	}
}

// Authorization is appended without looking for an existing one, so both headers are sent. An
// existing Content-Type, by contrast, suppresses the added one.
TEST(Assembly, AuthorizationHeaderIsAddedEvenWhenTheRequestHasOne) {
	auto draft = draftWith("https://h");
	draft.headers = {kv("Authorization", "Custom x")};
	draft.auth = auth("bearer");
	draft.auth.bearerToken = "t";
	auto resolved = assembleRequest(draft, std::nullopt, {});
	EXPECT_EQ(resolved.payload.headers, (Headers {{"Authorization", "Custom x"}, {"Authorization", "Bearer t"}}));
}

// The colon-joined pair is encoded as one text, so a single character above U+00FF switches both
// halves to UTF-8, as the last case shows.
TEST(Assembly, BasicCredentialBytes) {
	const std::tuple<const char *, const char *, const char *> cases[] = {
	    {"", "", "Og=="},
	    {"Aladdin", "open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
	    // Up to U+00FF: one byte per character (é is 0xE9).
	    {"é", "", "6To="},
	    // Beyond U+00FF the whole text goes as UTF-8 (é becomes C3 A9, € E2 82 AC).
	    {"é", "€", "w6k64oKs"},
	};
	for (const auto &[user, password, expected] : cases) {
		EXPECT_EQ(basicCredentials(user, password), expected) << user << ":" << password;
	}
}

TEST(Assembly, BodiesByMode) {
	auto scope = baseScope();
	auto base = draftWith("https://h");

	auto raw_json = base;
	raw_json.body.mode = "raw";
	raw_json.body.raw = "{\"id\": {{id}}}";
	raw_json.body.rawLanguage = "json";
	auto r = assembleRequest(raw_json, std::nullopt, scope);
	EXPECT_EQ(r.payload.raw_body, "{\"id\": 42}");
	// A JSON raw body gets Content-Type application/json, and its references are substituted
	// before sending.
	EXPECT_EQ(r.payload.headers, (Headers {{"Content-Type", "application/json"}}));

	// A content type already present (any case) keeps its value and none is added; a disabled
	// one does not count.
	auto typed = raw_json;
	typed.headers = {kv("content-TYPE", "text/plain"), kv("Content-Type", "x/disabled", false)};
	EXPECT_EQ(assembleRequest(typed, std::nullopt, scope).payload.headers, (Headers {{"content-TYPE", "text/plain"}}));
	auto disabled_only = raw_json;
	disabled_only.headers = {kv("Content-Type", "x/disabled", false)};
	EXPECT_EQ(assembleRequest(disabled_only, std::nullopt, scope).payload.headers,
	          (Headers {{"Content-Type", "application/json"}}));

	// Other raw languages add no Content-Type.
	for (const char *language : {"xml", "text"}) {
		auto other = raw_json;
		other.body.rawLanguage = language;
		EXPECT_TRUE(assembleRequest(other, std::nullopt, scope).payload.headers.empty()) << language;
	}
	auto no_raw = raw_json;
	no_raw.body.raw = std::nullopt;
	no_raw.body.rawLanguage = std::nullopt;
	// Without raw text or a language, the body is empty and no header is added.
	auto r2 = assembleRequest(no_raw, std::nullopt, scope);
	EXPECT_EQ(r2.payload.raw_body, "");
	EXPECT_TRUE(r2.payload.headers.empty());

	auto form = base;
	form.body.mode = "form-data";
	form.body.formData = std::vector<data::FormDataRow> {
	    {"f1", "field{{id}}", "{{id}}", true, "text", std::nullopt, std::nullopt},
	    {"f2", "upload", "/tmp/a.txt", true, "file", std::string("/tmp/a.txt"), std::string("a.txt")},
	    {"f3", "off", "{{unknown}}", false, "text", std::nullopt, std::nullopt},
	    {"f4", "", "{{unknown2}}", true, "text", std::nullopt, std::nullopt},
	};
	// f3 is disabled and f4 has an empty key, so both are dropped, and their unknown references
	// are never reported. A file row carries its path through to the engine.
	auto f = assembleRequest(form, std::nullopt, scope);
	ASSERT_EQ(f.payload.form_data.size(), 2u);
	EXPECT_EQ(f.payload.form_data[0].key, "field42");
	EXPECT_EQ(f.payload.form_data[0].value, "42");
	EXPECT_EQ(f.payload.form_data[1].type, "file");
	EXPECT_EQ(f.payload.form_data[1].file_path, "/tmp/a.txt");
	EXPECT_TRUE(f.unresolved.empty());

	auto encoded = base;
	encoded.body.mode = "urlencoded";
	encoded.body.urlencoded = std::vector<data::KeyValueRow> {kv("k", "{{id}}"), kv("off", "x", false), kv("", "v")};
	auto u = assembleRequest(encoded, std::nullopt, scope);
	// urlencoded rows become key-value pairs; the disabled row and the empty-key row are dropped.
	EXPECT_EQ(u.payload.urlencoded, (Headers {{"k", "42"}}));

	// Only the active mode's body key is written.
	auto json = payloadToJson(u.payload);
	EXPECT_TRUE(json.contains("urlencoded"));
	EXPECT_FALSE(json.contains("rawBody"));
	EXPECT_FALSE(json.contains("formData"));
	auto none = base;
	none.body.mode = "none";
	none.body.raw = "ignored {{unknown}}";
	// Mode none ignores the raw text entirely, so its unknown reference is not reported. bodyMode
	// is still written.
	auto n = assembleRequest(none, std::nullopt, scope);
	EXPECT_TRUE(n.unresolved.empty());
	auto none_json = payloadToJson(n.payload);
	EXPECT_FALSE(none_json.contains("rawBody"));
	EXPECT_FALSE(none_json.contains("formData"));
	EXPECT_FALSE(none_json.contains("urlencoded"));
	EXPECT_EQ(none_json["bodyMode"], "none");
}

TEST(Assembly, DigestCredentialsTravelToTheEngine) {
	auto draft = draftWith("https://h");
	draft.auth = auth("digest");
	draft.auth.digestUsername = "{{user}}";
	draft.auth.digestPassword = "{{pass}}";
	// Digest adds no header. Instead the substituted username and password travel in digest_auth,
	// serialized under digestAuth.
	auto resolved = assembleRequest(draft, std::nullopt, baseScope());
	ASSERT_TRUE(resolved.payload.digest_auth);
	EXPECT_EQ(resolved.payload.digest_auth->username, "ann");
	EXPECT_EQ(resolved.payload.digest_auth->password, "pw");
	auto j = payloadToJson(resolved.payload);
	EXPECT_EQ(j["digestAuth"], nlohmann::json::parse(R"({"username": "ann", "password": "pw"})"));
	// Inherited from the collection like any other type; other types carry no digest key.
	auto inheriting = draftWith("https://h");
	inheriting.auth = auth("inherit");
	EXPECT_TRUE(assembleRequest(inheriting, draft.auth, baseScope()).payload.digest_auth);
	EXPECT_FALSE(payloadToJson(assembleRequest(inheriting, auth("basic"), baseScope()).payload).contains("digestAuth"));
}

TEST(Assembly, NoProxySettingReachesThePayload) {
	auto draft = draftWith("https://h");
	// noProxy is left out of the JSON while false and written only when set.
	EXPECT_FALSE(payloadToJson(assembleRequest(draft, std::nullopt, {}).payload).contains("noProxy"));
	draft.settings.noProxy = true;
	auto resolved = assembleRequest(draft, std::nullopt, {});
	EXPECT_TRUE(resolved.payload.no_proxy);
	EXPECT_EQ(payloadToJson(resolved.payload)["noProxy"], true);
}

// GraphQL goes out as a JSON object with the query and its variables (references resolved
// first, so a number can come from a variable); a binary body names its file for the engine.
TEST(Assembly, GraphqlAndBinaryBodies) {
	auto scope = baseScope();
	// GraphQL always leaves as a raw JSON body with Content-Type application/json. Absent or blank
	// variables become {}. Variables that are not a JSON object are left out and reported through
	// bodyProblem, but the request is still assembled.
	struct Case {
		const char *name;
		std::optional<std::string> variables;
		std::string raw_body;
		std::string problem;
	} cases[] = {
	    {"no variables", std::nullopt, R"({"query":"{ user(id: 42) { name } }","variables":{}})", ""},
	    {"blank variables", std::string(" \n"), R"({"query":"{ user(id: 42) { name } }","variables":{}})", ""},
	    {"variables with a reference", std::string(R"({"id": {{id}}, "who": "{{user}}"})"),
	     R"({"query":"{ user(id: 42) { name } }","variables":{"id":42,"who":"ann"}})", ""},
	    {"variables not JSON", std::string("{id: 1"), R"({"query":"{ user(id: 42) { name } }"})", "GraphQL variables must be a JSON object"},
	    {"variables an array", std::string("[1]"), R"({"query":"{ user(id: 42) { name } }"})", "GraphQL variables must be a JSON object"},
	};
	for (const auto &c : cases) {
		auto draft = draftWith("https://h/graphql");
		draft.body.mode = "graphql";
		draft.body.graphqlQuery = "{ user(id: {{id}}) { name } }";
		draft.body.graphqlVariables = c.variables;
		auto r = assembleRequest(draft, std::nullopt, scope);
		EXPECT_EQ(r.payload.body_mode, "raw") << c.name;
		EXPECT_EQ(r.payload.raw_body, c.raw_body) << c.name;
		EXPECT_EQ(r.bodyProblem, c.problem) << c.name;
		EXPECT_EQ(r.payload.headers, (Headers {{"Content-Type", "application/json"}})) << c.name;
	}
	auto typed = draftWith("https://h/graphql");
	typed.body.mode = "graphql";
	typed.body.graphqlQuery = "{ a }";
	typed.headers = {kv("content-type", "application/graphql+json")};
	// A content type the draft already sets, in any case, is kept and no other is added.
	EXPECT_EQ(assembleRequest(typed, std::nullopt, scope).payload.headers, (Headers {{"content-type", "application/graphql+json"}}));
	auto unknown = typed;
	unknown.body.graphqlVariables = R"({"x": "{{nope}}"})";
	// Unknown references inside the variables text are reported like any other.
	EXPECT_EQ(assembleRequest(unknown, std::nullopt, scope).unresolved, (std::vector<std::string> {"nope"}));

	auto binary = draftWith("https://h/upload");
	binary.body.mode = "binary";
	binary.body.binaryPath = "/tmp/photo.jpg";
	// A binary body carries only the file path. The raw body is left empty and no Content-Type is
	// set.
	auto b = assembleRequest(binary, std::nullopt, scope);
	EXPECT_EQ(b.payload.body_mode, "binary");
	EXPECT_EQ(b.payload.binary_path, "/tmp/photo.jpg");
	EXPECT_TRUE(b.payload.headers.empty()); // the engine labels the file by its extension
	auto wire = payloadToJson(b.payload);
	EXPECT_EQ(wire["binaryPath"], "/tmp/photo.jpg");
	EXPECT_FALSE(wire.contains("rawBody"));
}

TEST(Assembly, PayloadJsonHasTheWireKeys) {
	// The scope is empty, so {{missing}} stays in the URL and is reported.
	auto draft = draftWith("https://h/{{missing}}");
	draft.body.mode = "form-data";
	draft.body.formData = std::vector<data::FormDataRow> {{"f", "k", "v", true, "text", std::nullopt, std::nullopt}};
	draft.settings.followRedirects = false;
	draft.settings.timeoutMs = 1234;
	draft.settings.verifyTls = false;
	// resolvedPayloadToJson wraps the payload together with unresolved and deniedSecrets. Because
	// the comparison is exact, an empty bodyProblem must be omitted, and a text form row must
	// carry no file keys.
	auto j = resolvedPayloadToJson(assembleRequest(draft, std::nullopt, {}));
	auto expected = nlohmann::json::parse(R"({
	  "payload": {"method": "POST", "url": "https://h/{{missing}}", "headers": [], "bodyMode": "form-data",
	              "formData": [{"key": "k", "value": "v", "type": "text"}],
	              "followRedirects": false, "timeoutMs": 1234, "verifyTls": false},
	  "unresolved": ["missing"], "deniedSecrets": []})");
	EXPECT_EQ(j, expected);
}

} // namespace
} // namespace zephra::pipeline
