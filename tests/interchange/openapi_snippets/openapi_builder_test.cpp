// Building a collection from a document: base URL, auth, examples synthesised from schemas,
// folders and requests, the environment, and documents built to break the builder.
#include "interchange/openapi/openapi_builder.hpp"
#include "interchange/shared/snippet_json_text.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace zephra;
using namespace zephra::interchange;

namespace {

// Parses fixture text into a Document and throws with the text itself when parsing fails, so a
// mistyped fixture stops the test with a readable message instead of feeding an empty document to
// the code under test.
Document doc(const std::string &text) {
	auto parsed = parseDocumentJson(text);
	if (!parsed) {
		throw std::runtime_error("bad test document: " + text);
	}
	return *parsed;
}

// Builds with workspace "ws-1" and user "user-1", and uses the source URL as the fallback for the
// base URL and in the default description. Any failure is rethrown with the builder's own error
// string, so callers only ever see a tree.
openapi::ImportTree build(const std::string &text, const std::string &source = "https://h/docs") {
	auto result = buildOpenApiCollection(doc(text), OpenApiBuildOptions {std::string("ws-1"), std::string("user-1"), source});
	if (!result.tree) {
		throw std::runtime_error(result.error);
	}
	return *result.tree;
}

// The version must be a string: "3.0.0" and "3.1.0" pass under openapi, while "2.0" under openapi,
// a numeric swagger 2.0 and a numeric openapi 3 all fail. "paths" must be present and an object,
// and the root must be an object rather than an array holding one.
TEST(OpenApiDetection, AcceptsOnlyOpenApi3AndSwagger2WithPaths) {
	struct Case {
		const char *text;
		bool expected;
	};
	const Case cases[] = {
	    {R"({"openapi":"3.0.0","paths":{}})", true},
	    {R"({"openapi":"3.1.0","paths":{}})", true},
	    {R"({"swagger":"2.0","paths":{}})", true},
	    {R"({"swagger":2.0,"paths":{}})", false},
	    {R"({"openapi":"2.0","paths":{}})", false},
	    {R"({"openapi":3,"paths":{}})", false},
	    {R"({"openapi":"3.0.0","paths":[]})", false},
	    {R"({"openapi":"3.0.0"})", false},
	    {R"([{"openapi":"3.0.0","paths":{}}])", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(isOpenApiDocument(doc(c.text)), c.expected) << c.text;
	}
	// Empty options are enough to reach the refusal: a document with neither version key gives no
	// tree and this fixed message.
	auto result = buildOpenApiCollection(doc(R"({"paths":{}})"), {});
	EXPECT_FALSE(result.tree);
	EXPECT_EQ(result.error, "Not a valid OpenAPI 3 or Swagger 2 document");
}

TEST(OpenApiBaseUrl, ServersThenSwaggerHostThenSourceOrigin) {
	struct Case {
		std::string document;
		std::string source;
		std::string expected;
	};
	const std::vector<Case> cases = {
	    {R"({"servers":[{"url":"/v2"}]})", "https://h/docs", "https://h/v2"},
	    {R"({"servers":[{"url":"v2/"}]})", "https://h/docs/x", "https://h/v2"},
	    {R"({"servers":[{"url":"  https://api.example.com/v1//  "},{"url":"https://other"}]})", "https://h/docs", "https://api.example.com/v1"},
	    {R"({"servers":[{"url":"HTTP://Api.Example.com/{version}/"}]})", "https://h", "HTTP://Api.Example.com/{version}"},
	    {R"({"servers":[{"url":"//cdn.example.com/api"}]})", "http://h:8080/docs", "http://cdn.example.com/api"},
	    {R"({"host":"h","basePath":"/api/","schemes":["http"]})", "https://x/docs", "http://h/api"},
	    {R"({"host":"h","basePath":"/api","schemes":["http","https"]})", "https://x", "https://h/api"},
	    {R"({"host":"h:8443"})", "https://x", "https://h:8443"},
	    {R"({"host":"h","schemes":["wss"]})", "https://x", "wss://h"},
	    {R"({})", "https://h:8443/docs/", "https://h:8443"},
	    {R"({})", "not a url", ""},
	    {R"({"servers":[{"url":"/v2"}]})", "not a url", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(apiBaseUrl(doc(c.document), c.source), c.expected) << c.document << " from " << c.source;
	}
}

// Schemes are tried in map order, and the first one the builder can express wins. oauth2,
// openIdConnect, http digest and an apiKey without a name are passed over. A cookie apiKey becomes
// a header key, and Swagger 2 "basic" counts like http basic.
TEST(OpenApiAuth, FirstMatchingSchemeDecides) {
	struct Case {
		std::string document;
		std::string type;
		std::string key_name;
		std::string key_in;
	};
	const std::vector<Case> cases = {
	    {R"({"components":{"securitySchemes":{"k":{"type":"apiKey","name":"X-Key","in":"header"},"b":{"type":"http","scheme":"bearer"}}}})",
	     "apikey", "X-Key", "header"},
	    {R"({"components":{"securitySchemes":{"o":{"type":"oauth2"},"b":{"type":"http","scheme":"bearer"}}}})", "bearer", "", ""},
	    {R"({"securityDefinitions":{"basic":{"type":"basic"}}})", "basic", "", ""},
	    {R"({"components":{"securitySchemes":{"b":{"type":"http","scheme":"basic"}}}})", "basic", "", ""},
	    {R"({"components":{"securitySchemes":{"k":{"type":"apiKey","name":"key","in":"query"}}}})", "apikey", "key", "query"},
	    {R"({"components":{"securitySchemes":{"k":{"type":"apiKey","name":"sid","in":"cookie"}}}})", "apikey", "sid", "header"},
	    {R"({"components":{"securitySchemes":{"k":{"type":"apiKey","in":"header"},"o":{"type":"openIdConnect"}}}})", "none", "", ""},
	    {R"({"components":{"securitySchemes":{"d":{"type":"http","scheme":"digest"}}}})", "none", "", ""},
	    {R"({})", "none", "", ""},
	    // Same name in both maps: the OpenAPI 3 entry, in the first one's place (before "b").
	    {R"({"securityDefinitions":{"a":{"type":"oauth2"},"b":{"type":"basic"}},"components":{"securitySchemes":{"a":{"type":"http","scheme":"bearer"}}}})",
	     "bearer", "", ""},
	};
	for (const auto &c : cases) {
		auto auth = authFromSecuritySchemes(doc(c.document));
		EXPECT_EQ(auth.type, c.type) << c.document;
		// For an API key the value is always the "{{apiKey}}" placeholder, which refers to the
		// collection variable added later.
		if (c.type == "apikey") {
			EXPECT_EQ(auth.apiKeyName.value_or(""), c.key_name);
			EXPECT_EQ(auth.apiKeyIn.value_or(""), c.key_in);
			EXPECT_EQ(auth.apiKeyValue.value_or(""), "{{apiKey}}");
		}
	}
}

// Each case reads its schema from member "s" of its own document, so "$ref" pointers resolve
// against that document. The expected text is compact JSON with members in schema order.
TEST(OpenApiExamples, SynthesisedFromSchemas) {
	struct Case {
		std::string name;
		std::string document; // the schema under test is #/s
		std::string expected; // JSON text
	};
	const std::vector<Case> cases = {
	    {"object with formats",
	     R"({"s":{"type":"object","properties":{"id":{"type":"integer"},"tags":{"type":"array","items":{"type":"string"}},"created":{"type":"string","format":"date-time"}}}})",
	     R"({"id":0,"tags":[""],"created":"2026-01-01T00:00:00.000Z"})"},
	    {"string formats",
	     R"({"s":{"properties":{"d":{"type":"string","format":"date"},"e":{"type":"string","format":"email"},"u":{"type":"string","format":"uuid"},"l":{"type":"string","format":"uri"},"w":{"type":"string","format":"url"},"p":{"type":"string","format":"password"}}}})",
	     R"({"d":"2026-01-01","e":"user@example.com","u":"00000000-0000-0000-0000-000000000000","l":"https://example.com","w":"https://example.com","p":""})"},
	    {"example before default before enum",
	     R"({"s":{"properties":{"a":{"example":5,"default":1},"b":{"default":"x","enum":["y"]},"c":{"enum":["y","z"]},"d":{"examples":[[1]]},"e":{"example":null,"type":"boolean"},"f":{"default":null,"type":"number"}}}})",
	     R"({"a":5,"b":"x","c":"y","d":[1],"e":false,"f":null})"},
	    {"scalar types", R"({"s":{"properties":{"n":{"type":"number"},"b":{"type":"boolean"},"z":{"type":"null"},"x":{"type":"weird"},"t":{"type":["string","null"]}}}})",
	     R"({"n":0,"b":false,"z":null,"x":{},"t":{}})"},
	    {"reference with overlay",
	     R"({"s":{"$ref":"#/components/schemas/Pet","example":{"over":true}},"components":{"schemas":{"Pet":{"type":"object","properties":{"name":{"type":"string"}}}}}})",
	     R"({"over":true})"},
	    {"reference followed", R"({"s":{"$ref":"#/components/schemas/Pet"},"components":{"schemas":{"Pet":{"properties":{"name":{"type":"string","example":"Rex"}}}}}})",
	     R"({"name":"Rex"})"},
	    {"reference chain", R"({"s":{"$ref":"#/a"},"a":{"$ref":"#/b"},"b":{"type":"integer"}})", "0"},
	    {"unfollowable references", R"({"s":{"properties":{"x":{"$ref":"#/nowhere"},"y":{"$ref":"other.json#/a"},"z":{"$ref":"#/list/1"}}},"list":[{},{"type":"boolean"}]})",
	     R"({"x":{},"y":{},"z":false})"},
	    {"recursive schema",
	     R"({"s":{"$ref":"#/components/schemas/Node"},"components":{"schemas":{"Node":{"type":"object","properties":{"name":{"type":"string"},"children":{"type":"array","items":{"$ref":"#/components/schemas/Node"}}}}}}})",
	     R"({"name":"","children":[{}]})"},
	    {"mutual recursion", R"({"s":{"$ref":"#/A"},"A":{"properties":{"b":{"$ref":"#/B"}}},"B":{"properties":{"a":{"$ref":"#/A"}}}})",
	     R"({"b":{"a":{}}})"},
	    {"same schema side by side", R"({"s":{"properties":{"x":{"$ref":"#/P"},"y":{"$ref":"#/P"}}},"P":{"type":"integer","example":7}})",
	     R"({"x":7,"y":7})"},
	    {"allOf merged", R"({"s":{"allOf":[{"properties":{"a":{"type":"integer"}}},{"$ref":"#/B"}]},"B":{"properties":{"b":{"type":"boolean"},"a":{"example":3}}}})",
	     R"({"a":3,"b":false})"},
	    {"allOf of scalars takes the last", R"({"s":{"allOf":[{"type":"string"},{"type":"integer"},{"type":"null"}]}})", "0"},
	    {"allOf of nothing falls through", R"({"s":{"allOf":[{"type":"null"}],"type":"boolean"}})", "false"},
	    {"oneOf then anyOf", R"({"s":{"properties":{"o":{"oneOf":[{"type":"integer"},{"type":"string"}]},"a":{"anyOf":[{"type":"boolean"}]}}}})",
	     R"({"o":0,"a":false})"},
	    {"items without type", R"({"s":{"items":{"type":"number"}}})", "[0]"},
	    {"array without items", R"({"s":{"type":"array"}})", "[null]"},
	    {"schema that is not an object", R"({"s":"text"})", R"("text")"},
	    {"schema that is an array", R"({"s":[1,2]})", "{}"},
	    {"empty schema", R"({"s":{}})", "{}"},
	};
	// The result is compared as compact text, so member order and number formatting are checked
	// along with the values.
	for (const auto &c : cases) {
		Document d = doc(c.document);
		EXPECT_EQ(jsonStringify(exampleFromSchema(&d["s"], d)), c.expected) << c.name;
	}
	// A null schema pointer gives JSON null rather than an empty object.
	Document empty = doc("{}");
	EXPECT_TRUE(exampleFromSchema(nullptr, empty).is_null());
}

// The "same schema side by side" case shows that a schema repeated outside the current path is
// expanded again. Only a size budget can therefore bound this document. The test checks that an
// object still comes back, under 2 MB of text, and that the call returns.
TEST(OpenApiExamples, ExponentialFanOutStopsAtTheBudget) {
	// Every level refers to the next one twelve times: 12^12 values if expanded in full.
	std::string d = R"({"components":{"schemas":{)";
	for (int level = 0; level < 12; ++level) {
		// Emits "Lk":{"properties":{...}} with p0..p11, each a $ref to level k+1; only level 0
		// goes without a leading comma.
		d += (level ? "," : "") + std::string("\"L") + std::to_string(level) + "\":{\"properties\":{";
		for (int i = 0; i < 12; ++i) {
			d += (i ? "," : "") + std::string("\"p") + std::to_string(i) + "\":{\"$ref\":\"#/components/schemas/L" +
			     std::to_string(level + 1) + "\"}";
		}
		d += "}}";
	}
	// L12 ends the chain as a plain integer, then the schemas, components and root objects are
	// closed.
	d += R"(,"L12":{"type":"integer"}}}})";
	Document document = doc(d);
	// The root schema lives in its own document; references in it are resolved against `document`,
	// the second argument.
	Document root = doc(R"({"$ref":"#/components/schemas/L0"})");
	auto started = std::chrono::steady_clock::now();
	OrderedJson value = exampleFromSchema(&root, document);
	EXPECT_TRUE(value.is_object());
	EXPECT_LT(jsonStringify(value).size(), 2'000'000u);
	EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)); // ends at all, not a speed goal
}

// The same fan-out in every operation of a small document: each example stays within its own
// budget, so only a total for the whole import stops it.
TEST(OpenApiBuild, FanOutRepeatedOverManyOperationsFailsWithAClearError) {
	// Builds the same twelve-level schemas, then N paths whose POST body schema is L0, so every
	// operation triggers the full fan-out.
	auto document_with = [](int operations) {
		std::string d = R"({"openapi":"3.0.0","components":{"schemas":{)";
		for (int level = 0; level < 12; ++level) {
			d += (level ? "," : "") + std::string("\"L") + std::to_string(level) + "\":{\"properties\":{";
			for (int i = 0; i < 12; ++i) {
				d += (i ? "," : "") + std::string("\"p") + std::to_string(i) + "\":{\"$ref\":\"#/components/schemas/L" +
				     std::to_string(level + 1) + "\"}";
			}
			d += "}}";
		}
		// Closes schemas and components and opens "paths"; the trailing "}}" in the return closes
		// paths and root.
		d += R"(,"L12":{"type":"integer"}}},"paths":{)";
		for (int i = 0; i < operations; ++i) {
			d += (i ? "," : "") + std::string("\"/op") + std::to_string(i) +
			     R"(":{"post":{"requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/L0"}}}}}})";
		}
		return d + "}}";
	};
	// Three operations fit within the total budget and each becomes a request.
	EXPECT_EQ(build(document_with(3)).requests.size(), 3u);
	// Four hundred operations exceed the total, so the build returns the IMPORT_TOO_LARGE error
	// and no tree. The empty source here does not matter, because the build fails either way.
	auto result = buildOpenApiCollection(doc(document_with(400)), OpenApiBuildOptions {std::string("ws-1"), std::string("user-1"), ""});
	EXPECT_FALSE(result.tree);
	EXPECT_EQ(result.error, IMPORT_TOO_LARGE);
}

// Covers many edge cases at once. It has a path-level parameter and summary, a "trace" method,
// "options" given as an array, an extension key, a path that is a string, a path key without a
// leading slash, several request-body media types, and a parameter $ref to a component the
// document lacks.
const char *PETS = R"({
  "openapi": "3.0.0",
  "info": {"title": "  Pets  ", "description": "All about pets"},
  "servers": [{"url": "/v2"}],
  "components": {"securitySchemes": {"key": {"type": "apiKey", "name": "X-Key", "in": "header"}}},
  "paths": {
    "/pets/{petId}": {
      "parameters": [{"name": "ignored", "in": "query"}],
      "summary": "path item summary",
      "get": {"parameters": [{"name": "petId", "in": "path", "schema": {"type": "integer"}},
                             {"name": "verbose", "in": "query", "schema": {"type": "boolean"}},
                             {"name": "limit", "in": "query", "example": 10, "schema": {"default": 5}},
                             {"name": "sort", "in": "query", "schema": {"example": ["a", "b"]}},
                             {"name": "X-Trace", "in": "header", "schema": {"type": "string", "default": "t-1"}},
                             {"name": "session", "in": "cookie"},
                             {"$ref": "#/components/parameters/Shared"}]},
      "delete": {"tags": ["pets", "store"], "operationId": "  deletePet  ",
                 "parameters": [{"name": "petId", "in": "path"}]},
      "trace": {"summary": "not a method we send"}
    },
    "pets": {
      "post": {"tags": [" store "], "summary": "Add",
               "requestBody": {"content": {"text/plain": {"example": "no"},
                                           "application/vnd.pet+json": {"schema": {"properties": {"name": {"type": "string"}}}}}}},
      "put": {"tags": ["store"], "requestBody": {"content": {"application/json": {"examples": {"a": {"summary": "none"}, "b": {"value": {"n": 1.5}}}}}}},
      "patch": {"requestBody": {"content": {"application/xml": {"example": "<x/>"}}}},
      "head": {"requestBody": {"content": {"application/json": {"example": {"a": 1}}}}},
      "options": [],
      "x-extension": {"get": {}}
    },
    "/broken": "not an object",
    "/text": {"post": {"tags": [], "requestBody": {"content": {"text/json; charset=utf-8": {"example": "quoted"}}}}}
  }
})";

TEST(OpenApiBuild, OperationsBecomeRequestsInFoldersPerTag) {
	auto tree = build(PETS);
	// The title is trimmed of the surrounding spaces.
	EXPECT_EQ(tree.collection.name, "Pets");
	EXPECT_EQ(tree.collection.description, "All about pets");
	EXPECT_EQ(tree.collection.workspaceId.value_or(""), "ws-1");
	EXPECT_EQ(tree.collection.auth.type, "apikey");
	// baseUrl comes first, then one variable per auth kind; for apiKey that is the secret "apiKey"
	// with an empty value.
	ASSERT_EQ(tree.collection.variables.size(), 2u);
	EXPECT_EQ(tree.collection.variables[0].key, "baseUrl");
	EXPECT_EQ(tree.collection.variables[0].value, "https://h/v2");
	EXPECT_FALSE(tree.collection.variables[0].secret);
	EXPECT_EQ(tree.collection.variables[1].key, "apiKey");
	EXPECT_TRUE(tree.collection.variables[1].secret);
	EXPECT_EQ(tree.collection.variables[1].value, "");

	// Folders in order of first use; "pets"+"store" lands only in "pets".
	ASSERT_EQ(tree.folders.size(), 3u);
	// "Default" comes first because the first request, the untagged GET, is the first to need it.
	EXPECT_EQ(tree.folders[0].name, "Default");
	EXPECT_EQ(tree.folders[1].name, "pets");
	EXPECT_EQ(tree.folders[2].name, "store");
	for (size_t i = 0; i < tree.folders.size(); ++i) {
		// Folders are numbered 0, 1, 2 in creation order and all sit directly under the
		// collection.
		EXPECT_EQ(tree.folders[i].sortOrder, static_cast<double>(i));
		EXPECT_FALSE(tree.folders[i].parentFolderId);
		EXPECT_EQ(tree.folders[i].collectionId, tree.collection.id);
	}

	struct Expected {
		std::string method, name, url, folder, body_mode, raw;
	};
	// Requests follow document order of paths and of methods within a path. The name is the
	// trimmed operationId, else the summary, else "METHOD path" with the path as written. Path
	// parameters become {{name}}, and a missing leading slash is added in the URL only. JSON-like
	// media types such as "application/vnd.pet+json" and "text/json; charset=..." win over
	// text/plain. An example without "value" is skipped, and the body is printed with two-space
	// indentation. XML gives no body, and neither does HEAD despite its JSON example.
	const std::vector<Expected> expected = {
	    {"GET", "GET /pets/{petId}", "{{baseUrl}}/pets/{{petId}}", "Default", "none", ""},
	    {"DELETE", "deletePet", "{{baseUrl}}/pets/{{petId}}", "pets", "none", ""},
	    {"POST", "Add", "{{baseUrl}}/pets", "store", "raw", "{\n  \"name\": \"\"\n}"},
	    {"PUT", "PUT pets", "{{baseUrl}}/pets", "store", "raw", "{\n  \"n\": 1.5\n}"},
	    {"PATCH", "PATCH pets", "{{baseUrl}}/pets", "Default", "none", ""},
	    {"HEAD", "HEAD pets", "{{baseUrl}}/pets", "Default", "none", ""},
	    {"POST", "POST /text", "{{baseUrl}}/text", "Default", "raw", "\"quoted\""},
	};
	ASSERT_EQ(tree.requests.size(), expected.size());
	for (size_t i = 0; i < expected.size(); ++i) {
		const auto &r = tree.requests[i];
		const auto &e = expected[i];
		EXPECT_EQ(r.method, e.method) << i;
		EXPECT_EQ(r.name, e.name) << i;
		EXPECT_EQ(r.url, e.url) << i;
		// Requests store a folder id, so the folder is looked up by id to compare names.
		auto folder = std::find_if(tree.folders.begin(), tree.folders.end(), [&](auto &f) { return f.id == r.folderId; });
		ASSERT_NE(folder, tree.folders.end());
		EXPECT_EQ(folder->name, e.folder) << i;
		EXPECT_EQ(r.body.mode, e.body_mode) << i;
		EXPECT_EQ(r.body.raw.value_or(""), e.raw) << i;
		EXPECT_EQ(r.sortOrder, static_cast<double>(i));
		// Requests inherit auth from the collection and share its creation time.
		EXPECT_EQ(r.auth.type, "inherit");
		EXPECT_EQ(r.createdAt, tree.collection.createdAt);
		EXPECT_EQ(r.createdBy.value_or(""), "user-1");
	}

	// Query and header rows of the operation only, then one empty row each.
	const auto &get = tree.requests[0];
	std::vector<std::pair<std::string, std::string>> query;
	for (const auto &row : get.queryParams) {
		query.emplace_back(row.key, row.value);
	}
	// Path and cookie parameters, the path-level parameter and the unresolvable $ref add no row.
	// "verbose" takes its boolean type default, "true". The parameter's own example 10 beats the
	// schema default 5, and an array example is joined with commas.
	EXPECT_EQ(query, (std::vector<std::pair<std::string, std::string>> {{"verbose", "true"}, {"limit", "10"}, {"sort", "a,b"}, {"", ""}}));
	ASSERT_EQ(get.headers.size(), 2u);
	EXPECT_EQ(get.headers[0].key, "X-Trace");
	EXPECT_EQ(get.headers[0].value, "t-1");
	EXPECT_EQ(get.headers[1].key, "");
	// DELETE declares only a path parameter, so it keeps just the trailing empty row.
	EXPECT_EQ(tree.requests[1].queryParams.size(), 1u);

	// The environment copies the variables with fresh ids.
	ASSERT_EQ(tree.environments.size(), 1u);
	const auto &env = tree.environments[0];
	// The environment name is the collection name followed by " Environment".
	EXPECT_EQ(env.name, "Pets Environment");
	EXPECT_TRUE(env.isActive);
	EXPECT_EQ(env.collectionId, tree.collection.id);
	ASSERT_EQ(env.variables.size(), 2u);
	EXPECT_NE(env.variables[0].id, tree.collection.variables[0].id);
	EXPECT_EQ(env.variables[1].key, "apiKey");
	EXPECT_TRUE(env.variables[1].secret);

	// The summary counts match the lists: 3 folders, 7 requests and 2 variables.
	EXPECT_EQ(tree.summary.collections, 1);
	EXPECT_EQ(tree.summary.folders, 3);
	EXPECT_EQ(tree.summary.requests, 7);
	EXPECT_EQ(tree.summary.variables, 2);
	EXPECT_EQ(tree.summary.environments, 1);
}

TEST(OpenApiBuild, CollectionDefaultsAndVariablesPerAuth) {
	// A blank title in a Swagger 2 document falls back to "Swagger API". A description that is not
	// a string is replaced by "Imported from " plus the source.
	auto untitled = build(R"({"swagger":"2.0","info":{"title":"   ","description":7},"securityDefinitions":{"b":{"type":"basic"}},"paths":{}})",
	                      "https://h/x");
	EXPECT_EQ(untitled.collection.name, "Swagger API");
	EXPECT_EQ(untitled.collection.description, "Imported from https://h/x");
	std::vector<std::pair<std::string, bool>> vars;
	for (const auto &v : untitled.collection.variables) {
		vars.emplace_back(v.key, v.secret);
	}
	// Basic auth adds "username" in plain form and "password" as a secret, and the auth fields
	// refer to them as placeholders.
	EXPECT_EQ(vars, (std::vector<std::pair<std::string, bool>> {{"baseUrl", false}, {"username", false}, {"password", true}}));
	EXPECT_EQ(untitled.collection.auth.basicUsername.value_or(""), "{{username}}");
	EXPECT_TRUE(untitled.requests.empty());
	EXPECT_TRUE(untitled.folders.empty());

	// Bearer auth adds one secret-style "token" variable after baseUrl, referred to as
	// "{{token}}".
	auto bearer = build(R"({"openapi":"3.0.0","components":{"securitySchemes":{"b":{"type":"http","scheme":"bearer"}}},"paths":{}})");
	ASSERT_EQ(bearer.collection.variables.size(), 2u);
	EXPECT_EQ(bearer.collection.variables[1].key, "token");
	EXPECT_EQ(bearer.collection.auth.bearerToken.value_or(""), "{{token}}");

	// Long descriptions keep their first 2000 UTF-16 units without splitting a character.
	std::string long_text;
	for (int i = 0; i < 1999; ++i) {
		long_text += "a";
	}
	long_text += "\xF0\x9F\x98\x80tail"; // a character of two UTF-16 units straddles the limit
	auto cut = build(R"({"openapi":"3.0.0","info":{"description":")" + long_text + R"("},"paths":{}})");
	// The 1999 ASCII units plus the two units of the emoji would reach 2001, so the whole
	// character and the tail are dropped and the result stops at 1999.
	EXPECT_EQ(cut.collection.description, std::string(1999, 'a'));
}

TEST(OpenApiBuild, DocumentsBuiltToBreakTheBuilderStillBuild) {
	// A parameter list and request body that are not what they should be, paths that are not
	// objects, a cyclic reference chain used as the body.
	auto tree = build(R"({"openapi":"3.0.0","paths":{
	    "/a": {"post": {"parameters": {"not": "a list"}, "tags": "not a list",
	                    "requestBody": {"content": {"application/json": {"schema": {"$ref": "#/x"}}}}}},
	    "/b": 5, "/c": [], "/d": {"get": "nope", "put": {"requestBody": {"content": "nope"}}}},
	  "x": {"$ref": "#/y"}, "y": {"$ref": "#/x"}})");
	// Only "/a" POST and "/d" PUT become requests: "/b" and "/c" are not objects, and "/d" GET is
	// a string.
	ASSERT_EQ(tree.requests.size(), 2u);
	// The cyclic x/y references resolve to an empty object, printed as "{}".
	EXPECT_EQ(tree.requests[0].body.raw.value_or(""), "{}");
	// A parameters member that is not a list adds nothing, leaving the single empty row.
	EXPECT_EQ(tree.requests[0].queryParams.size(), 1u);
	EXPECT_EQ(tree.requests[1].method, "PUT");
	// Content that is not an object gives a request with no body instead of an error.
	EXPECT_EQ(tree.requests[1].body.mode, "none");
}

TEST(OpenApiText, MalformedHugeAndDeepTextsAreRefused) {
	EXPECT_FALSE(parseDocumentJson("{\"openapi\": \"3.0.0\", "));
	// Nesting beyond MAX_DOCUMENT_DEPTH is refused before a tree is built, while a depth of 100 is
	// accepted.
	EXPECT_FALSE(parseDocumentJson(std::string(MAX_DOCUMENT_DEPTH + 10, '[') + std::string(MAX_DOCUMENT_DEPTH + 10, ']')));
	EXPECT_TRUE(parseDocumentJson(std::string(100, '[') + std::string(100, ']')));
	EXPECT_FALSE(parseDocumentYaml("a: [unclosed"));
	EXPECT_FALSE(parseDocumentYaml(std::string(MAX_DOCUMENT_DEPTH + 10, '[') + std::string(MAX_DOCUMENT_DEPTH + 10, ']')));
	// Aliases that double at each level: about 2^40 values if expanded.
	std::string laughs = "a0: &a0 [x, x]\n";
	for (int i = 1; i <= 40; ++i) {
		laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
		          std::to_string(i - 1) + "]\n";
	}
	// Expanding these aliases would need about 2^40 values, so the YAML reader refuses the text
	// instead of building them.
	EXPECT_FALSE(parseDocumentYaml(laughs));
}

// Large objects are read with a hash of their keys; order and repeated keys must read the same as
// for small ones.
TEST(OpenApiText, MemberOrderAndRepeatedKeysWhateverTheObjectsSize) {
	// Several sizes, small and large, so that both ways of reading an object go through the same
	// checks.
	for (int members : {3, 15, 16, 17, 5000}) {
		SCOPED_TRACE(members);
		std::string text = "{";
		// Keys are written from highest to lowest, so insertion order differs from sorted order
		// and an order check is meaningful.
		for (int i = members - 1; i >= 0; --i) {
			text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
		}
		// A repeat of the first key, then of the last: each keeps its place, the last value wins.
		text += "\"k" + std::to_string(members - 1) + "\":\"again\",\"k0\":[1,{\"x\":null}]}";
		auto parsed = parseJsonLimited(text);
		ASSERT_TRUE(parsed);
		// Repeated keys replace values but never add members, so the size stays at the number of
		// distinct keys.
		ASSERT_EQ(parsed->size(), static_cast<size_t>(members));
		auto it = parsed->begin();
		// The first key written keeps the first place but now holds the later value "again".
		EXPECT_EQ(it.key(), "k" + std::to_string(members - 1));
		EXPECT_EQ(it.value(), "again");
		EXPECT_EQ((*parsed)["k0"], OrderedJson::parse(R"([1,{"x":null}])"));
		EXPECT_EQ(std::prev(parsed->end()).key(), "k0");
		if (members > 3) {
			EXPECT_EQ((*parsed)["k1"], 1);
		}
	}
	// With a depth limit of 2, three nested arrays fail and set the flag, while two fit. A
	// trailing comma also fails but leaves the flag false, so callers can tell depth refusals from
	// syntax errors.
	bool too_deep = false;
	EXPECT_FALSE(parseJsonLimited("[[[1]]]", 2, &too_deep));
	EXPECT_TRUE(too_deep);
	EXPECT_TRUE(parseJsonLimited("[[1]]", 2));
	EXPECT_FALSE(parseJsonLimited("{\"a\":1,}", 5, &too_deep));
	EXPECT_FALSE(too_deep);
}

TEST(OpenApiText, YamlScalarsFollowTheCoreSchema) {
	// Quoted scalars stay strings and unquoted ones are typed. "~" and an empty value give null,
	// and hex and octal give integers. ".inf" prints as null, and an integer past 64 bits becomes
	// a double.
	auto parsed = parseDocumentYaml(
	    "s: '2.0'\nf: 2.0\ni: -12\nb: true\nn: ~\ne:\nq: \"true\"\nh: 0x1F\no: 0o17\nt: text\ninf: .inf\nbig: 123456789012345678901234\n"
	    "list: [1, two]\n");
	ASSERT_TRUE(parsed);
	EXPECT_EQ(jsonStringify(*parsed),
	          R"({"s":"2.0","f":2,"i":-12,"b":true,"n":null,"e":null,"q":"true","h":31,"o":15,"t":"text","inf":null,"big":1.2345678901234569e+23,"list":[1,"two"]})");
}

TEST(SwaggerUiScript, EmbeddedDocumentIsCutByBraceCounting) {
	struct Case {
		std::string text;
		bool found;
	};
	// A minimal Swagger 2 document with one path, reused inside each script text below.
	const std::string doc_text = R"({"swagger":"2.0","paths":{"/a":{}}})";
	// The key must be quoted, and the colon may follow newlines. The object is cut from its
	// opening brace by counting braces, so any text after it is ignored. The cut text must still
	// pass document detection.
	const std::vector<Case> cases = {
	    {"var o = {\"swaggerDoc\": " + doc_text + ", \"x\": {}};", true},
	    {"\"swaggerDoc\"\n:\n" + doc_text + "}}}}", true},
	    {"swaggerDoc: " + doc_text, false},                              // no quotes around the key
	    {"\"swaggerDoc\": {\"swagger\":\"2.0\",\"paths\":{}", false},  // never closed
	    {"\"swaggerDoc\": {\"openapi\":\"3.0.0\"}", false},             // not a document
	    {"\"swaggerDoc\": {\"swagger\":\"2.0\",\"paths\":{\"/a\":{\"x\":\"}\"}}}", false}, // a brace inside a string counts too
	};
	for (const auto &c : cases) {
		EXPECT_EQ(extractSwaggerDoc(c.text).has_value(), c.found) << c.text;
	}
}

} // namespace
