// Collections and folders written as v2.1 files: the document, ordering, secrets, auth, the
// leak guard, file names, and the trip back through the importer.

#include "auth_blocks.hpp"
#include "interchange/postman/postman_export.hpp"
#include "interchange/postman/postman_import.hpp"

#include <gtest/gtest.h>

namespace zephra::interchange {
namespace {

using nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Builds collections, folders and requests in memory and checks the Postman v2.1 documents that
// `exportCollectionFile` and `exportFolderFile` make from them. `sample` assembles one tricky tree
// from the `kv`, `folder` and `request` helpers. The tests compare the tree's item order, bodies,
// auth blocks, script events and variables with expected JSON, check that the leak guard finds
// secret values and that file names are cleaned, and send the exported text back through
// `readPostmanText` and `buildPostmanCollection`. `comparable` strips the fields a round trip
// cannot keep, such as ids, so original and re-imported requests can be compared whole.
data::KeyValueRow kv(std::string key, std::string value, bool enabled = true) {
	return data::KeyValueRow {data::newUuid(), std::move(key), std::move(value), enabled};
}

// Groups the three inputs the export functions take.
struct Sample {
	data::Collection collection;
	std::vector<data::Folder> folders;
	std::vector<data::RequestRecord> requests;
};

// Each call makes a fresh uuid, so folders with the same name stay distinct; a null parent means
// the folder sits at the collection root.
data::Folder folder(const data::Collection &c, std::string name, data::OptString parent, double order) {
	data::Folder f;
	f.id = data::newUuid();
	f.collectionId = c.id;
	f.parentFolderId = std::move(parent);
	f.name = std::move(name);
	f.sortOrder = order;
	return f;
}

// Every request starts with one keyless header and one keyless query row, to show that keyless
// rows are not written. Its auth is none, and its URL is built from its name, so "create" gets
// `{{baseUrl}}/create`.
data::RequestRecord request(const data::Collection &c, std::string name, data::OptString folder_id, double order) {
	data::RequestRecord r = data::newRequest();
	r.collectionId = c.id;
	r.folderId = std::move(folder_id);
	r.name = std::move(name);
	r.sortOrder = order;
	r.url = "{{baseUrl}}/" + r.name;
	r.headers = {kv("", "")};
	r.queryParams = {kv("", "")};
	r.auth.type = "none";
	r.body = data::BodyConfig {};
	return r;
}

// A collection with nested folders, siblings out of order, every body and auth kind, a
// tombstone and a record of another collection.
Sample sample() {
	Sample s;
	data::Collection &c = s.collection;
	c.id = data::newUuid();
	c.name = "Shop: API / v2?";
	c.description = "The shop";
	c.auth = test::bearerAuth("{{token}}");
	// The last two flags are enabled and secret. The keyless row is not written, the disabled
	// `old` row is written with `disabled: true`, and the secret `token` is written with an empty
	// value.
	c.variables = {data::VariableRow {data::newUuid(), "baseUrl", "https://shop.example.com", true, false},
	               data::VariableRow {data::newUuid(), "token", "real-secret", true, true},
	               data::VariableRow {data::newUuid(), "", "no key", true, false},
	               data::VariableRow {data::newUuid(), "old", "x", false, false}};

	// Orders has sort order 2 and Accounts 1, so Accounts comes first; beta and Alpha tie at 0 and
	// are put in order by name.
	data::Folder orders = folder(c, "Orders", std::nullopt, 2);
	orders.description = "Placing and tracking orders.\n\nNeeds **auth**.";
	data::Folder accounts = folder(c, "Accounts", std::nullopt, 1);
	data::Folder beta = folder(c, "beta", orders.id, 0);
	data::Folder alpha = folder(c, "Alpha", orders.id, 0);
	data::Folder gone = folder(c, "Gone", std::nullopt, 0);
	// A deletion time makes this folder a tombstone, which the export leaves out.
	gone.deletedAt = data::nowIso();
	s.folders = {orders, accounts, beta, alpha, gone};

	// list (order 1) follows create (order 0) inside Orders.
	data::RequestRecord list = request(c, "list", orders.id, 1);
	list.queryParams = {kv("page", "1"), kv("off", "x", false), kv("", "")};
	list.url = "{{baseUrl}}/orders?page=1";
	list.headers = {kv("Accept", "application/json"), kv("X-Off", "1", false), kv("", "")};
	// Inherit auth writes no `auth` key at all.
	list.auth.type = "inherit";
	// A whitespace-only script counts as blank, so `list` gets no event.
	list.scripts.postResponse = " \n\t";

	data::RequestRecord create = request(c, "create", orders.id, 0);
	create.method = "POST";
	create.body.mode = "raw";
	create.body.raw = "{\n  \"a\": 1\n}";
	create.auth = test::basicAuth("me", "pw");
	// Split into one `exec` entry per line, the empty middle line included.
	create.scripts.preRequest = "pm.variables.set('a', 1);\n\n  more();";
	create.scripts.postResponse = "pm.test('ok', () => {});";

	data::RequestRecord upload = request(c, "upload", alpha.id, 0);
	upload.method = "PUT";
	upload.body.mode = "form-data";
	data::FormDataRow text;
	text.id = data::newUuid();
	text.key = "title";
	text.value = "T";
	data::FormDataRow file;
	file.id = data::newUuid();
	file.key = "file";
	file.type = "file";
	file.filePath = "/tmp/a.png";
	file.fileName = "a.png";
	// The copy keeps `T` as its value, so the disabled row is exported with that value.
	data::FormDataRow off = text;
	off.key = "off";
	off.enabled = false;
	upload.body.formData = std::vector<data::FormDataRow> {text, file, off};
	upload.auth = test::apiKeyAuth("X-Key", "{{apiKey}}", "query");

	data::RequestRecord xml = request(c, "xml", accounts.id, 0);
	xml.method = "PATCH";
	xml.body.mode = "raw";
	xml.body.rawLanguage = "xml";
	xml.body.raw = "<a/>";

	data::RequestRecord login = request(c, "login", accounts.id, 1);
	login.method = "POST";
	login.body.mode = "urlencoded";
	login.body.urlencoded = std::vector<data::KeyValueRow> {kv("user", "{{user}}"), kv("off", "1", false)};

	data::RequestRecord graph = request(c, "graph", accounts.id, 2);
	graph.method = "POST";
	graph.body.mode = "graphql";
	graph.body.graphqlQuery = "query($id: ID!) {\n  user(id: $id) { name }\n}";
	graph.body.graphqlVariables = "{\"id\": \"{{userId}}\"}";

	data::RequestRecord blob = request(c, "blob", accounts.id, 3);
	blob.method = "PUT";
	blob.body.mode = "binary";
	blob.body.binaryPath = "/tmp/photo.jpg";

	data::RequestRecord top = request(c, "ping", std::nullopt, 0);
	top.method = "HEAD";
	top.scripts.preRequest = "dropped()";

	data::RequestRecord deleted = request(c, "deleted", std::nullopt, 1);
	// A deleted request is left out of the export.
	deleted.deletedAt = data::nowIso();
	data::Collection other;
	other.id = data::newUuid();
	// This request belongs to another collection, so exporting `c` leaves it out.
	data::RequestRecord foreign = request(other, "foreign", std::nullopt, 0);
	s.requests = {list, create, upload, xml, login, graph, blob, top, deleted, foreign};
	return s;
}

// Collects the `name` of each item, in document order.
std::vector<std::string> names(const Ordered &items) {
	std::vector<std::string> out;
	for (const auto &i : items) {
		out.push_back(i["name"].get<std::string>());
	}
	return out;
}

TEST(PostmanExport, CollectionDocument) {
	Sample s = sample();
	PostmanExport out = exportCollectionFile(s.collection, s.folders, s.requests);
	ASSERT_TRUE(out.ok()) << out.error;
	const Ordered &doc = out.document;
	EXPECT_EQ(out.fileName, "Shop-API-v2.postman_collection.json");
	EXPECT_EQ(doc["info"], Ordered::parse(R"({"name": "Shop: API / v2?", "description": "The shop",
	    "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"})"));
	// Folders first, then requests; by sort order, ties by name.
	EXPECT_EQ(names(doc["item"]), (std::vector<std::string> {"Accounts", "Orders", "ping"}));
	// Index 1, because Accounts sorts before Orders.
	const Ordered &orders = doc["item"][1];
	EXPECT_EQ(names(orders["item"]), (std::vector<std::string> {"Alpha", "beta", "create", "list"}));
	// A folder's description is written beside its name; an empty one is left out.
	EXPECT_EQ(orders["description"], "Placing and tracking orders.\n\nNeeds **auth**.");
	// Accounts has no description, so the key is left out.
	EXPECT_FALSE(doc["item"][0].contains("description"));
	EXPECT_EQ(doc["variable"], Ordered::parse(R"([
	    {"key": "baseUrl", "value": "https://shop.example.com", "type": "string", "disabled": false},
	    {"key": "token", "value": "", "type": "secret", "disabled": false},
	    {"key": "old", "value": "x", "type": "string", "disabled": true}])"));
	EXPECT_EQ(doc["auth"], Ordered::parse(R"({"type": "bearer", "bearer": [{"key": "token", "value": "{{token}}"}]})"));

	// Index 3 in Orders: the folders Alpha and beta come first, then create and list.
	const Ordered &list = orders["item"][3]["request"];
	// The keyless header and query rows are gone, while disabled rows stay, marked `disabled:
	// true`.
	EXPECT_EQ(list, Ordered::parse(R"({"method": "GET",
	    "header": [{"key": "Accept", "value": "application/json", "disabled": false}, {"key": "X-Off", "value": "1", "disabled": true}],
	    "url": {"raw": "{{baseUrl}}/orders?page=1", "query": [{"key": "page", "value": "1", "disabled": false}, {"key": "off", "value": "x", "disabled": true}]}})"));
	const Ordered &create = orders["item"][2]["request"];
	EXPECT_EQ(create["url"], "{{baseUrl}}/create");
	EXPECT_EQ(create["body"], Ordered::parse(R"({"mode": "raw", "raw": "{\n  \"a\": 1\n}", "options": {"raw": {"language": "json"}}})"));
	EXPECT_EQ(create["auth"], Ordered::parse(R"({"type": "basic", "basic": [{"key": "username", "value": "me"}, {"key": "password", "value": "pw"}]})"));
	const Ordered &upload = orders["item"][0]["item"][0]["request"];
	// A file row is written with an empty value and its path in `src`; its `fileName` is not
	// written.
	EXPECT_EQ(upload["body"], Ordered::parse(R"({"mode": "formdata", "formdata": [
	    {"key": "title", "value": "T", "type": "text", "disabled": false},
	    {"key": "file", "value": "", "type": "file", "disabled": false, "src": "/tmp/a.png"},
	    {"key": "off", "value": "T", "type": "text", "disabled": true}]})"));
	EXPECT_EQ(upload["auth"]["apikey"][2], Ordered::parse(R"({"key": "in", "value": "query"})"));
	const Ordered &accounts = doc["item"][0];
	// The four Accounts requests follow their sort orders 0 to 3.
	EXPECT_EQ(names(accounts["item"]), (std::vector<std::string> {"xml", "login", "graph", "blob"}));
	EXPECT_EQ(accounts["item"][1]["request"]["body"], Ordered::parse(R"({"mode": "urlencoded", "urlencoded": [
	    {"key": "user", "value": "{{user}}", "disabled": false}, {"key": "off", "value": "1", "disabled": true}]})"));
	EXPECT_EQ(accounts["item"][2]["request"]["body"], Ordered::parse(R"({"mode": "graphql", "graphql": {
	    "query": "query($id: ID!) {\n  user(id: $id) { name }\n}", "variables": "{\"id\": \"{{userId}}\"}"}})"));
	// Binary mode is written as the format's `file` mode, with the path in `src`.
	EXPECT_EQ(accounts["item"][3]["request"]["body"], Ordered::parse(R"({"mode": "file", "file": {"src": "/tmp/photo.jpg"}})"));
	const Ordered &ping = doc["item"][2];
	EXPECT_FALSE(ping["request"].contains("body"));
	// None is written as "noauth" so that a re-import does not read it as inherit (inherit is omitted, see `list`).
	EXPECT_EQ(ping["request"]["auth"], Ordered::parse(R"({"type": "noauth"})"));
	// Scripts travel as the format's events, one `exec` entry per line; blank ones are left out.
	EXPECT_EQ(ping["event"], Ordered::parse(R"J([{"listen": "prerequest", "script": {"type": "text/javascript", "exec": ["dropped()"]}}])J"));
	const Ordered &create_item = orders["item"][2];
	EXPECT_EQ(create_item["event"], Ordered::parse(R"J([
	    {"listen": "prerequest", "script": {"type": "text/javascript", "exec": ["pm.variables.set('a', 1);", "", "  more();"]}},
	    {"listen": "test", "script": {"type": "text/javascript", "exec": ["pm.test('ok', () => {});"]}}])J"));
	EXPECT_FALSE(orders["item"][3].contains("event")); // `list` has only a blank script
	// `text` is the document dumped with a two-space indent.
	EXPECT_EQ(out.text, doc.dump(2));
	// The secret variable's value appears nowhere in the text, and neither do foreign, tombstoned
	// or deleted records.
	EXPECT_EQ(out.text.find("real-secret"), std::string::npos);
	EXPECT_EQ(out.text.find("foreign"), std::string::npos);
	EXPECT_EQ(out.text.find("Gone"), std::string::npos);
	EXPECT_EQ(out.text.find("\"deleted\""), std::string::npos);
}

// A blank name falls back to `collection` for the file name. None auth is written as `noauth` and
// inherit auth is left out, and with no variables or items the `variable` key is left out while
// `item` is an empty array.
TEST(PostmanExport, CollectionAuthAndEmptyParts) {
	data::Collection c;
	c.id = "c";
	c.name = "   ";
	c.auth.type = "none";
	PostmanExport none = exportCollectionFile(c, {}, {});
	EXPECT_EQ(none.document["auth"], Ordered::parse(R"({"type": "noauth"})"));
	EXPECT_FALSE(none.document["info"].contains("description"));
	EXPECT_FALSE(none.document.contains("variable"));
	EXPECT_EQ(none.document["item"], Ordered::array());
	EXPECT_EQ(none.fileName, "collection.postman_collection.json");
	c.auth.type = "inherit";
	EXPECT_FALSE(exportCollectionFile(c, {}, {}).document.contains("auth"));
}

TEST(PostmanExport, FolderDocument) {
	Sample s = sample();
	const data::Folder &orders = s.folders[0];
	PostmanExport out = exportFolderFile(orders, s.collection, s.folders, s.requests);
	ASSERT_TRUE(out.ok());
	EXPECT_EQ(out.document["info"]["name"], "Orders");
	// A folder export names its source collection and adds that collection's description after a
	// colon.
	EXPECT_EQ(out.document["info"]["description"], "Exported from \xE2\x80\x9CShop: API / v2?\xE2\x80\x9D: The shop");
	EXPECT_EQ(names(out.document["item"]), (std::vector<std::string> {"Alpha", "beta", "create", "list"}));
	EXPECT_FALSE(out.document.contains("variable"));
	// The collection's variables and auth do not go into a folder export.
	EXPECT_FALSE(out.document.contains("auth"));
	EXPECT_EQ(out.fileName, "Shop-API-v2-Orders.postman_collection.json");

	// With an empty collection description, the colon and suffix are dropped too.
	s.collection.description.clear();
	EXPECT_EQ(exportFolderFile(orders, s.collection, s.folders, s.requests).document["info"]["description"],
	          "Exported from \xE2\x80\x9CShop: API / v2?\xE2\x80\x9D");
}

TEST(PostmanExport, DamagedParentChainsEndTheWalk) {
	data::Collection c;
	c.id = "c";
	c.name = "Loop";
	data::Folder a = folder(c, "A", std::nullopt, 0);
	data::Folder b = folder(c, "B", a.id, 0);
	data::Folder loop = folder(c, "Loop", b.id, 0);
	// Neither the A–B–Loop ring nor Self, whose parent is itself, has a root-level member, so the
	// collection export shows only Root.
	a.parentFolderId = loop.id; // A → B → Loop → A: unreachable from the root
	data::Folder root = folder(c, "Root", std::nullopt, 0);
	data::Folder self = folder(c, "Self", std::nullopt, 1);
	self.parentFolderId = self.id;
	PostmanExport out = exportCollectionFile(c, {a, b, loop, root, self}, {});
	ASSERT_TRUE(out.ok());
	EXPECT_EQ(names(out.document["item"]), (std::vector<std::string> {"Root"}));
	// Starting at A, the walk goes down to B and then Loop, and stops there instead of returning
	// to A.
	PostmanExport from_a = exportFolderFile(a, c, {a, b, loop}, {});
	EXPECT_EQ(names(from_a.document["item"]), (std::vector<std::string> {"B"}));
	EXPECT_EQ(names(from_a.document["item"][0]["item"]), (std::vector<std::string> {"Loop"}));
	EXPECT_TRUE(from_a.document["item"][0]["item"][0]["item"].empty());
}

TEST(PostmanExport, LeakGuard) {
	// Only an object with boolean `secret: true` and a non-empty value counts as a leak.
	EXPECT_FALSE(findLeakedSecret(Ordered::parse(R"({"a": [{"secret": true, "value": ""}, {"secret": false, "value": "x"}]})")));
	// The result is the path to the first leaking object, written from `export` with keys and
	// indexes.
	EXPECT_EQ(findLeakedSecret(Ordered::parse(R"({"item": [{"x": 1}, {"request": {"variable": [{"secret": true, "value": "v"}]}}]})")),
	          "export.item[1].request.variable[0]");
	EXPECT_EQ(findLeakedSecret(Ordered::parse(R"({"secret": true, "value": "top"})")), "export");
	EXPECT_FALSE(findLeakedSecret(Ordered::parse(R"({"secret": "true", "value": "x"})")));
}

TEST(PostmanExport, FileNames) {
	const std::pair<const char *, const char *> cases[] = {
	    {"My API", "My-API.postman_collection.json"},
	    {"  a<>:\"/\\|?*b  ", "ab.postman_collection.json"},
	    {"--a -- b--", "a-b.postman_collection.json"},
	    {"a\t\nb", "a-b.postman_collection.json"},
	    {"???", "collection.postman_collection.json"},
	    {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9-\xE2\x82\xAC.postman_collection.json"},
	};
	for (const auto &[name, file] : cases) {
		EXPECT_EQ(postmanExportFileName(name), file) << name;
	}
	// 80 characters at most, counted as characters, not bytes.
	std::string long_name;
	// 100 two-byte characters make 200 bytes. The cut keeps 80 characters, which is 160 bytes, and
	// never splits a character.
	for (int i = 0; i < 100; ++i) {
		long_name += "\xC3\xA9";
	}
	std::string cut = postmanExportFileName(long_name);
	std::string expected;
	for (int i = 0; i < 80; ++i) {
		expected += "\xC3\xA9";
	}
	EXPECT_EQ(cut, expected + ".postman_collection.json");
}

// ---- export → import: the same tree, ids aside -----------------------------------------------------

json comparable(const data::RequestRecord &r) {
	// Serializes the request, then erases what a round trip cannot keep: ids, placement, audit
	// fields, sort order, and the scripts and settings, which are checked apart or not at all.
	json j = r;
	for (const char *field : {"id", "collectionId", "folderId", "workspaceId", "ownerId", "sortOrder", "createdBy", "updatedBy",
	                          "createdAt", "updatedAt", "deletedAt", "scripts", "settings"}) {
		j.erase(field);
	}
	// Rows without a key are not written; row ids are new.
	for (const char *list : {"headers", "queryParams"}) {
		json kept = json::array();
		// Each row is a copy, so erasing its id does not change `j` until `kept` replaces the
		// list.
		for (auto row : j[list]) {
			if (!row["key"].get<std::string>().empty()) {
				row.erase("id");
				kept.push_back(row);
			}
		}
		j[list] = kept;
	}
	// Body rows keep their keys; only their new ids are dropped.
	for (const char *rows : {"formData", "urlencoded"}) {
		if (j["body"].contains(rows)) {
			for (auto &row : j["body"][rows]) {
				row.erase("id");
			}
		}
	}
	return j;
}

TEST(PostmanRoundTrip, ExportThenImportKeepsTheTree) {
	Sample s = sample();
	PostmanExport exported = exportCollectionFile(s.collection, s.folders, s.requests);
	ASSERT_TRUE(exported.ok());
	PostmanDocument doc = readPostmanText(exported.text);
	ASSERT_TRUE(doc.json);
	PostmanCollectionResult result = buildPostmanCollection(*doc.json, {});
	ASSERT_TRUE(result.tree);
	const ImportTree &tree = *result.tree;

	EXPECT_EQ(tree.collection.name, s.collection.name);
	EXPECT_EQ(tree.collection.description, s.collection.description);
	EXPECT_EQ(json(tree.collection.auth), json(s.collection.auth));
	// 3, not 4, because the keyless variable is not exported.
	ASSERT_EQ(tree.collection.variables.size(), 3u);
	EXPECT_EQ(tree.collection.variables[1].key, "token");
	EXPECT_TRUE(tree.collection.variables[1].secret);
	EXPECT_EQ(tree.collection.variables[1].value, "");
	EXPECT_FALSE(tree.collection.variables[2].enabled);

	// Folders and their order come back; the sort orders are the positions in the file.
	std::vector<data::Folder> live_folders;
	for (const auto &f : s.folders) {
		if (!f.deletedAt) {
			live_folders.push_back(f);
		}
	}
	// The tombstoned folder did not travel, so the live folders are the expected count.
	EXPECT_EQ(tree.folders.size(), live_folders.size());
	for (const auto &original : live_folders) {
		SCOPED_TRACE(original.name);
		auto back = std::find_if(tree.folders.begin(), tree.folders.end(), [&](const data::Folder &f) { return f.name == original.name; });
		ASSERT_NE(back, tree.folders.end());
		EXPECT_EQ(back->description, original.description);
	}
	// Re-exporting the imported tree gives the same items, because the sort orders the import
	// assigns keep the file's order.
	EXPECT_EQ(names(exportCollectionFile(tree.collection, tree.folders, tree.requests).document["item"]),
	          names(exported.document["item"]));
	EXPECT_EQ(exportCollectionFile(tree.collection, tree.folders, tree.requests).document["item"], exported.document["item"]);

	for (const auto &original : s.requests) {
		// Deleted and foreign requests were never exported, so they have nothing to match.
		if (original.deletedAt || original.collectionId != s.collection.id) {
			continue;
		}
		SCOPED_TRACE(original.name);
		const data::RequestRecord *back = nullptr;
		// Matches by name; the names in `sample` are unique.
		for (const auto &r : tree.requests) {
			if (r.name == original.name) {
				back = &r;
			}
		}
		ASSERT_TRUE(back);
		// Every auth comes back as it was (none, inherit and the three kinds), and so do the
		// scripts; a blank one is not written and comes back empty.
		EXPECT_EQ(comparable(*back), comparable(original));
		// A whitespace-only script was not written, so it comes back empty instead of as the
		// original text.
		if (original.scripts.postResponse.find_first_not_of(" \t\r\n") == std::string::npos) {
			EXPECT_EQ(back->scripts.postResponse, "");
		} else {
			EXPECT_EQ(back->scripts.postResponse, original.scripts.postResponse);
		}
		EXPECT_EQ(back->scripts.preRequest, original.scripts.preRequest);
	}
}

// The newer auth blocks are written in the array form real collection files use, and read
// back to the same fields.
TEST(PostmanRoundTrip, AwsDigestAndOAuth2Auth) {
	data::Collection c;
	c.id = data::newUuid();
	c.name = "Auth kinds";
	c.auth.type = "digest";
	c.auth.digestUsername = "ann";
	c.auth.digestPassword = "{{digestPass}}";

	data::RequestRecord aws = request(c, "aws", std::nullopt, 0);
	aws.auth.type = "awsv4";
	aws.auth.awsAccessKey = "AKID";
	aws.auth.awsSecretKey = "{{awsSecret}}";
	aws.auth.awsSessionToken = "";
	aws.auth.awsRegion = "eu-west-1";
	aws.auth.awsService = "s3";
	data::RequestRecord oauth = request(c, "oauth", std::nullopt, 1);
	oauth.auth.type = "oauth2";
	oauth.auth.oauth2AccessToken = "{{token}}";
	oauth.auth.oauth2HeaderPrefix = "Token";

	// A block that gets its own tokens goes out with its grant and comes back the same.
	data::RequestRecord grant = request(c, "grant", std::nullopt, 2);
	grant.auth.type = "oauth2";
	grant.auth.oauth2GrantType = "password";
	grant.auth.oauth2TokenUrl = "{{authBase}}/token";
	grant.auth.oauth2ClientId = "cid";
	grant.auth.oauth2ClientSecret = "{{clientSecret}}";
	grant.auth.oauth2Scope = "read write";
	grant.auth.oauth2Username = "ann";
	grant.auth.oauth2Password = "{{pw}}";
	grant.auth.oauth2ClientAuth = "body";

	// With no folders, the items follow the sort orders: aws, oauth, grant.
	PostmanExport exported = exportCollectionFile(c, {}, {aws, oauth, grant});
	ASSERT_TRUE(exported.ok());
	const Ordered &doc = exported.document;
	EXPECT_EQ(doc["auth"], Ordered::parse(R"({"type": "digest", "digest": [{"key": "username", "value": "ann"},
	  {"key": "password", "value": "{{digestPass}}"}]})"));
	EXPECT_EQ(doc["item"][0]["request"]["auth"], Ordered::parse(R"({"type": "awsv4", "awsv4": [
	  {"key": "accessKey", "value": "AKID"}, {"key": "secretKey", "value": "{{awsSecret}}"}, {"key": "sessionToken", "value": ""},
	  {"key": "region", "value": "eu-west-1"}, {"key": "service", "value": "s3"}]})"));
	// `addTokenTo` is written as `header` even though the record does not set it.
	EXPECT_EQ(doc["item"][1]["request"]["auth"], Ordered::parse(R"({"type": "oauth2", "oauth2": [
	  {"key": "accessToken", "value": "{{token}}"}, {"key": "addTokenTo", "value": "header"}, {"key": "headerPrefix", "value": "Token"}]})"));

	PostmanDocument read = readPostmanText(exported.text);
	ASSERT_TRUE(read.json);
	PostmanCollectionResult result = buildPostmanCollection(*read.json, {});
	ASSERT_TRUE(result.tree);
	EXPECT_EQ(json(result.tree->collection.auth), json(c.auth));
	// The grant type `password` is written under the format's name `password_credentials`, along
	// with an empty access token.
	EXPECT_EQ(doc["item"][2]["request"]["auth"], Ordered::parse(R"({"type": "oauth2", "oauth2": [
	  {"key": "accessToken", "value": ""}, {"key": "addTokenTo", "value": "header"},
	  {"key": "grant_type", "value": "password_credentials"}, {"key": "accessTokenUrl", "value": "{{authBase}}/token"},
	  {"key": "clientId", "value": "cid"}, {"key": "clientSecret", "value": "{{clientSecret}}"},
	  {"key": "scope", "value": "read write"}, {"key": "username", "value": "ann"}, {"key": "password", "value": "{{pw}}"},
	  {"key": "client_authentication", "value": "body"}]})"));
	ASSERT_EQ(result.tree->requests.size(), 3u);
	EXPECT_EQ(json(result.tree->requests[0].auth), json(aws.auth));
	EXPECT_EQ(json(result.tree->requests[1].auth), json(oauth.auth));
	data::AuthConfig grant_back = result.tree->requests[2].auth;
	// The empty token read back from the file is cleared, so the rest can be compared with the
	// original auth.
	grant_back.oauth2AccessToken.reset(); // the empty token the file carries
	EXPECT_EQ(json(grant_back), json(grant.auth));
}

} // namespace
} // namespace zephra::interchange
