// Snippet generation: the target table, settings and their normalisation, the request the
// generators see, the shapes every target must keep, and golden texts for all 35 targets.
#include "interchange/shared/snippet_url.hpp"
#include "interchange/snippets/snippet_generate.hpp"
#include "interchange/snippets/snippet_highlight.hpp"

#include "prefs/preference_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

using namespace zephra;
using namespace zephra::interchange;
using nlohmann::json;

namespace {

data::RequestRecord request(const json &fields) {
	json base = {{"id", "r1"}, {"name", "R"}, {"method", "GET"}, {"url", ""}, {"headers", json::array()},
	             {"queryParams", json::array()}, {"body", {{"mode", "none"}}}, {"auth", {{"type", "inherit"}}}};
	for (auto it = fields.begin(); it != fields.end(); ++it) {
		base[it.key()] = it.value();
	}
	return base.get<data::RequestRecord>();
}

json row(const std::string &key, const std::string &value, bool enabled = true) {
	return {{"id", key}, {"key", key}, {"value", value}, {"enabled", enabled}};
}

std::string generate(const std::string &target, const data::RequestRecord &r, const json &settings = json::object(),
                     const std::optional<data::AuthConfig> &collection_auth = std::nullopt) {
	SnippetSettings s = normaliseSnippetSettings(settings);
	return *generateSnippet(target, buildSnippetRequest(r, collection_auth, s), s);
}

bool contains(const std::string &text, const std::string &part) {
	return text.find(part) != std::string::npos;
}

TEST(SnippetTargets, ThirtyFiveInSelectorOrderWithColouring) {
	std::set<std::string_view> ids;
	for (const auto &t : SNIPPET_TARGETS) {
		ids.insert(t.id);
		EXPECT_TRUE(generateSnippet(t.id, SnippetRequest {"GET", "https://x", {}, {}, "json", {}, {}}, SnippetSettings {}))
		    << t.id;
	}
	EXPECT_EQ(ids.size(), 35u);
	EXPECT_EQ(SNIPPET_TARGETS.front().id, "csharp-httpclient");
	EXPECT_EQ(SNIPPET_TARGETS[13].id, "c-libcurl");
	EXPECT_EQ(SNIPPET_TARGETS.back().id, "swift-urlsession");
	EXPECT_FALSE(generateSnippet("cobol", SnippetRequest {}, SnippetSettings {}));
	const std::vector<std::pair<std::string, std::string>> colouring = {
	    {"nodejs-axios", "js"}, {"javascript-xhr", "js"}, {"python-requests", "python"}, {"kotlin-okhttp", "java"},
	    {"java-unirest", "java"}, {"c-libcurl", "shell"}, {"postman-cli", "shell"}, {"shell-wget", "shell"},
	    {"curl", "shell"}, {"http", "http"}, {"r-httr", "r"}, {"objc-nsurlsession", "objc"}, {"ocaml-cohttp", "ocaml"},
	    {"powershell-restmethod", "powershell"}, {"dart-dio", "dart"}, {"go-http", "go"}, {"unknown", "js"}};
	for (const auto &[id, language] : colouring) {
		EXPECT_EQ(snippetColouringLanguage(id), language) << id;
	}
}

TEST(SnippetSettingsTest, NormalisedWhenRead) {
	struct Case {
		json stored;
		int indent_count;
		std::string indent_type;
		long long timeout;
		bool trim, boilerplate, follow;
	};
	const std::vector<Case> cases = {
	    {json::object(), 2, "Space", 0, true, false, true},
	    {nullptr, 2, "Space", 0, true, false, true},
	    {{{"indentCount", 0}}, 0, "Space", 0, true, false, true},
	    {{{"indentCount", 40}}, 16, "Space", 0, true, false, true},
	    {{{"indentCount", 3.9}}, 3, "Space", 0, true, false, true},
	    {{{"indentCount", -1}}, 2, "Space", 0, true, false, true},
	    {{{"indentCount", "4"}}, 2, "Space", 0, true, false, true},
	    {{{"indentType", "Tab"}}, 2, "Tab", 0, true, false, true},
	    {{{"indentType", "tab"}}, 2, "Space", 0, true, false, true},
	    {{{"requestTimeout", 1500.7}}, 2, "Space", 1500, true, false, true},
	    {{{"requestTimeout", -5}}, 2, "Space", 0, true, false, true},
	    {{{"requestTimeout", "100"}}, 2, "Space", 0, true, false, true},
	    {{{"trimRequestBody", 0}, {"followRedirect", nullptr}}, 2, "Space", 0, true, false, true},
	    {{{"trimRequestBody", false}, {"followRedirect", false}}, 2, "Space", 0, false, false, false},
	    {{{"includeBoilerplate", "yes"}}, 2, "Space", 0, true, true, true},
	    {{{"includeBoilerplate", 0}}, 2, "Space", 0, true, false, true},
	    {{{"includeBoilerplate", ""}}, 2, "Space", 0, true, false, true},
	};
	for (const auto &c : cases) {
		auto s = normaliseSnippetSettings(c.stored);
		EXPECT_EQ(s.indentCount, c.indent_count) << c.stored;
		EXPECT_EQ(s.indentType, c.indent_type) << c.stored;
		EXPECT_EQ(s.requestTimeout, c.timeout) << c.stored;
		EXPECT_EQ(s.trimRequestBody, c.trim) << c.stored;
		EXPECT_EQ(s.includeBoilerplate, c.boilerplate) << c.stored;
		EXPECT_EQ(s.followRedirect, c.follow) << c.stored;
	}
	// Indent unit: 0 means the language default.
	const std::vector<std::tuple<std::string, json, std::string>> units = {
	    {"python-requests", {{"indentCount", 0}}, "    "}, {"rust-reqwest", {{"indentCount", 0}}, "    "},
	    {"dart-dio", {{"indentCount", 0}}, "  "},          {"nodejs-native", {{"indentCount", 0}}, "  "},
	    {"curl", {{"indentCount", 3}}, "   "},             {"curl", {{"indentCount", 2}, {"indentType", "Tab"}}, "\t\t"},
	    {"curl", {{"indentCount", 99}}, std::string(16, ' ')}};
	for (const auto &[target, settings, unit] : units) {
		EXPECT_EQ(snippetIndentUnit(target, normaliseSnippetSettings(settings)), unit) << target << settings;
	}
}

TEST(SnippetSettingsTest, PersistedPerTargetInThePreferenceStore) {
	testkit::TempDir dir;
	prefs::PreferenceStore store(dir / "preferences.json");
	EXPECT_EQ(loadSnippetTarget(store), "javascript-fetch");
	store.set("zephra.codeSnippetTarget", "cobol");
	EXPECT_EQ(loadSnippetTarget(store), "javascript-fetch");
	saveSnippetTarget(store, "curl");
	EXPECT_EQ(loadSnippetTarget(store), "curl");

	auto saved = saveSnippetSettings(store, "curl", {{"indentCount", 99}, {"requestTimeout", 2500}});
	EXPECT_EQ(saved.indentCount, 16);
	saved = saveSnippetSettings(store, "curl", {{"followRedirect", false}});
	EXPECT_EQ(saved.indentCount, 16); // earlier changes stay
	EXPECT_FALSE(saved.followRedirect);
	EXPECT_EQ(loadSnippetSettings(store, "curl").requestTimeout, 2500);
	// Another target keeps its defaults.
	auto other = loadSnippetSettings(store, "python-requests");
	EXPECT_EQ(other.indentCount, 2);
	EXPECT_TRUE(other.followRedirect);
	auto stored = json::parse(*store.get("zephra.codeSnippetSettings"));
	EXPECT_EQ(stored["curl"]["indentCount"], 16);
	EXPECT_FALSE(stored.contains("python-requests"));

	store.set("zephra.codeSnippetSettings", "{not json");
	EXPECT_EQ(loadSnippetSettings(store, "curl").indentCount, 2);
}

TEST(SnippetRequestTest, AuthHeadersQueryAndBodies) {
	auto r = request({{"method", "POST"},
	                  {"url", "https://h/p?old=1#frag"},
	                  {"headers", {row("A", " 1 "), row("Off", "x", false), row("   ", "blank key"), row("B", "{{v}}")}},
	                  {"queryParams", {row("q", "{{v}}"), row("sp ace", "a b"), row("off", "1", false), row("", "nokey")}},
	                  {"body", {{"mode", "raw"}, {"raw", "  {\"a\":1}\n\n"}, {"rawLanguage", "text"}}},
	                  {"auth", {{"type", "inherit"}}}});
	data::AuthConfig collection;
	collection.type = "apikey";
	collection.apiKeyName = "key";
	collection.apiKeyValue = "{{apiKey}}";
	collection.apiKeyIn = "query";
	auto built = buildSnippetRequest(r, collection, SnippetSettings {});
	EXPECT_EQ(built.url, "https://h/p?q=%7B%7Bv%7D%7D&sp+ace=a+b&key=%7B%7BapiKey%7D%7D#frag");
	EXPECT_EQ(built.headers, (std::vector<std::pair<std::string, std::string>> {{"A", "1"}, {"B", "{{v}}"}}));
	EXPECT_EQ(built.rawBody.value_or(""), "{\"a\":1}");
	EXPECT_EQ(built.rawLanguage, "text");

	SnippetSettings keep;
	keep.trimRequestBody = false;
	auto untrimmed = buildSnippetRequest(r, std::nullopt, keep);
	EXPECT_EQ(untrimmed.rawBody.value_or(""), "  {\"a\":1}\n\n");
	EXPECT_EQ(untrimmed.headers.front().second, " 1 ");
	EXPECT_EQ(untrimmed.url, "https://h/p?q=%7B%7Bv%7D%7D&sp+ace=a+b#frag"); // no collection auth: none
	EXPECT_TRUE(contains(generate("javascript-fetch", r, {{"trimRequestBody", false}}), "\"  {\\\"a\\\":1}\\n\\n\""));

	struct AuthCase {
		json auth;
		std::vector<std::pair<std::string, std::string>> headers;
		std::string url;
	};
	const std::vector<AuthCase> auth_cases = {
	    {{{"type", "bearer"}, {"bearerToken", "{{token}}"}}, {{"Authorization", "Bearer {{token}}"}}, "https://h"},
	    {{{"type", "bearer"}}, {{"Authorization", "Bearer"}}, "https://h"}, // trimmed like every header value
	    {{{"type", "basic"}, {"basicUsername", "Aladdin"}, {"basicPassword", "open sesame"}},
	     {{"Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}}, "https://h"},
	    {{{"type", "basic"}, {"basicUsername", "J\xC3\xBCrgen"}}, {{"Authorization", "Basic SvxyZ2VuOg=="}}, "https://h"},
	    {{{"type", "apikey"}, {"apiKeyName", "X-Key"}, {"apiKeyValue", "v"}}, {{"X-Key", "v"}}, "https://h"},
	    {{{"type", "apikey"}, {"apiKeyName", ""}, {"apiKeyValue", "v"}, {"apiKeyIn", "query"}}, {}, "https://h"},
	    {{{"type", "none"}, {"bearerToken", "stale"}}, {}, "https://h"},
	};
	for (const auto &c : auth_cases) {
		auto b = buildSnippetRequest(request({{"url", "https://h"}, {"auth", c.auth}}), std::nullopt, SnippetSettings {});
		EXPECT_EQ(b.headers, c.headers) << c.auth;
		EXPECT_EQ(b.url, c.url) << c.auth;
	}
	// A character beyond U+00FF still gives credentials.
	EXPECT_FALSE(basicCredentials("\xE2\x82\xAC", "x").empty());

	auto form = buildSnippetRequest(
	    request({{"body",
	              {{"mode", "form-data"},
	               {"formData",
	                {{{"id", "1"}, {"key", "t"}, {"value", " v "}, {"enabled", true}, {"type", "text"}},
	                 {{"id", "2"}, {"key", "f"}, {"value", "ignored"}, {"enabled", true}, {"type", "file"}, {"filePath", "/tmp/a.txt"}},
	                 {{"id", "3"}, {"key", "g"}, {"value", ""}, {"enabled", true}, {"type", "file"}, {"fileName", "b.png"}},
	                 {{"id", "4"}, {"key", "off"}, {"value", "x"}, {"enabled", false}, {"type", "text"}},
	                 {{"id", "5"}, {"key", ""}, {"value", "x"}, {"enabled", true}, {"type", "text"}}}}}}}),
	    std::nullopt, SnippetSettings {});
	ASSERT_EQ(form.form.size(), 3u);
	EXPECT_EQ(form.form[0].value, "v");
	EXPECT_EQ(form.form[1].value, "/tmp/a.txt");
	EXPECT_TRUE(form.form[1].file);
	EXPECT_EQ(form.form[2].value, "b.png");
	EXPECT_FALSE(form.rawBody);
}

TEST(SnippetUrlSplit, ReferencesSurviveAndFallbacksHold) {
	struct Case {
		std::string url, protocol, host, port, path;
	};
	const std::vector<Case> cases = {
	    {"{{baseUrl}}/users", "https", "{{baseUrl}}", "", "/users"},
	    {"http://127.0.0.1:8080/a b?x=\"1\"", "http", "127.0.0.1", "8080", "/a%20b?x=%221%22"},
	    {"https://Example.COM:443/p/../q/./r", "https", "example.com", "", "/q/r"},
	    {"ftp://h/x", "https", "h", "", "/x"},
	    {"https://{{host}}:{{port}}/{{path}}?a={{b}}", "https", "https://{{host}}:{{port}}/{{path}}?a={{b}}", "", "/"},
	    {"https://", "https", "https://", "", "/"},
	    {"h.example", "https", "h.example", "", "/"},
	};
	for (const auto &c : cases) {
		auto parts = splitSnippetUrl(c.url);
		EXPECT_EQ(parts.protocol, c.protocol) << c.url;
		EXPECT_EQ(parts.host, c.host) << c.url;
		EXPECT_EQ(parts.port, c.port) << c.url;
		EXPECT_EQ(parts.path, c.path) << c.url;
	}
}

TEST(SnippetShapes, EdgeCasesEveryTargetKeeps) {
	// An empty URL yields https:// everywhere.
	for (const auto &t : SNIPPET_TARGETS) {
		auto text = generate(std::string(t.id), request({}));
		EXPECT_TRUE(contains(text, "https://")) << t.id << "\n" << text;
	}
	auto ref = request({{"url", "{{host}}/users"}});
	auto native = generate("nodejs-native", ref);
	EXPECT_TRUE(contains(native, "  'hostname': '{{host}}',\n  'path': '/users',")) << native;
	EXPECT_EQ(generate("http", ref), "GET /users HTTP/1.1\nHost: {{host}}");

	// The API key in the query appears once, after the request's own parameters.
	auto keyed = request({{"url", "https://h/p"},
	                      {"queryParams", {row("a", "1")}},
	                      {"headers", {row("Off", "x", false), row(" ", "blank")}},
	                      {"auth", {{"type", "apikey"}, {"apiKeyName", "k"}, {"apiKeyValue", "v"}, {"apiKeyIn", "query"}}}});
	for (const auto &t : SNIPPET_TARGETS) {
		auto text = generate(std::string(t.id), keyed);
		EXPECT_FALSE(contains(text, "Off")) << t.id;
		EXPECT_FALSE(contains(text, "blank")) << t.id;
		if (t.id != "http" && t.id != "python-httpclient" && t.id != "nodejs-native") {
			EXPECT_TRUE(contains(text, "https://h/p?a=1&k=v")) << t.id << "\n" << text;
		}
	}

	// cURL timeouts round to whole seconds, at least 1.
	EXPECT_TRUE(contains(generate("curl", request({{"url", "https://h"}}), {{"requestTimeout", 400}}), "--max-time \\\n  1"));
	EXPECT_TRUE(contains(generate("curl", request({{"url", "https://h"}}), {{"requestTimeout", 2600}}), "--max-time \\\n  3"));
	EXPECT_TRUE(contains(generate("curl", request({{"url", "https://h"}}), {{"requestTimeout", 2500}}), "--max-time \\\n  3"));

	auto with_body = [](const std::string &method) {
		return request({{"method", method}, {"url", "https://h"}, {"body", {{"mode", "raw"}, {"raw", "x=1"}, {"rawLanguage", "text"}}}});
	};
	EXPECT_TRUE(contains(generate("nodejs-native", with_body("DELETE")), "req.setHeader('Content-Length', postData.length);"));
	EXPECT_FALSE(contains(generate("nodejs-native", with_body("POST")), "Content-Length"));
	EXPECT_TRUE(contains(generate("java-okhttp", with_body("GET")), "  .method(\"GET\", null)"));
	EXPECT_TRUE(contains(generate("java-okhttp", with_body("PUT")), "  .method(\"PUT\", body)"));

	auto form = request({{"method", "POST"},
	                     {"url", "https://h"},
	                     {"body",
	                      {{"mode", "form-data"},
	                       {"formData",
	                        {{{"id", "1"}, {"key", "t"}, {"value", "v"}, {"enabled", true}, {"type", "text"}},
	                         {{"id", "2"}, {"key", "f"}, {"value", ""}, {"enabled", true}, {"type", "file"}, {"filePath", "/tmp/a"}}}}}}});
	EXPECT_TRUE(contains(generate("python-requests", form), "    files={\n        \"t\": \"v\",\n        \"f\": \"/tmp/a\"\n    }"));
	EXPECT_FALSE(contains(generate("nodejs-axios", form), "data:"));

	// Indentation: the unit, the language default for 0, tabs for every target.
	auto headed = request({{"method", "POST"}, {"url", "https://h"}, {"headers", {row("X", "1")}}});
	EXPECT_TRUE(contains(generate("javascript-fetch", headed, {{"indentCount", 4}}), "\n        \"X\": \"1\""));
	EXPECT_TRUE(contains(generate("nodejs-native", headed, {{"indentCount", 4}}), "\n    'method': 'POST',"));
	EXPECT_TRUE(contains(generate("python-httpclient", headed, {{"indentCount", 0}}), "\n    \"X\": \"1\","));
	EXPECT_TRUE(contains(generate("nodejs-native", headed, {{"indentCount", 0}}), "\n  'method': 'POST',"));
	for (const auto &t : SNIPPET_TARGETS) {
		for (int count : {1, 2}) {
			auto text = generate(std::string(t.id), headed, {{"indentCount", count}, {"indentType", "Tab"}});
			std::string unit(static_cast<size_t>(count), '\t');
			// Every indented line starts with whole units of tabs and no space.
			std::istringstream lines(text);
			for (std::string line; std::getline(lines, line);) {
				if (!line.empty() && (line[0] == ' ')) {
					ADD_FAILURE() << t.id << " count " << count << ": space-indented line: " << line;
				}
				size_t tabs = line.find_first_not_of('\t');
				if (tabs != std::string::npos && tabs % static_cast<size_t>(count) != 0) {
					ADD_FAILURE() << t.id << " count " << count << ": " << tabs << " tabs: " << line;
				}
			}
		}
	}
	EXPECT_TRUE(contains(generate("nodejs-native", headed, {{"indentCount", 1}, {"indentType", "Tab"}}), "\n\t'method': 'POST',"));
	EXPECT_TRUE(contains(generate("javascript-fetch", headed, {{"indentCount", 2}, {"indentType", "Tab"}}), "\n\t\t\t\t\"X\": \"1\""));

	// JSON bodies: pretty in jQuery, Native and Dio; a body marked JSON that does not parse
	// falls back to the quoted or triple-quoted form.
	auto bad_json = request({{"method", "POST"}, {"url", "https://h"}, {"body", {{"mode", "raw"}, {"raw", "{oops"}, {"rawLanguage", "json"}}}});
	EXPECT_TRUE(contains(generate("javascript-jquery", bad_json), "\"data\": \"{oops\","));
	EXPECT_TRUE(contains(generate("nodejs-native", bad_json), "var postData = \"{oops\";"));
	EXPECT_TRUE(contains(generate("dart-dio", bad_json), "var data = '''{oops''';"));
	auto good_json = request({{"method", "POST"}, {"url", "https://h"}, {"body", {{"mode", "raw"}, {"raw", "{\"a\":[1]}"}, {"rawLanguage", "text"}}}});
	EXPECT_TRUE(contains(generate("nodejs-native", good_json), "var postData = JSON.stringify({\n    \"a\": [\n      1\n    ]\n  });"));
}

TEST(SnippetHighlight, ColoursCommentsStringsNumbersAndKeywords) {
	auto lines = highlightSnippet("const a = \"x<y\"; // note\n\nx2 = 10.5", "js");
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0], "<span class=\"snip-kw\">const</span> a = <span class=\"snip-str\">&quot;x&lt;y&quot;</span>; "
	                    "<span class=\"snip-cmt\">// note</span>");
	EXPECT_EQ(lines[1], "&nbsp;");
	EXPECT_EQ(lines[2], "x2 = <span class=\"snip-num\">10.5</span>");
	EXPECT_EQ(highlightSnippet("url#x # c", "shell")[0], "url#x <span class=\"snip-cmt\"># c</span>");
	EXPECT_EQ(highlightSnippet("a # c // d", "python")[0], "a <span class=\"snip-cmt\"># c // d</span>");
	EXPECT_EQ(highlightSnippet("'it\\'s' $true", "powershell")[0],
	          "<span class=\"snip-str\">'it\\'s'</span> <span class=\"snip-kw\">$true</span>");
}

// ---- golden texts ----------------------------------------------------------------------------
// One file per target holding every case below. Set ZEPHRA_UPDATE_GOLDEN=1 to rewrite them;
// each rewrite must be read through by hand before it is kept.

struct GoldenCase {
	std::string name;
	data::RequestRecord request;
	json settings;
	std::optional<data::AuthConfig> collection_auth;
};

std::vector<GoldenCase> goldenCases() {
	data::AuthConfig bearer;
	bearer.type = "bearer";
	bearer.bearerToken = "{{token}}";
	return {
	    {"post-json-bearer",
	     request({{"method", "POST"},
	              {"url", "{{baseUrl}}/users"},
	              {"queryParams", {row("page", "2")}},
	              {"headers", {row("Content-Type", "application/json"), row("X-Note", "it's \"quoted\" $HOME")}},
	              {"body", {{"mode", "raw"}, {"raw", "{\"name\":\"Ann\",\"tags\":[\"a\"],\"n\":1.5}"}, {"rawLanguage", "json"}}}}),
	     json::object(), bearer},
	    {"put-urlencoded-apikey-query",
	     request({{"method", "PUT"},
	              {"url", "https://api.example.com:8443/items/{{id}}"},
	              {"body", {{"mode", "urlencoded"}, {"urlencoded", {row("a", "1"), row("b", "x y")}}}},
	              {"auth", {{"type", "apikey"}, {"apiKeyName", "key"}, {"apiKeyValue", "{{apiKey}}"}, {"apiKeyIn", "query"}}}}),
	     {{"requestTimeout", 2600}, {"followRedirect", false}, {"indentCount", 4}}, std::nullopt},
	    {"delete-form-basic-tabs",
	     request({{"method", "DELETE"},
	              {"url", "http://127.0.0.1/upload"},
	              {"headers", {row("Accept", "*/*")}},
	              {"body",
	               {{"mode", "form-data"},
	                {"formData",
	                 {{{"id", "1"}, {"key", "note"}, {"value", "hi"}, {"enabled", true}, {"type", "text"}},
	                  {{"id", "2"}, {"key", "doc"}, {"value", ""}, {"enabled", true}, {"type", "file"}, {"filePath", "/tmp/doc.txt"}}}}}},
	              {"auth", {{"type", "basic"}, {"basicUsername", "u"}, {"basicPassword", "p"}}}}),
	     {{"indentCount", 1}, {"indentType", "Tab"}, {"includeBoilerplate", true}}, std::nullopt},
	    {"get-empty", request({}), {{"indentCount", 0}}, std::nullopt},
	    {"patch-text-untrimmed",
	     request({{"method", "PATCH"},
	              {"url", "https://h/t"},
	              {"headers", {row("Content-Type", "text/plain")}},
	              {"body", {{"mode", "raw"}, {"raw", "line 1\n\tline 'two'\n"}, {"rawLanguage", "text"}}}}),
	     {{"trimRequestBody", false}, {"requestTimeout", 400}, {"includeBoilerplate", true}}, std::nullopt},
	};
}

std::string goldenText(const std::string &target) {
	std::string out;
	for (const auto &c : goldenCases()) {
		out += "===== " + c.name + " =====\n" + generate(target, c.request, c.settings, c.collection_auth) + "\n";
	}
	return out;
}

TEST(SnippetGolden, EveryTargetMatchesItsReviewedText) {
	const bool update = std::getenv("ZEPHRA_UPDATE_GOLDEN") != nullptr;
	for (const auto &t : SNIPPET_TARGETS) {
		std::string path = std::string(ZEPHRA_SNIPPET_GOLDEN) + "/" + std::string(t.id) + ".txt";
		std::string actual = goldenText(std::string(t.id));
		if (update) {
			std::ofstream(path, std::ios::binary) << actual;
			continue;
		}
		std::ifstream in(path, std::ios::binary);
		ASSERT_TRUE(in) << "missing golden file " << path;
		std::ostringstream expected;
		expected << in.rdbuf();
		EXPECT_EQ(actual, expected.str()) << t.id;
	}
}

} // namespace
