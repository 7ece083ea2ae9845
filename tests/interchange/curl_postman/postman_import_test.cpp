// Postman collections and environment exports read into records: the item walk and its depth
// limit, requests, bodies, auth, scripts, the derived environment, real files from elsewhere,
// and documents that are too big, too deep or not UTF-8.

#include "interchange/postman/postman_import.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifndef ZEPHRA_POSTMAN_FIXTURES
#error "ZEPHRA_POSTMAN_FIXTURES must name tests/fixtures/postman"
#endif

namespace zephra::interchange {
namespace {

using nlohmann::json;

// Builds with workspace "ws-1" and owner "user-1", which later tests compare against. On failure
// it records a non-fatal expectation carrying the builder's error and returns an empty ImportTree,
// so the test goes on to its own checks.
ImportTree importOk(const json &document) {
	PostmanCollectionResult result = buildPostmanCollection(document, {std::string("ws-1"), std::string("user-1")});
	EXPECT_TRUE(result.tree) << result.error;
	return result.tree ? *result.tree : ImportTree {};
}

// Runs the text through readPostmanText before building, so every test using it also exercises the
// reader. If parsing fails, the reader's error is reported and the builder is never called.
ImportTree importText(const std::string &text) {
	PostmanDocument doc = readPostmanText(text);
	EXPECT_TRUE(doc.json) << doc.error;
	return doc.json ? importOk(*doc.json) : ImportTree {};
}

// Linear scan that returns the first request whose name matches exactly, or nullptr. With
// duplicate names the earlier one wins. The pointer points into tree.requests, so it stays valid
// only while that vector is unchanged.
const data::RequestRecord *requestNamed(const ImportTree &tree, const std::string &name) {
	for (const auto &r : tree.requests) {
		if (r.name == name) {
			return &r;
		}
	}
	return nullptr;
}

// Same first-match lookup as requestNamed, over tree.folders.
const data::Folder *folderNamed(const ImportTree &tree, const std::string &name) {
	for (const auto &f : tree.folders) {
		if (f.name == name) {
			return &f;
		}
	}
	return nullptr;
}

// Projects rows onto (key, secret) pairs in their original order, so one EXPECT_EQ checks the
// order, the keys and the secret flags together.
std::vector<std::pair<std::string, bool>> keysAndSecrets(const std::vector<data::VariableRow> &rows) {
	std::vector<std::pair<std::string, bool>> out;
	for (const auto &r : rows) {
		out.emplace_back(r.key, r.secret);
	}
	return out;
}

// A chain of folders L1 … Ln, each holding a request "R{level}".
json nestedFolders(int levels) {
	// Builds from the deepest level outward. For levels = 2: level 2 gives [{L2, [R2]}], then
	// level 1 gives [{L1, [L2 folder, R1]}]. Each folder therefore lists its deeper folder before
	// its own request.
	json item = json::array();
	for (int level = levels; level >= 1; --level) {
		// Copies the array built so far, so the request is appended after the nested folder rather
		// than replacing it.
		json children = item;
		children.push_back({{"name", "R" + std::to_string(level)}, {"request", "https://h.example.com/" + std::to_string(level)}});
		item = json::array({{{"name", "L" + std::to_string(level)}, {"item", children}}});
	}
	return json {{"info", {{"name", "Deep"}}}, {"item", item}};
}

// With seven levels only L1 to L5 become folders. L6 and L7 are dropped as folders, but their
// requests survive and are re-parented onto L5, so summary.requests still counts all 7.
TEST(PostmanImport, FoldersDeeperThanFiveLevelsFoldIntoTheFifth) {
	ImportTree tree = importOk(nestedFolders(7));
	ASSERT_EQ(tree.folders.size(), 5u);
	const data::Folder *l5 = folderNamed(tree, "L5");
	ASSERT_TRUE(l5);
	for (const char *name : {"R5", "R6", "R7"}) {
		const data::RequestRecord *r = requestNamed(tree, name);
		ASSERT_TRUE(r) << name;
		EXPECT_EQ(r->folderId, l5->id) << name;
	}
	// The chain is kept above the cut: R1 sits in L1, L1 has no parent because it is top level,
	// and L2 points at L1.
	EXPECT_EQ(requestNamed(tree, "R1")->folderId, folderNamed(tree, "L1")->id);
	EXPECT_FALSE(folderNamed(tree, "L1")->parentFolderId);
	EXPECT_EQ(folderNamed(tree, "L2")->parentFolderId, folderNamed(tree, "L1")->id);
	// One skip entry per folded folder (7 − 5 = 2). Each path starts with the collection name and
	// joins names with '/', ending at the folder that was dropped.
	ASSERT_EQ(tree.summary.skipped.size(), 2u);
	EXPECT_EQ(tree.summary.skipped[0].path, "Deep/L1/L2/L3/L4/L5/L6");
	EXPECT_EQ(tree.summary.skipped[0].reason, "Folder exceeds max depth 5");
	EXPECT_EQ(tree.summary.skipped[1].path, "Deep/L1/L2/L3/L4/L5/L6/L7");
	EXPECT_EQ(tree.summary.folders, 5);
	EXPECT_EQ(tree.summary.requests, 7);
}

// Top-level item shapes, indexed 0 to 8. Folders may be empty or have a non-array item. Requests
// may be a bare URL string, unnamed, or an empty object. Methods may be lowercase or unlisted.
// Items may be unusable: a name with nothing else, or a bare number.
TEST(PostmanImport, ItemsOfEveryShape) {
	ImportTree tree = importText(R"({
	  "info": {"name": "Shapes", "description": {"content": "dropped"}},
	  "item": [
	    {"name": "Empty", "item": []},
	    {"name": "Plain", "request": "https://h.example.com/plain"},
	    {"request": "https://h.example.com/unnamed"},
	    {"request": {}},
	    {"name": "lower", "request": {"method": "get", "url": "https://h.example.com/a"}},
	    {"name": "trace", "request": {"method": "TRACE", "url": "https://h.example.com/a"}},
	    {"name": "Odd"},
	    42,
	    {"name": "Not an array", "item": {"x": 1}}
	  ]
	})");
	EXPECT_EQ(tree.collection.name, "Shapes");
	// A collection description given as an object is not read and ends up as the empty string.
	EXPECT_EQ(tree.collection.description, "");
	ASSERT_TRUE(folderNamed(tree, "Empty"));
	// sortOrder is the item's index in its parent's array: Empty is at 0, Plain at 1.
	EXPECT_EQ(folderNamed(tree, "Empty")->sortOrder, 0);
	ASSERT_TRUE(folderNamed(tree, "Not an array"));
	const data::RequestRecord *plain = requestNamed(tree, "Plain");
	ASSERT_TRUE(plain);
	EXPECT_EQ(plain->method, "GET");
	EXPECT_EQ(plain->url, "https://h.example.com/plain");
	EXPECT_EQ(plain->sortOrder, 1);
	// A request at the top level of the collection has no folder id.
	EXPECT_FALSE(plain->folderId);
	// Name fallbacks: an unnamed request takes its URL as its name, and an empty request object is
	// named "Request".
	EXPECT_TRUE(requestNamed(tree, "https://h.example.com/unnamed"));
	EXPECT_TRUE(requestNamed(tree, "Request"));
	// "get" is upper-cased to GET. TRACE is not accepted and falls back to GET.
	EXPECT_EQ(requestNamed(tree, "lower")->method, "GET");
	EXPECT_EQ(requestNamed(tree, "trace")->method, "GET");
	// Only "Odd" (index 6) and the number 42 are skipped. "Not an array" still became a folder
	// above.
	ASSERT_EQ(tree.summary.skipped.size(), 2u);
	EXPECT_EQ(tree.summary.skipped[0].path, "Shapes/Odd");
	EXPECT_EQ(tree.summary.skipped[0].reason, "Item has neither request nor folder children");
	// An item with no name is identified in its path by its array index. The number 42 is at index
	// 7: Empty 0, Plain 1, unnamed 2, {} 3, lower 4, trace 5, Odd 6.
	EXPECT_EQ(tree.summary.skipped[1].path, "Shapes/7");
}

// Only string descriptions survive on folders, at any depth. Object and number descriptions become
// "", the same as a folder with no description.
TEST(PostmanImport, FolderDescriptions) {
	ImportTree tree = importText(R"({
	  "info": {"name": "Described"},
	  "item": [
	    {"name": "Text", "description": "Orders and *their* lines", "item": []},
	    {"name": "Object", "description": {"content": "dropped", "type": "text/markdown"}, "item": []},
	    {"name": "Number", "description": 7, "item": []},
	    {"name": "None", "item": [{"name": "Inner", "description": "nested too", "item": []}]}
	  ]
	})");
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"Text", "Orders and *their* lines"}, {"Object", ""}, {"Number", ""}, {"None", ""}, {"Inner", "nested too"}};
	for (const auto &[name, description] : cases) {
		SCOPED_TRACE(name);
		const data::Folder *folder = folderNamed(tree, name);
		ASSERT_TRUE(folder);
		EXPECT_EQ(folder->description, description);
	}
}

// Every record gets the caller's workspace and owner. Timestamps are equal across the collection,
// folder and request, so one import time is used for all of them.
TEST(PostmanImport, RecordsShareOneImportTimeAndTheCallersOwner) {
	ImportTree tree = importText(R"({"info": {"name": "T"}, "item": [{"name": "F", "item": [{"name": "R", "request": "https://h/x"}]}]})");
	const auto &c = tree.collection;
	const auto &f = tree.folders.at(0);
	const auto &r = tree.requests.at(0);
	EXPECT_EQ(c.workspaceId, "ws-1");
	EXPECT_EQ(c.ownerId, "user-1");
	EXPECT_EQ(c.createdBy, "user-1");
	EXPECT_EQ(f.updatedBy, "user-1");
	EXPECT_EQ(r.workspaceId, "ws-1");
	EXPECT_EQ(f.collectionId, c.id);
	EXPECT_EQ(r.collectionId, c.id);
	EXPECT_EQ(c.createdAt, r.updatedAt);
	EXPECT_EQ(f.createdAt, c.createdAt);
	EXPECT_FALSE(r.deletedAt);
	EXPECT_NE(c.id, f.id);
	// Ids differ per record and are 36 characters long.
	EXPECT_EQ(c.id.size(), 36u);
	// A single derived environment is created even when no variables are referenced. It is tied to
	// the collection, marked active, and named after it with " Environment" appended.
	EXPECT_EQ(tree.environments.at(0).collectionId, c.id);
	EXPECT_TRUE(tree.environments.at(0).isActive);
	EXPECT_EQ(tree.environments.at(0).name, "T Environment");
	// Imported requests get default settings: a 30000 ms timeout and redirects followed.
	EXPECT_EQ(r.settings.timeoutMs, 30000);
	EXPECT_TRUE(r.settings.followRedirects);
}

TEST(PostmanImport, UrlsHeadersAndQueryRows) {
	// Covers three URL forms: raw with a query array, split into protocol, host and path parts,
	// and host and path as plain strings. Headers include a disabled row and a non-object entry.
	ImportTree tree = importText(R"({"info": {"name": "U"}, "item": [
	  {"name": "raw", "request": {"url": {"raw": "https://h.example.com/a?x=1", "query": [
	      {"key": "y", "value": "2"}, {"key": "off", "disabled": true}, {"value": "novalue"}]},
	    "header": [{"key": "Accept", "value": "*/*"}, {"key": "X-Off", "value": "1", "disabled": true}, "junk"]}},
	  {"name": "parts", "request": {"url": {"protocol": "https", "host": ["api", "example", "com"], "path": ["v1", "users"]}}},
	  {"name": "host string", "request": {"url": {"host": "{{baseUrl}}", "path": "/items"}}},
	  {"name": "no url", "request": {"method": "POST"}}
	]})");
	const data::RequestRecord *raw = requestNamed(tree, "raw");
	EXPECT_EQ(raw->url, "https://h.example.com/a?x=1");
	ASSERT_EQ(raw->queryParams.size(), 3u); // from `query`, not merged with the raw text, no blank row
	EXPECT_EQ(raw->queryParams[0].key, "y");
	// A disabled query row is kept with enabled false, and its missing value becomes "". The row
	// with no key is kept with key "".
	EXPECT_FALSE(raw->queryParams[1].enabled);
	EXPECT_EQ(raw->queryParams[1].value, "");
	EXPECT_EQ(raw->queryParams[2].key, "");
	// The string "junk" is not an object and is dropped, leaving the two object headers. The
	// disabled one is kept as disabled.
	ASSERT_EQ(raw->headers.size(), 2u);
	EXPECT_TRUE(raw->headers[0].enabled);
	EXPECT_FALSE(raw->headers[1].enabled);
	// Host parts are joined with '.', path parts with '/', and the result is prefixed with
	// protocol "://".
	EXPECT_EQ(requestNamed(tree, "parts")->url, "https://api.example.com/v1/users");
	// A string host and a string path are concatenated as written, so the variable reference stays
	// intact.
	EXPECT_EQ(requestNamed(tree, "host string")->url, "{{baseUrl}}/items");
	const data::RequestRecord *none = requestNamed(tree, "no url");
	// A request with no url gets "" and no query rows, but keeps its explicit method.
	EXPECT_EQ(none->url, "");
	EXPECT_TRUE(none->queryParams.empty());
	EXPECT_EQ(none->method, "POST");
}

TEST(PostmanImport, Bodies) {
	// One request per body mode, covering raw languages, url-encoded and form-data rows, GraphQL
	// with string or object variables, file, and a mode the importer does not know.
	ImportTree tree = importText(R"({"info": {"name": "B"}, "item": [
	  {"name": "none", "request": {"body": {"mode": "none"}}},
	  {"name": "absent", "request": {}},
	  {"name": "json", "request": {"body": {"mode": "raw", "raw": "{\"a\":1}"}}},
	  {"name": "xml", "request": {"body": {"mode": "raw", "raw": "<a/>", "options": {"raw": {"language": "xml"}}}}},
	  {"name": "text", "request": {"body": {"mode": "raw", "raw": "hi", "options": {"raw": {"language": "text"}}}}},
	  {"name": "plain", "request": {"body": {"mode": "raw", "options": {"raw": {"language": "plain"}}}}},
	  {"name": "html", "request": {"body": {"mode": "raw", "raw": "<p>", "options": {"raw": {"language": "html"}}}}},
	  {"name": "urlencoded", "request": {"body": {"mode": "urlencoded", "urlencoded": [
	      {"key": "a", "value": "1"}, {"key": "b", "value": "2", "disabled": true}]}}},
	  {"name": "formdata", "request": {"body": {"mode": "formdata", "formdata": [
	      {"key": "t", "value": "v", "type": "text"},
	      {"key": "f", "type": "file", "src": "C:\\files\\a.png"},
	      {"key": "g", "type": "file", "src": ["/x", "/y"]},
	      {"key": "h", "value": 5}]}}},
	  {"name": "graphql", "request": {"body": {"mode": "graphql", "graphql": {"query": "{ me }"}}}},
	  {"name": "graphql vars", "request": {"body": {"mode": "graphql", "graphql": {"query": "query($id: ID!) { user(id: $id) { name } }", "variables": "{\"id\": \"{{userId}}\"}"}}}},
	  {"name": "graphql object vars", "request": {"body": {"mode": "graphql", "graphql": {"query": "{ a }", "variables": {"n": 1}}}}},
	  {"name": "file", "request": {"body": {"mode": "file", "raw": "kept", "file": {"src": "/x"}}}},
	  {"name": "file without src", "request": {"body": {"mode": "file", "file": {}}}},
	  {"name": "unknown mode", "request": {"body": {"mode": "tunnel", "raw": "kept"}}}
	]})");
	// Returns a copy of the request's BodyConfig. It dereferences the lookup directly, so a
	// missing name would crash the test rather than fail it.
	auto body = [&](const char *name) { return requestNamed(tree, name)->body; };
	EXPECT_EQ(body("none").mode, "none");
	// A missing body and mode "none" end up identical.
	EXPECT_EQ(body("absent").mode, "none");
	EXPECT_EQ(body("json").mode, "raw");
	EXPECT_EQ(body("json").raw, "{\"a\":1}");
	// A raw body with no options gets language "json". Of the languages given, xml and text are
	// kept as is and plain becomes text.
	EXPECT_EQ(body("json").rawLanguage, "json");
	EXPECT_EQ(body("xml").rawLanguage, "xml");
	EXPECT_EQ(body("text").rawLanguage, "text");
	EXPECT_EQ(body("plain").rawLanguage, "text");
	EXPECT_EQ(body("plain").raw, "");
	// html is not among the kept languages and falls back to json, like a missing language.
	EXPECT_EQ(body("html").rawLanguage, "json");

	// URL-encoded fields stay URL-encoded: turned into form-data they would go out as multipart.
	data::BodyConfig urlencoded = body("urlencoded");
	EXPECT_EQ(urlencoded.mode, "urlencoded");
	EXPECT_FALSE(urlencoded.formData);
	ASSERT_EQ(urlencoded.urlencoded->size(), 2u);
	EXPECT_EQ((*urlencoded.urlencoded)[0].key, "a");
	EXPECT_EQ((*urlencoded.urlencoded)[0].value, "1");
	EXPECT_FALSE((*urlencoded.urlencoded)[1].enabled);

	data::BodyConfig form = body("formdata");
	ASSERT_EQ(form.formData->size(), 4u);
	const auto &rows = *form.formData;
	EXPECT_EQ(rows[0].type, "text");
	EXPECT_EQ(rows[1].type, "file");
	// A single-string src is kept as the file path, and the file name is the part after its last
	// backslash, "a.png".
	EXPECT_EQ(rows[1].filePath, "C:\\files\\a.png");
	EXPECT_EQ(rows[1].fileName, "a.png");
	EXPECT_EQ(rows[2].type, "file");
	EXPECT_FALSE(rows[2].filePath); // several files: no single path to keep
	// A numeric form value is written out as its text, 5 becoming "5".
	EXPECT_EQ(rows[3].value, "5");

	EXPECT_EQ(body("graphql").mode, "graphql");
	EXPECT_EQ(body("graphql").graphqlQuery, "{ me }");
	// A GraphQL body without variables gets an empty variables string. A string of variables is
	// kept verbatim, including its {{userId}} reference.
	EXPECT_EQ(body("graphql").graphqlVariables, "");
	EXPECT_EQ(body("graphql vars").graphqlQuery, "query($id: ID!) { user(id: $id) { name } }");
	EXPECT_EQ(body("graphql vars").graphqlVariables, "{\"id\": \"{{userId}}\"}");
	// Object variables are stored as JSON text. Parsing it back compares the value without
	// depending on spacing or key order in that text.
	EXPECT_EQ(json::parse(*body("graphql object vars").graphqlVariables), json({{"n", 1}}));
	// Postman's "file" mode becomes "binary" with src as the path, or "" when the file object has
	// no src.
	EXPECT_EQ(body("file").mode, "binary");
	EXPECT_EQ(body("file").binaryPath, "/x");
	EXPECT_EQ(body("file without src").mode, "binary");
	EXPECT_EQ(body("file without src").binaryPath, "");
	// An unrecognised mode is kept verbatim along with its raw text instead of being dropped.
	EXPECT_EQ(body("unknown mode").mode, "tunnel");
	EXPECT_EQ(body("unknown mode").raw, "kept");
	// A variable used only in GraphQL variables still lands in the derived environment.
	bool has_user_id = false;
	// Scans the derived environment for the key referenced only inside the GraphQL variables
	// string.
	for (const auto &v : tree.environments.at(0).variables) {
		has_user_id |= v.key == "userId";
	}
	EXPECT_TRUE(has_user_id);
}

TEST(PostmanImport, Auth) {
	// The collection uses hawk auth. Requests cover absent, none and untyped auth, bearer, basic
	// and apikey in the list form and in object form, an unread type (ntlm), digest, awsv4, and
	// oauth2 with each Postman grant name.
	ImportTree tree = importText(R"({"info": {"name": "A"},
	  "auth": {"type": "hawk", "hawk": [{"key": "authId", "value": "x"}]},
	  "item": [
	  {"name": "absent", "request": {}},
	  {"name": "noauth", "request": {"auth": {"type": "noauth"}}},
	  {"name": "untyped", "request": {"auth": {"bearer": []}}},
	  {"name": "bearer", "request": {"auth": {"type": "bearer", "bearer": [{"key": "token", "value": "{{token}}", "type": "string"}]}}},
	  {"name": "bearer v2.0", "request": {"auth": {"type": "bearer", "bearer": {"token": "t20"}}}},
	  {"name": "bearer empty", "request": {"auth": {"type": "bearer"}}},
	  {"name": "basic", "request": {"auth": {"type": "basic", "basic": [{"key": "password", "value": "pw"}, {"key": "username", "value": "me"}]}}},
	  {"name": "apikey query", "request": {"auth": {"type": "apikey", "apikey": [{"key": "key", "value": "k"}, {"key": "value", "value": "v"}, {"key": "in", "value": "query"}]}}},
	  {"name": "apikey", "request": {"auth": {"type": "apikey", "apikey": [{"key": "key", "value": "X-Key"}]}}},
	  {"name": "ntlm", "request": {"auth": {"type": "ntlm", "ntlm": [{"key": "username", "value": "u"}]}}},
	  {"name": "digest empty", "request": {"auth": {"type": "digest", "digest": []}}},
	  {"name": "digest", "request": {"auth": {"type": "digest", "digest": [
	    {"key": "algorithm", "value": "MD5"}, {"key": "password", "value": "{{digestPass}}"}, {"key": "realm", "value": "r"},
	    {"key": "username", "value": "ann"}]}}},
	  {"name": "aws", "request": {"auth": {"type": "awsv4", "awsv4": [
	    {"key": "service", "value": "execute-api", "type": "string"}, {"key": "region", "value": "eu-west-1"},
	    {"key": "secretKey", "value": "{{awsSecret}}"}, {"key": "accessKey", "value": "AKID"},
	    {"key": "sessionToken", "value": "tok"}, {"key": "addAuthDataToQuery", "value": false}]}}},
	  {"name": "aws v2.0", "request": {"auth": {"type": "awsv4", "awsv4": {"accessKey": "A2", "secretKey": "S2", "region": "r2", "service": "s2"}}}},
	  {"name": "oauth2", "request": {"auth": {"type": "oauth2", "oauth2": [
	    {"key": "grant_type", "value": "client_credentials"}, {"key": "clientSecret", "value": "cs"},
	    {"key": "accessToken", "value": "{{oauthToken}}"}, {"key": "headerPrefix", "value": "Token"}]}}},
	  {"name": "oauth2 bare", "request": {"auth": {"type": "oauth2", "oauth2": [{"key": "accessToken", "value": "at"}]}}},
	  {"name": "oauth2 password", "request": {"auth": {"type": "oauth2", "oauth2": [
	    {"key": "grant_type", "value": "password_credentials"}, {"key": "accessTokenUrl", "value": "{{authBase}}/token"},
	    {"key": "clientId", "value": "cid"}, {"key": "username", "value": "ann"}, {"key": "password", "value": "pw"},
	    {"key": "scope", "value": "read"}, {"key": "client_authentication", "value": "body"}]}}},
	  {"name": "oauth2 code", "request": {"auth": {"type": "oauth2", "oauth2": [
	    {"key": "grant_type", "value": "authorization_code_with_pkce"}, {"key": "authUrl", "value": "https://as/authorize"},
	    {"key": "accessTokenUrl", "value": "https://as/token"}]}}},
	  {"name": "oauth2 implicit", "request": {"auth": {"type": "oauth2", "oauth2": [
	    {"key": "grant_type", "value": "implicit"}, {"key": "authUrl", "value": "https://as/authorize"}]}}}
	]})");
	EXPECT_EQ(tree.collection.auth.type, "none"); // a type we do not read falls back to none for the collection
	auto auth = [&](const char *name) { return requestNamed(tree, name)->auth; };
	// A request that names no auth of its own uses its parent's; only "noauth" says none.
	EXPECT_EQ(auth("absent").type, "inherit");
	EXPECT_EQ(auth("noauth").type, "none");
	// An auth object with no type is treated like absent auth and inherits.
	EXPECT_EQ(auth("untyped").type, "inherit");
	EXPECT_EQ(auth("bearer").type, "bearer");
	EXPECT_EQ(auth("bearer").bearerToken, "{{token}}");
	// The list form of key/value rows and the object form give the same fields; a bearer with no
	// rows gets an empty token.
	EXPECT_EQ(auth("bearer v2.0").bearerToken, "t20");
	EXPECT_EQ(auth("bearer empty").bearerToken, "");
	// Basic rows are found by key, so their order does not matter: password comes first here.
	EXPECT_EQ(auth("basic").basicUsername, "me");
	EXPECT_EQ(auth("basic").basicPassword, "pw");
	EXPECT_EQ(auth("apikey query").apiKeyName, "k");
	EXPECT_EQ(auth("apikey query").apiKeyValue, "v");
	EXPECT_EQ(auth("apikey query").apiKeyIn, "query");
	// apikey placement defaults to "header" when no "in" row is given, and a missing value becomes
	// "".
	EXPECT_EQ(auth("apikey").apiKeyIn, "header");
	EXPECT_EQ(auth("apikey").apiKeyValue, "");
	EXPECT_EQ(auth("ntlm").type, "inherit"); // … and to inherit for a request

	// A digest auth with an empty row list keeps its type and leaves the fields empty.
	EXPECT_EQ(auth("digest empty").type, "digest");
	EXPECT_EQ(auth("digest empty").digestUsername, "");
	EXPECT_EQ(auth("digest").type, "digest");
	EXPECT_EQ(auth("digest").digestUsername, "ann");
	EXPECT_EQ(auth("digest").digestPassword, "{{digestPass}}");
	// Every awsv4 row is found by key; the addAuthDataToQuery row is present but not checked here.
	EXPECT_EQ(auth("aws").type, "awsv4");
	EXPECT_EQ(auth("aws").awsAccessKey, "AKID");
	EXPECT_EQ(auth("aws").awsSecretKey, "{{awsSecret}}");
	EXPECT_EQ(auth("aws").awsSessionToken, "tok");
	EXPECT_EQ(auth("aws").awsRegion, "eu-west-1");
	EXPECT_EQ(auth("aws").awsService, "execute-api");
	EXPECT_EQ(auth("aws v2.0").awsAccessKey, "A2");
	EXPECT_EQ(auth("aws v2.0").awsService, "s2");
	EXPECT_EQ(auth("oauth2").type, "oauth2");
	EXPECT_EQ(auth("oauth2").oauth2AccessToken, "{{oauthToken}}");
	EXPECT_EQ(auth("oauth2").oauth2HeaderPrefix, "Token");
	EXPECT_EQ(auth("oauth2 bare").oauth2AccessToken, "at");
	// With no headerPrefix and no grant_type rows, both optional fields stay unset instead of
	// being given defaults.
	EXPECT_FALSE(auth("oauth2 bare").oauth2HeaderPrefix);
	EXPECT_FALSE(auth("oauth2 bare").oauth2GrantType);
	// The grant settings of the grants this build runs; Postman's grant names map onto ours.
	EXPECT_EQ(auth("oauth2").oauth2GrantType, "client_credentials");
	EXPECT_EQ(auth("oauth2").oauth2ClientSecret, "cs");
	// No client_authentication row gives "header"; the password grant's explicit "body" is kept.
	EXPECT_EQ(auth("oauth2").oauth2ClientAuth, "header");
	// Grant names are mapped: password_credentials becomes password, and
	// authorization_code_with_pkce becomes authorization_code. client_credentials keeps its name.
	EXPECT_EQ(auth("oauth2 password").oauth2GrantType, "password");
	EXPECT_EQ(auth("oauth2 password").oauth2TokenUrl, "{{authBase}}/token");
	EXPECT_EQ(auth("oauth2 password").oauth2Username, "ann");
	EXPECT_EQ(auth("oauth2 password").oauth2Password, "pw");
	EXPECT_EQ(auth("oauth2 password").oauth2Scope, "read");
	EXPECT_EQ(auth("oauth2 password").oauth2ClientAuth, "body");
	EXPECT_EQ(auth("oauth2 code").oauth2GrantType, "authorization_code");
	EXPECT_EQ(auth("oauth2 code").oauth2AuthUrl, "https://as/authorize");
	EXPECT_FALSE(auth("oauth2 implicit").oauth2GrantType); // not run here: only a token would be kept
	EXPECT_FALSE(auth("oauth2 implicit").oauth2AuthUrl);
	// Their variables reach the derived environment like those of the older types.
	std::vector<std::string> names;
	// Collects every key in the derived environment so that each expected name can be searched
	// for.
	for (const auto &v : tree.environments.at(0).variables) {
		names.push_back(v.key);
	}
	// Each of these names appears only inside digest, aws or oauth2 auth values, so finding them
	// shows those fields are scanned for references.
	for (const char *name : {"digestPass", "awsSecret", "oauthToken", "authBase"}) {
		EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
	}

	// A bearer auth on the collection is kept with its token, unlike the hawk type above.
	ImportTree bearer = importText(R"({"info": {"name": "A"}, "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "abc"}]}, "item": []})");
	EXPECT_EQ(bearer.collection.auth.type, "bearer");
	EXPECT_EQ(bearer.collection.auth.bearerToken, "abc");
}

// Folders carry no auth of their own here, so a request without auth takes the auth of its
// nearest folder that has one; without such a folder it inherits the collection's.
TEST(PostmanImport, AuthInheritedThroughFolders) {
	// The collection uses bearer auth. Folders at different depths use none, apikey or hawk, and
	// the requests under them either have no auth, their own basic auth, or an explicit noauth.
	ImportTree tree = importText(R"({"info": {"name": "A"},
	  "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "{{token}}"}]},
	  "item": [
	  {"name": "top", "request": {"url": "https://h/top"}},
	  {"name": "Plain", "item": [
	    {"name": "in plain folder", "request": "https://h/p"},
	    {"name": "Open", "auth": {"type": "noauth"}, "item": [
	      {"name": "under noauth folder", "request": {"url": "https://h/o"}},
	      {"name": "own basic", "request": {"auth": {"type": "basic", "basic": [{"key": "username", "value": "u"}]}}},
	      {"name": "Keyed", "auth": {"type": "apikey", "apikey": [{"key": "key", "value": "X-K"}, {"key": "value", "value": "v"}]}, "item": [
	        {"name": "under apikey folder", "request": {}},
	        {"name": "Hawk", "auth": {"type": "hawk"}, "item": [{"name": "under unknown folder auth", "request": {}}]}]}]},
	    {"name": "explicit none", "request": {"auth": {"type": "noauth"}}}]}
	]})");
	auto auth = [&](const char *name) { return requestNamed(tree, name)->auth; };
	// Pairs a request name with the auth type expected after walking its folders.
	struct Case {
		const char *request;
		const char *type;
	} cases[] = {
	    {"top", "inherit"},           {"in plain folder", "inherit"},          {"under noauth folder", "none"},
	    {"own basic", "basic"},       {"under apikey folder", "apikey"},       {"under unknown folder auth", "apikey"},
	    {"explicit none", "none"},
	};
	// "top" and "in plain folder" have no folder auth above them, so they stay "inherit" rather
	// than copying the collection's bearer. The request under the hawk folder skips that unread
	// type and takes apikey from "Keyed", one level further up.
	for (const auto &c : cases) {
		EXPECT_EQ(auth(c.request).type, c.type) << c.request;
	}
	// The apikey fields are copied from the folder, not just its type.
	EXPECT_EQ(auth("under apikey folder").apiKeyName, "X-K");
	EXPECT_EQ(auth("under apikey folder").apiKeyValue, "v");
	// Folder auth never changes the collection's own auth.
	EXPECT_EQ(tree.collection.auth.type, "bearer");
}

TEST(PostmanImport, Scripts) {
	// The collection has one prerequest event. Folder F has a test event. The request has two
	// prerequest scripts, a non-object entry, and two test scripts, the second of them blank.
	ImportTree tree = importText(R"J({"info": {"name": "S"},
	  "event": [{"listen": "prerequest", "script": {"exec": ["console.log(1)"]}}],
	  "item": [
	  {"name": "F", "event": [{"listen": "test", "script": {"exec": "folder()"}}], "item": [
	    {"name": "two pre", "event": [
	      {"listen": "prerequest", "script": {"exec": ["first()"]}},
	      "not an object",
	      {"listen": "prerequest", "script": {"exec": ["second();", "more();"]}},
	      {"listen": "test", "script": {"exec": "pm.test('x', () => {})"}},
	      {"listen": "test", "script": {"exec": ["  ", ""]}}],
	     "request": "https://h/x"}]}
	]})J");
	const data::RequestRecord *r = requestNamed(tree, "two pre");
	// The last prerequest event wins. Its exec lines are joined with "\n", so first() from the
	// earlier event is gone; the non-object entry is ignored.
	EXPECT_EQ(r->scripts.preRequest, "second();\nmore();");
	EXPECT_EQ(r->scripts.postResponse, "pm.test('x', () => {})"); // a blank later script does not replace it
	// Only collection-level events are counted as skipped. Folder F's test event adds no entry, so
	// skipped holds the single collection entry.
	EXPECT_EQ(tree.summary.skippedScripts, 1);
	ASSERT_EQ(tree.summary.skipped.size(), 1u);
	EXPECT_EQ(tree.summary.skipped[0].path, "S");
	EXPECT_EQ(tree.summary.skipped[0].reason, "1 collection-level script event skipped");

	// With no info, the collection is named "Imported collection". Its skip path is "collection",
	// not that name. Two empty event objects count as two, and the message turns plural.
	ImportTree unnamed = importText(R"({"event": [{}, {}], "item": []})");
	EXPECT_EQ(unnamed.collection.name, "Imported collection");
	EXPECT_EQ(unnamed.summary.skipped.at(0).path, "collection");
	EXPECT_EQ(unnamed.summary.skipped.at(0).reason, "2 collection-level script events skipped");
}

TEST(PostmanImport, ReferencedNamesMakeTheEnvironment) {
	// References cover a padded name, a dotted name, an invalid name with spaces and '!', one
	// starting with a digit, and "{{baseurl}}", which differs from baseUrl only in case.
	ImportTree tree = importText(R"({"info": {"name": "Refs"}, "item": [
	  {"name": "r", "request": {"url": "{{ baseUrl }}/items?k={{apiKey}}",
	    "header": [{"key": "X-{{hdr.name}}", "value": "{{Token}} {{ not valid! }} {{1bad}} {{_ok-1}}"}],
	    "body": {"mode": "raw", "raw": "{{baseurl}}"}}}
	]})");
	ASSERT_EQ(tree.environments.size(), 1u);
	// Names appear in order of first appearance: URL, then header key, then header value.
	// Surrounding spaces are trimmed. "not valid!" and "1bad" are rejected. "baseurl" adds nothing
	// because baseUrl is already present under a case-insensitive match. apiKey and Token are
	// marked secret from their names.
	EXPECT_EQ(keysAndSecrets(tree.environments[0].variables),
	          (std::vector<std::pair<std::string, bool>> {{"baseUrl", false}, {"apiKey", true}, {"hdr.name", false}, {"Token", true}, {"_ok-1", false}}));
	// Derived variables have no value to copy, so each one is empty and enabled.
	for (const auto &v : tree.environments[0].variables) {
		EXPECT_EQ(v.value, "");
		EXPECT_TRUE(v.enabled);
	}
	EXPECT_TRUE(tree.collection.variables.empty());
	// With no collection variables, the count is the 5 derived names.
	EXPECT_EQ(tree.summary.variables, 5);
	EXPECT_EQ(tree.summary.environments, 1);
}

TEST(PostmanImport, CollectionVariablesComeFirstAndLaterKeysReplace) {
	// The rows cover a duplicate key differing only in case, a blank key, a missing key, an
	// explicit secret type, a password-like name and a numeric value. The request references
	// baseUrl and one new name.
	ImportTree tree = importText(R"({"info": {"name": "V"},
	  "variable": [
	    {"key": "baseUrl", "value": "https://one"},
	    {"key": "  ", "value": "blank key"},
	    {"key": "secretish", "value": "s", "type": "secret"},
	    {"key": "PASSWORD", "value": "p"},
	    {"key": "BASEURL", "value": "https://two", "disabled": true},
	    {"key": "n", "value": 7},
	    {"value": "no key"}
	  ],
	  "item": [{"name": "r", "request": "{{baseUrl}}/{{other}}"}]})");
	// The collection keeps all 7 rows as given, including the blank and missing keys.
	EXPECT_EQ(tree.collection.variables.size(), 7u);
	EXPECT_TRUE(tree.collection.variables[2].secret);
	EXPECT_FALSE(tree.collection.variables[3].secret); // the name rule is for the environment
	EXPECT_FALSE(tree.collection.variables[4].enabled);
	EXPECT_EQ(tree.collection.variables[5].value, "7");
	// The environment starts from the collection rows. It skips the blank and keyless ones, lets
	// BASEURL replace baseUrl in place with its own spelling, value and disabled flag, then
	// appends the new reference "other". That leaves 5 rows.
	const auto &env = tree.environments.at(0).variables;
	EXPECT_EQ(keysAndSecrets(env), (std::vector<std::pair<std::string, bool>> {
	                                   {"BASEURL", false}, {"secretish", true}, {"PASSWORD", true}, {"n", false}, {"other", false}}));
	EXPECT_EQ(env[0].value, "https://two");
	EXPECT_FALSE(env[0].enabled);
	EXPECT_EQ(tree.summary.variables, 7); // the collection's own count when it has variables
}

TEST(PostmanImport, DocumentKinds) {
	// A collection is an object whose item is an array. An environment is an object with a string
	// name and an array of values, and it must have no "item" key, even a null one.
	EXPECT_TRUE(isPostmanCollection(json::parse(R"({"item": []})")));
	EXPECT_FALSE(isPostmanCollection(json::parse(R"({"item": {}})")));
	EXPECT_FALSE(isPostmanCollection(json::parse(R"([{"item": []}])")));
	EXPECT_TRUE(isPostmanEnvironment(json::parse(R"({"name": "e", "values": []})")));
	EXPECT_FALSE(isPostmanEnvironment(json::parse(R"({"name": 1, "values": []})")));
	EXPECT_FALSE(isPostmanEnvironment(json::parse(R"({"name": "e", "values": [], "item": null})")));
	// Anything failing the collection check is refused with a fixed message and no tree, whatever
	// the context passed in.
	PostmanCollectionResult wrong = buildPostmanCollection(json::parse(R"({"openapi": "3.0.0"})"), {});
	EXPECT_FALSE(wrong.tree);
	EXPECT_EQ(wrong.error, "Not a Postman Collection v2.1 JSON file");
	// An environment build refuses a document that is a collection, with its own message.
	PostmanEnvironmentResult env = buildPostmanEnvironment(json::parse(R"({"item": []})"), "c");
	EXPECT_FALSE(env.value);
	EXPECT_EQ(env.error, "Not a Postman environment export JSON");
}

TEST(PostmanEnvironmentImport, Variables) {
	// The rows cover an empty name, secret by type and by name, enabled as a boolean and as a
	// string, a row without a key, and a null entry.
	PostmanEnvironmentResult result = buildPostmanEnvironment(json::parse(R"({"name": "", "values": [
	    {"key": "host", "value": "h.example.com", "enabled": true},
	    {"key": "apiSecret", "value": "s1", "type": "secret"},
	    {"key": "client_secret", "value": "s2"},
	    {"key": "off", "value": "x", "enabled": false},
	    {"key": "on", "value": "y", "enabled": "false"},
	    {"value": "no key"},
	    null
	  ]})"),
	                                                          "col-1");
	ASSERT_TRUE(result.value);
	const data::Environment &env = result.value->environment;
	// An empty environment name is replaced by "Imported environment". The caller's collection id
	// and the active flag are set here.
	EXPECT_EQ(env.name, "Imported environment");
	EXPECT_EQ(env.collectionId, "col-1");
	EXPECT_TRUE(env.isActive);
	// The null entry is dropped, but the keyless row stays with key "", so 6 of the 7 entries
	// remain. client_secret is marked secret by its name.
	EXPECT_EQ(keysAndSecrets(env.variables),
	          (std::vector<std::pair<std::string, bool>> {{"host", false}, {"apiSecret", true}, {"client_secret", true}, {"off", false}, {"on", false}, {"", false}}));
	EXPECT_EQ(env.variables[1].value, "s1"); // moved to the keychain when saved, not here
	EXPECT_FALSE(env.variables[3].enabled);
	// Only a boolean false disables a row; the string "false" leaves it enabled.
	EXPECT_TRUE(env.variables[4].enabled);
	EXPECT_EQ(result.value->summary.environments, 1);
	EXPECT_EQ(result.value->summary.variables, 6);
	// An environment import counts one environment and its rows, and no collections.
	EXPECT_EQ(result.value->summary.collections, 0);
}

// ---- files written elsewhere ---------------------------------------------------------------------

struct FixtureCase {
	// Expected counts for one fixture file. envVariables is the size of the derived environment.
	const char *file;
	int requests;
	int folders;
	int skippedScripts;
	int envVariables;
};

TEST(PostmanImportFixtures, RealCollectionsImportWhole) {
	const FixtureCase cases[] = {
	    {"kmk-blog.postman_collection.json", 19, 5, 2, 2},
	    {"pmpact-hub-services.postman_collection.json", 61, 0, 0, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.file);
		// Fixture files are read from the directory given at build time, then built with an empty
		// owner context.
		PostmanDocument doc = readPostmanFile(std::filesystem::path(ZEPHRA_POSTMAN_FIXTURES) / c.file);
		ASSERT_TRUE(doc.json) << doc.error;
		PostmanCollectionResult result = buildPostmanCollection(*doc.json, {});
		ASSERT_TRUE(result.tree);
		const ImportTree &tree = *result.tree;
		EXPECT_EQ(tree.summary.requests, c.requests);
		EXPECT_EQ(tree.summary.folders, c.folders);
		EXPECT_EQ(tree.summary.skippedScripts, c.skippedScripts);
		EXPECT_EQ(tree.environments.at(0).variables.size(), static_cast<size_t>(c.envVariables));
		// Nothing dropped apart from collection-level scripts.
		EXPECT_EQ(tree.summary.skipped.size(), c.skippedScripts > 0 ? 1u : 0u);
		for (const auto &r : tree.requests) {
			EXPECT_FALSE(r.url.empty()) << r.name;
			EXPECT_TRUE(data::isKnownMethod(r.method));
		}
		// Serialising the tree form must not throw, for example on text that dump would reject.
		EXPECT_NO_THROW((void)openapi::importTreeToJson(tree).dump());
		// The answer written record by record says the same as the tree form.
		nlohmann::json expected = openapi::importTreeToJson(tree);
		// The expected answer is the tree form with the two extra fields added at top level.
		expected["kind"] = "collection";
		expected["message"] = "done";
		// Passes a copy, since the text writer empties the tree it is given (see the next test).
		ImportTree consumed = tree;
		std::string text = openapi::importTreeToJsonText(consumed, {{"kind", "collection"}, {"message", "done"}});
		EXPECT_EQ(nlohmann::json::parse(text), expected);
		// Comparing the raw text as well means the record-by-record writer must match dump byte
		// for byte, including key order, not just parse to the same value.
		EXPECT_EQ(text, expected.dump());
	}
}

// Invalid UTF-8 in a name (files are not always clean) is replaced as the transports replace it,
// not thrown on in the middle of an answer.
TEST(PostmanImportAnswer, InvalidTextIsReplacedNotThrown) {
	ImportTree tree;
	tree.collection.id = "c1";
	tree.collection.name = "Shop";
	data::RequestRecord r;
	r.id = "r1";
	// A lone 0xFF byte is never valid in UTF-8.
	r.name = "bad \xFF byte";
	tree.requests.push_back(r);
	std::string text = openapi::importTreeToJsonText(tree, {});
	nlohmann::json answer = nlohmann::json::parse(text);
	// The bad byte comes out as the three-byte replacement sequence, and the rest of the name is
	// left unchanged.
	EXPECT_EQ(answer["requests"][0]["name"], "bad \xEF\xBF\xBD byte");
	// The writer takes records out of the tree as it writes them, so the request list ends up
	// empty.
	EXPECT_TRUE(tree.requests.empty());
}

TEST(PostmanImportFixtures, KmkBlogDetails) {
	PostmanDocument doc = readPostmanFile(std::filesystem::path(ZEPHRA_POSTMAN_FIXTURES) / "kmk-blog.postman_collection.json");
	ASSERT_TRUE(doc.json);
	// Dereferences the optional tree without checking; the fixture is known to build.
	ImportTree tree = *buildPostmanCollection(*doc.json, {}).tree;
	// Its `token` variable holds a value and is guessed secret in the environment.
	const auto &env = tree.environments.at(0).variables;
	ASSERT_EQ(env.size(), 2u);
	EXPECT_EQ(env[0].key, "token");
	EXPECT_TRUE(env[0].secret);
	EXPECT_FALSE(env[0].value.empty());
	EXPECT_EQ(env[1].key, "url");
	EXPECT_FALSE(env[1].secret);
	int form_bodies = 0;
	int urlencoded_bodies = 0;
	for (const auto &r : tree.requests) {
		// A form-data body is stored with mode "form-data", while url-encoded bodies keep mode
		// "urlencoded".
		form_bodies += r.body.mode == "form-data" ? 1 : 0;
		urlencoded_bodies += r.body.mode == "urlencoded" ? 1 : 0;
	}
	EXPECT_EQ(form_bodies, 1);       // one multipart
	EXPECT_EQ(urlencoded_bodies, 6); // and six url-encoded, kept as they are
}

// ---- robustness ------------------------------------------------------------------------------------

TEST(PostmanImportRobustness, DeepNestingIsRefusedBeforeAnyValueIsBuilt) {
	// A million brackets open and close; the reader must refuse this on depth instead of recursing
	// into it.
	std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
	PostmanDocument doc = readPostmanText(deep);
	EXPECT_FALSE(doc.json);
	EXPECT_EQ(doc.error, "JSON is nested more than 256 levels deep");

	// Deep, but within the limit: folders fold into the fifth level and nothing overflows.
	ImportTree tree = importOk(nestedFolders(120));
	EXPECT_EQ(tree.folders.size(), 5u);
	EXPECT_EQ(tree.requests.size(), 120u);
	// Folders 6 to 120 make 115 skip entries, while all 120 requests are kept on L5 or above.
	EXPECT_EQ(tree.summary.skipped.size(), 115u);
}

TEST(PostmanImportRobustness, InvalidJsonAndUtf8GiveAReadableMessage) {
	// A syntax error yields a message containing "parse error" but without the library's exception
	// prefix.
	PostmanDocument broken = readPostmanText("{\"item\": [}");
	ASSERT_FALSE(broken.json);
	EXPECT_EQ(broken.error.find("[json.exception"), std::string::npos);
	EXPECT_NE(broken.error.find("parse error"), std::string::npos) << broken.error;

	// 0xE9 on its own is not valid UTF-8; the error must name UTF-8 instead of a generic parse
	// failure.
	PostmanDocument bad_utf8 = readPostmanText("{\"info\": {\"name\": \"caf\xE9\"}, \"item\": []}");
	ASSERT_FALSE(bad_utf8.json);
	EXPECT_NE(bad_utf8.error.find("UTF-8"), std::string::npos) << bad_utf8.error;
	// nlohmann's dump throws on invalid UTF-8, so this proves the message does not echo the bad
	// byte raw.
	EXPECT_NO_THROW((void)json(bad_utf8.error).dump());

	// Empty text is refused. A leading UTF-8 byte order mark is skipped and the rest parses.
	EXPECT_FALSE(readPostmanText("").json);
	EXPECT_TRUE(readPostmanText("\xEF\xBB\xBF{\"item\": []}").json);
}

TEST(PostmanImportRobustness, FilesThatCannotBeRead) {
	testkit::TempDir dir;
	// The error for a missing file names it by its file name.
	PostmanDocument missing = readPostmanFile(dir / "missing.json");
	EXPECT_FALSE(missing.json);
	EXPECT_NE(missing.error.find("Could not read missing.json"), std::string::npos) << missing.error;
	// A directory path cannot be read as a document either.
	PostmanDocument folder = readPostmanFile(dir.path());
	EXPECT_FALSE(folder.json);

	// Larger than the limit: refused from its size, without reading it.
	std::filesystem::path big = dir / "big.json";
	{
		std::ofstream out(big, std::ios::binary);
		// Seeking to MAX_POSTMAN_FILE_BYTES and writing one byte makes the file exactly one byte
		// over the limit without writing its contents.
		out.seekp(static_cast<std::streamoff>(MAX_POSTMAN_FILE_BYTES));
		out.put('\n');
	}
	PostmanDocument too_big = readPostmanFile(big);
	EXPECT_FALSE(too_big.json);
	EXPECT_NE(too_big.error.find("too large"), std::string::npos) << too_big.error;
}

TEST(PostmanImportRobustness, FiftyMegabyteCollection) {
	// About 50 MB of requests with bodies; read, built and counted in full.
	json item = json::array();
	// 13000 bodies of 4000 bytes come to 52,000,000 bytes before headers and URLs, above the 48 ×
	// 1024 × 1024 = 50,331,648 asserted.
	std::string body(4000, 'x');
	json folder = {{"name", "Bulk"}, {"item", json::array()}};
	for (int i = 0; i < 13000; ++i) {
		folder["item"].push_back({{"name", "r" + std::to_string(i)},
		                          {"request", {{"method", "POST"},
		                                       {"url", "{{baseUrl}}/items/" + std::to_string(i)},
		                                       {"header", json::array({{{"key", "X-N"}, {"value", std::to_string(i)}}})},
		                                       {"body", {{"mode", "raw"}, {"raw", body}}}}}});
	}
	item.push_back(folder);
	std::string text = json {{"info", {{"name", "Big"}}}, {"item", item}}.dump();
	ASSERT_GT(text.size(), 48u * 1024 * 1024);
	testkit::TempDir dir;
	std::filesystem::path file = dir / "big.postman_collection.json";
	// The temporary stream is flushed and closed at the end of this statement, before the file is
	// read back.
	std::ofstream(file, std::ios::binary) << text;
	text.clear();
	PostmanDocument doc = readPostmanFile(file);
	ASSERT_TRUE(doc.json) << doc.error;
	ImportTree tree = importOk(*doc.json);
	EXPECT_EQ(tree.requests.size(), 13000u);
	// baseUrl is referenced 13000 times but appears once in the derived environment.
	EXPECT_EQ(tree.environments.at(0).variables.size(), 1u);
}

} // namespace
} // namespace zephra::interchange
