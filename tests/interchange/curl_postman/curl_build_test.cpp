// From a parsed cURL command to a request record: stored URL and query rows, authentication
// and the variables it proposes, header rows, body modes, settings and names.

#include "interchange/curl/curl_build.hpp"
#include "interchange/curl/curl_request_name.hpp"

#include <gtest/gtest.h>

namespace zephra::interchange {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Reduces any row type that has `key` and `value` to plain pairs, so expectations ignore the other
// fields of a row, such as enabled flags.
template <typename Row>
Rows rowsOf(const std::vector<Row> &rows) {
	Rows out;
	for (const auto &r : rows) {
		out.emplace_back(r.key, r.value);
	}
	return out;
}

// The bool becomes the first field of CurlBuildOptions. On failure the test is marked failed with
// the parser's message, and an empty CurlBuild is returned so that the later checks fail instead
// of dereferencing an empty optional.
CurlBuild build(const std::string &text, bool template_env = true) {
	CurlImport import = parseAndBuildCurl(text, CurlBuildOptions {template_env});
	EXPECT_TRUE(import.ok()) << import.parse.error.message;
	return import.ok() ? *import.build : CurlBuild {};
}

// Returns the first variable with that key, or nullopt, so tests can check presence before reading
// the value.
std::optional<data::VariableRow> variable(const CurlBuild &b, const std::string &key) {
	for (const auto &v : b.variables) {
		if (v.key == key) {
			return v;
		}
	}
	return std::nullopt;
}

// With templating the scheme, host and port become {{baseUrl}} while path, query and fragment
// stay. JSON bodies are re-indented by two spaces. Header and query rows each end with one blank
// row that the preview counts leave out (1 and 1 here).
TEST(CurlBuild, JsonPostWithTemplatedOrigin) {
	CurlBuild b = build("curl -XPOST -H'Content-Type: application/json' -d '{\"a\":1,\"b\":[true,null]}' https://api.example.com:8443/v1/items?x=1#top");
	const data::RequestRecord &r = b.request;
	EXPECT_EQ(r.method, "POST");
	EXPECT_EQ(r.url, "{{baseUrl}}/v1/items?x=1#top");
	EXPECT_EQ(rowsOf(r.headers), (Rows {{"Content-Type", "application/json"}, {"", ""}}));
	EXPECT_EQ(rowsOf(r.queryParams), (Rows {{"x", "1"}, {"", ""}}));
	EXPECT_EQ(r.body.mode, "raw");
	EXPECT_EQ(r.body.rawLanguage, "json");
	EXPECT_EQ(r.body.raw, "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null\n  ]\n}");
	EXPECT_EQ(r.name, "items");
	EXPECT_EQ(r.auth.type, "none");
	// The build gives the request no id; one is assigned elsewhere.
	EXPECT_TRUE(r.id.empty());
	EXPECT_EQ(b.environmentName, "api.example.com:8443");
	ASSERT_EQ(b.variables.size(), 1u);
	EXPECT_EQ(b.variables[0].key, "baseUrl");
	EXPECT_EQ(b.variables[0].value, "https://api.example.com:8443");
	EXPECT_FALSE(b.variables[0].secret);
	EXPECT_EQ(b.preview.headerCount, 1);
	EXPECT_EQ(b.preview.queryCount, 1);
	EXPECT_EQ(b.preview.envName, "api.example.com:8443");
}

TEST(CurlBuild, LiteralUrlWithoutTemplating) {
	// Without templating the URL text is kept exactly, with "../", the bad escape and the
	// upper-case host all unchanged.
	CurlBuild b = build("curl 'https://H.example.com/a/../b?q=a+b&r=%E2%82%AC&bad=%zz&&flag#frag'", false);
	EXPECT_EQ(b.request.url, "https://H.example.com/a/../b?q=a+b&r=%E2%82%AC&bad=%zz&&flag#frag");
	// Decoded with + as space; a part that fails to decode stays as written; no `=`: empty value.
	EXPECT_EQ(rowsOf(b.request.queryParams),
	          (Rows {{"q", "a b"}, {"r", "\xE2\x82\xAC"}, {"bad", "%zz"}, {"", ""}, {"flag", ""}, {"", ""}}));
	// The variables list is still filled; callers without templating ignore it.
	ASSERT_TRUE(variable(b, "baseUrl"));
	// The proposed origin has its host lower-cased: "H.example.com" becomes "h.example.com".
	EXPECT_EQ(variable(b, "baseUrl")->value, "https://h.example.com");
}

TEST(CurlBuild, TemplatedPathIsTheParsersNormalisedPath) {
	// Under templating the path is the normalised one: "/a/../b c" becomes "/b%20c", and the
	// query's space is percent-encoded, while the query row keeps the decoded "1 2".
	CurlBuild b = build("curl 'https://h.example.com/a/../b c?x=1 2'");
	EXPECT_EQ(b.request.url, "{{baseUrl}}/b%20c?x=1%202");
	EXPECT_EQ(rowsOf(b.request.queryParams), (Rows {{"x", "1 2"}, {"", ""}}));
}

TEST(CurlBuild, QueryRowsEndWithOneBlankRow) {
	// An empty part inside the query becomes a blank row (the "&&" case above), but a trailing "&"
	// adds nothing besides the closing blank row.
	EXPECT_EQ(rowsOf(build("curl https://h/x").request.queryParams), (Rows {{"", ""}}));
	EXPECT_EQ(rowsOf(build("curl 'https://h/x?a=1&'").request.queryParams), (Rows {{"a", "1"}, {"", ""}}));
}

TEST(CurlBuild, GetWithDataAndPairs) {
	// -G moves the data into the query and leaves no body. The --data-urlencode pair ("c d"
	// written as c%20d) lands before the -d pair, in both the URL and the rows.
	CurlBuild b = build("curl https://h/x -G -d a=1 --data-urlencode \"b=c d\"", false);
	EXPECT_EQ(b.request.method, "GET");
	EXPECT_EQ(b.request.url, "https://h/x?b=c%20d&a=1");
	EXPECT_EQ(b.request.body.mode, "none");
	EXPECT_EQ(rowsOf(b.request.queryParams), (Rows {{"b", "c d"}, {"a", "1"}, {"", ""}}));
}

TEST(CurlBuild, BearerTokenBecomesSecretVariable) {
	// The scheme is matched without regard to case and the token is trimmed, so "bearer   abc.def
	// " gives "abc.def". The token is stored as a secret variable that the auth block refers to.
	CurlBuild b = build("curl -H 'authorization: bearer   abc.def ' -H 'X-API-Key: k1' https://h/x");
	EXPECT_EQ(b.request.auth.type, "bearer");
	EXPECT_EQ(b.request.auth.bearerToken, "{{token}}");
	auto token = variable(b, "token");
	ASSERT_TRUE(token);
	EXPECT_EQ(token->value, "abc.def");
	EXPECT_TRUE(token->secret);
	// With auth already set, the key header stays an ordinary header.
	EXPECT_EQ(rowsOf(b.request.headers), (Rows {{"X-API-Key", "k1"}, {"", ""}}));
	EXPECT_FALSE(variable(b, "apiKey"));

	// Without templating the token is put into the auth block literally.
	CurlBuild literal = build("curl -H 'Authorization: Bearer abc' https://h/x", false);
	EXPECT_EQ(literal.request.auth.bearerToken, "abc");
}

TEST(CurlBuild, BasicAuthorizationHeaderIsDecoded) {
	// "alice:s3cr:et" in Base64, without padding.
	CurlBuild b = build("curl -H 'Authorization: Basic YWxpY2U6czNjcjpldA' https://h/x");
	EXPECT_EQ(b.request.auth.type, "basic");
	EXPECT_EQ(b.request.auth.basicUsername, "{{username}}");
	EXPECT_EQ(b.request.auth.basicPassword, "{{password}}");
	EXPECT_EQ(variable(b, "username")->value, "alice");
	EXPECT_FALSE(variable(b, "username")->secret);
	EXPECT_EQ(variable(b, "password")->value, "s3cr:et");
	EXPECT_TRUE(variable(b, "password")->secret);
	EXPECT_EQ(rowsOf(b.request.headers), (Rows {{"", ""}}));

	// Bytes that are not UTF-8 are read one character per byte ("\xE9" → é).
	CurlBuild latin = build("curl -H 'Authorization: Basic 6Tp4' https://h/x", false);
	// The Latin-1 byte is stored as its two-byte UTF-8 form.
	EXPECT_EQ(latin.request.auth.basicUsername, "\xC3\xA9");
	EXPECT_EQ(latin.request.auth.basicPassword, "x");
}

TEST(CurlBuild, UndecodableOrOtherAuthorizationIsKeptFirst) {
	// The undecodable Basic header produces a warning and is kept, moved ahead of the earlier "A"
	// row. Because auth is still none afterwards, -u sets basic auth.
	CurlBuild bad = build("curl -H 'A: 1' -H 'Authorization: Basic !!!' -u u:p https://h/x", false);
	EXPECT_EQ(bad.preview.warnings, (std::vector<std::string> {"Could not decode Basic Authorization; kept it as a header."}));
	EXPECT_EQ(rowsOf(bad.request.headers), (Rows {{"Authorization", "Basic !!!"}, {"A", "1"}, {"", ""}}));
	// Auth is still none after the header, so -u applies.
	EXPECT_EQ(bad.request.auth.type, "basic");
	EXPECT_EQ(bad.request.auth.basicUsername, "u");

	// A scheme other than Bearer or Basic leaves auth at none and is kept as a header, also moved
	// to the front of the rows.
	CurlBuild digest = build("curl -H 'X: 1' -H 'Authorization: Digest x=1' https://h/x");
	EXPECT_EQ(digest.request.auth.type, "none");
	EXPECT_EQ(rowsOf(digest.request.headers), (Rows {{"Authorization", "Digest x=1"}, {"X", "1"}, {"", ""}}));
}

TEST(CurlBuild, UserFlagWithoutColonHasEmptyPassword) {
	// Without a colon the whole value is the username, and the password variable is still created,
	// with an empty value.
	CurlBuild b = build("curl -u user https://h/x");
	EXPECT_EQ(b.request.auth.type, "basic");
	EXPECT_EQ(variable(b, "username")->value, "user");
	EXPECT_EQ(variable(b, "password")->value, "");
}

TEST(CurlBuild, ApiKeyHeaderBecomesApiKeyAuth) {
	// Names are matched without regard to case, and "x-api-key" wins over "api-key" spellings even
	// when listed later. The winner's spelling becomes apiKeyName, and the other two stay as
	// ordinary headers in their original order and case.
	CurlBuild b = build("curl -H 'Api-Key: second' -H 'x-api-key: first' -H 'api-key: third' https://h/x");
	EXPECT_EQ(b.request.auth.type, "apikey");
	EXPECT_EQ(b.request.auth.apiKeyName, "x-api-key");
	EXPECT_EQ(b.request.auth.apiKeyValue, "{{apiKey}}");
	EXPECT_EQ(b.request.auth.apiKeyIn, "header");
	EXPECT_EQ(variable(b, "apiKey")->value, "first");
	EXPECT_TRUE(variable(b, "apiKey")->secret);
	EXPECT_EQ(rowsOf(b.request.headers), (Rows {{"Api-Key", "second"}, {"api-key", "third"}, {"", ""}}));

	// With no x-api-key header, an api-key header of any case is used, under the spelling it was
	// given.
	CurlBuild only_api_key = build("curl -H 'API-KEY: k' https://h/x", false);
	EXPECT_EQ(only_api_key.request.auth.apiKeyName, "API-KEY");
	EXPECT_EQ(only_api_key.request.auth.apiKeyValue, "k");
}

TEST(CurlBuild, ContentLengthIsDropped) {
	// The Content-Length header is removed whatever its case, while the other headers stay.
	CurlBuild b = build("curl -H 'content-length: 3' -H 'A: 1' -d abc https://h/x");
	EXPECT_EQ(rowsOf(b.request.headers), (Rows {{"A", "1"}, {"", ""}}));
}

// One row of the body-mode table. `name` becomes the test's name suffix, `raw` is nullopt when no
// raw text is expected, and `rows` holds the expected url-encoded rows.
struct BodyCase {
	const char *name;
	std::string flags;
	std::string mode;
	std::string language;
	std::optional<std::string> raw;
	Rows rows; // url-encoded rows
};

class CurlBodyMode : public testing::TestWithParam<BodyCase> {};

TEST_P(CurlBodyMode, PicksTheMode) {
	const BodyCase &c = GetParam();
	CurlBuild b = build("curl https://h/x " + c.flags);
	const data::BodyConfig &body = b.request.body;
	EXPECT_EQ(body.mode, c.mode);
	EXPECT_EQ(body.rawLanguage, c.language);
	EXPECT_EQ(body.raw, c.raw);
	// A missing urlencoded list is compared as an empty one, so modes other than urlencoded expect
	// {}.
	EXPECT_EQ(rowsOf(body.urlencoded.value_or(std::vector<data::KeyValueRow> {})), c.rows);
}

// The language stays "json" even when the mode is none or urlencoded. A JSON content type forces
// raw json even for text that isn't JSON. A form needs a first name with no blank or angle bracket
// before "=". Under a form content type, text without "=" becomes a key with an empty value, while
// "=x" has no name and stays text. --data-urlencode pairs come before -d pairs.
INSTANTIATE_TEST_SUITE_P(
    Table, CurlBodyMode,
    testing::Values(BodyCase {"none", "", "none", "json", {}, {}},
                    BodyCase {"json_by_shape", "-d '[1, 2]'", "raw", "json", "[\n  1,\n  2\n]", {}},
                    BodyCase {"json_keeps_key_order", "-d '{\"z\":1,\"a\":2}'", "raw", "json", "{\n  \"z\": 1,\n  \"a\": 2\n}", {}},
                    BodyCase {"json_type_but_not_json", "-H 'Content-Type: application/json; charset=utf-8' -d 'a=1'", "raw", "json", "a=1", {}},
                    BodyCase {"brace_but_invalid", "-d '{oops'", "raw", "text", "{oops", {}},
                    BodyCase {"xml_by_type", "-H 'content-type: text/xml' -d '<a>1</a>'", "raw", "xml", "<a>1</a>", {}},
                    BodyCase {"form_by_shape", "-d 'a=1&b=x+y'", "urlencoded", "json", {}, {{"a", "1"}, {"b", "x y"}}},
                    BodyCase {"form_by_type", "-H 'Content-Type: application/x-www-form-urlencoded' -d 'just text'", "urlencoded", "json", {},
                              {{"just text", ""}}},
                    BodyCase {"form_type_without_names", "-H 'Content-Type: application/x-www-form-urlencoded' -d '=x'", "raw", "text", "=x", {}},
                    BodyCase {"blank_in_first_part_is_text", "-d 'a b=1'", "raw", "text", "a b=1", {}},
                    BodyCase {"angle_bracket_is_text", "-d '<a=1>'", "raw", "text", "<a=1>", {}},
                    BodyCase {"vendor_json_type", "-H 'Content-Type: application/vnd.api+json' -d 'not json'", "raw", "json", "not json", {}},
                    BodyCase {"plain_text", "-d 'hello world'", "raw", "text", "hello world", {}},
                    BodyCase {"pairs_only", "--data-urlencode 'q=a b' --data-urlencode 'r=&'", "urlencoded", "json", {},
                              {{"q", "a b"}, {"r", "&"}}},
                    BodyCase {"pairs_with_data", "-d a=1 --data-urlencode b=2", "urlencoded", "json", {}, {{"b", "2"}, {"a", "1"}}}),
    [](const testing::TestParamInfo<BodyCase> &info) { return std::string(info.param.name); });

TEST(CurlBuild, FormFields) {
	// "@" marks a file: its value is empty, the ";type=…" suffix is dropped from the path, and the
	// file name is the last part after a "\" or a "/".
	CurlBuild b = build("curl -F name=Ann -F 'doc=@C:\\files\\report.pdf' -F 'pic=@/tmp/a.png;type=image/png' https://h/x");
	const auto &rows = *b.request.body.formData;
	EXPECT_EQ(b.request.body.mode, "form-data");
	ASSERT_EQ(rows.size(), 3u);
	EXPECT_EQ(rows[0].type, "text");
	EXPECT_EQ(rows[0].value, "Ann");
	EXPECT_EQ(rows[1].type, "file");
	EXPECT_EQ(rows[1].value, "");
	EXPECT_EQ(rows[1].filePath, "C:\\files\\report.pdf");
	EXPECT_EQ(rows[1].fileName, "report.pdf");
	EXPECT_EQ(rows[2].filePath, "/tmp/a.png");
	EXPECT_EQ(rows[2].fileName, "a.png");
	EXPECT_TRUE(rows[2].enabled);
}

TEST(CurlBuild, DeeplyNestedJsonBodyIsKeptAsWritten) {
	// A body nested 100000 deep is still labelled json, but its text is kept exactly as written
	// rather than re-indented.
	std::string deep = std::string(100000, '[') + std::string(100000, ']');
	CurlBuild b = build("curl https://h/x -d '" + deep + "'");
	EXPECT_EQ(b.request.body.mode, "raw");
	EXPECT_EQ(b.request.body.rawLanguage, "json");
	EXPECT_EQ(b.request.body.raw, deep);
}

TEST(CurlBuild, Settings) {
	// -k only clears TLS verification. Redirects are followed and the timeout is 30000 ms even
	// without -L.
	CurlBuild insecure = build("curl -k https://h/x");
	EXPECT_FALSE(insecure.request.settings.verifyTls);
	EXPECT_TRUE(insecure.request.settings.followRedirects);
	EXPECT_EQ(insecure.request.settings.timeoutMs, 30000);
	CurlBuild located = build("curl -L https://h/x");
	EXPECT_TRUE(located.request.settings.verifyTls);
	EXPECT_TRUE(located.request.settings.followRedirects);
}

TEST(CurlBuild, UnparsableUrlKeepsTextAndNamesTheEnvironmentGenerically) {
	// A URL that doesn't parse because of {{host}} is kept as written, proposes no variables, gets
	// the generic environment name, and is still named from its last path segment.
	CurlBuild b = build("curl 'https://{{host}}/v1/things?x=1'");
	EXPECT_EQ(b.request.url, "https://{{host}}/v1/things?x=1");
	EXPECT_EQ(b.environmentName, "Imported cURL");
	EXPECT_TRUE(b.variables.empty());
	EXPECT_EQ(b.request.name, "things");
}

TEST(CurlBuild, ImportNames) {
	// Each case is (url, method, expected name). The name is the last non-empty path segment,
	// percent-decoded only when that works ("%FF" stays), or host:port when there is no path.
	// Under a templated host it is "<METHOD> request".
	const std::tuple<const char *, const char *, const char *> cases[] = {
	    {"https://h/", "GET", "h"},
	    {"https://h:8080", "GET", "h:8080"},
	    {"https://h/v2/users%20list", "GET", "users list"},
	    {"https://h/a/%FF", "GET", "%FF"},
	    {"https://h/items/?x=1", "POST", "items"},
	    {"https://{{baseUrl}}", "DELETE", "DELETE request"},
	    {"https://{{baseUrl}}/", "PUT", "PUT request"},
	};
	for (const auto &[url, method, name] : cases) {
		EXPECT_EQ(curlImportName(url, method), name) << url;
	}
}

TEST(CurlBuild, ParseFailureIsReturnedUnchanged) {
	// The @file body makes parsing fail, yet the JSON form still carries the warning about the
	// unknown combined flag.
	CurlImport import = parseAndBuildCurl("curl -sSL -d @x https://h/x");
	ASSERT_FALSE(import.ok());
	nlohmann::json j = curlImportToJson(import);
	EXPECT_EQ(j["ok"], false);
	EXPECT_EQ(j["error"]["message"], "File bodies (@path) can\xE2\x80\x99t be imported.");
	EXPECT_EQ(j["warnings"], nlohmann::json::array({"Ignored unknown flag -sSL."}));
}

TEST(CurlBuild, JsonFormCarriesOnlyTheBuiltFields) {
	CurlImport import = parseAndBuildCurl("curl -u a:b https://h.example.com/x");
	// The JSON form leaves out id and collectionId, has a null deletedAt, and its preview lists
	// variable keys with their secret flags but not their values.
	nlohmann::json j = curlImportToJson(import);
	ASSERT_EQ(j["ok"], true);
	const auto &request = j["build"]["request"];
	EXPECT_FALSE(request.contains("id"));
	EXPECT_FALSE(request.contains("collectionId"));
	EXPECT_TRUE(request["deletedAt"].is_null());
	EXPECT_EQ(request["auth"]["basicUsername"], "{{username}}");
	EXPECT_EQ(j["build"]["preview"]["authType"], "basic");
	EXPECT_EQ(j["build"]["preview"]["variables"],
	          nlohmann::json::parse(R"([{"key":"baseUrl","secret":false},{"key":"username","secret":false},{"key":"password","secret":true}])"));
}

// ---- names given when a request is sent ---------------------------------------------------------

TEST(SuggestRequestName, Table) {
	struct Case {
		const char *name;
		const char *method;
		const char *url;
		const char *expected;
	};
	// Placeholder names are matched without regard to case or surrounding spaces and are replaced;
	// "My call" is kept. Id-like segments (numbers, 24-hex ids, UUIDs with version 4, ":id",
	// "{x}") read as "by Id", and a UUID with a 6 in its version position is not treated as one.
	// Version and api segments and ".json" are skipped, and a blank method reads as Get. When
	// nothing is left, the given name is kept, or "" when none was given.
	const Case cases[] = {
	    {"Untitled Request", "GET", "{{baseUrl}}/v1/users/3fa85f64-5717-4562-b3fc-2c963f66afa6", "Get Users by Id"},
	    {"Untitled Request", "GET", "https://h/api/v2/", "Untitled Request"},
	    {"", "GET", "https://h.example.com/v1/users/42", "Get Users by Id"},
	    {"  NEW REQUEST ", "delete", "{{baseUrl}}/api/orders/{orderId}", "Delete Orders by Orderid"},
	    {"new request", "POST", "https://h/teams/members", "Post Members by Teams"},
	    {"", " ", "https://h/user_accounts.json", "Get User Accounts"},
	    {"", "PATCH", "https://h/users/:id", "Patch Users by Id"},
	    {"", "GET", "https://h/users/{{user_id}}", "Get Users by User Id"},
	    {"", "GET", "https://h/posts/507f1f77bcf86cd799439011", "Get Posts by Id"},
	    {"", "GET", "https://h/posts/3FA85F64-5717-4562-B3FC-2C963F66AFA6", "Get Posts by Id"},
	    {"", "GET", "https://h/posts/3fa85f64-5717-6562-b3fc-2c963f66afa6", "Get 3fa85f64 5717 6562 B3fc 2c963f66afa6 by Posts"},
	    {"", "GET", "https://h/rest/v1.2.3/orders?x=1#f", "Get Orders"},
	    {"", "GET", "https://h/my%20stuff/item-list", "Get Item List by My stuff"},
	    {"", "GET", "https://h", ""},
	    {"", "GET", "example.com/users/7", "Get Users by Id"},
	    {"My call", "GET", "https://h/users/1", "My call"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(suggestRequestName(c.name, c.method, c.url), c.expected) << c.url;
	}
}

} // namespace
} // namespace zephra::interchange
