/*
 * Pins the behaviour of the record layer's free functions with GoogleTest cases: identifier and
 * timestamp helpers, method and role rules, default requests, sibling ordering, and conversions
 * between records and three JSON shapes. Memory JSON uses camelCase keys. Stored rows use
 * snake_case columns whose nested values are JSON text. Remote rows come from the hosted backend
 * and may be merged over a local record. Most cases are tables of inputs and expected outputs, so
 * a new edge case is one more row, and the tests share no state.
 */
#include "data/records.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

using namespace zephra::data;
using nlohmann::json;

TEST(Identifiers, AreLowerCaseVersion4UuidsAndNeverRepeat) {
	// The pattern requires lower-case hex, the digit 4 as the first digit of the third group and
	// 8, 9, a or b as the first digit of the fourth, so an upper-case id or a different version
	// digit fails the match.
	const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
	// Random bytes are drawn a few kilobytes at a time per thread: ids made on two threads at
	// once, past several refills, must still never meet.
	std::vector<std::string> first, second;
	// Each call makes 2000 ids, so with the main thread and the second thread there are 4000 ids
	// that must all be distinct.
	auto make = [](std::vector<std::string> &out) {
		for (int i = 0; i < 2000; ++i) {
			out.push_back(newUuid());
		}
	};
	// std::ref is needed because std::thread copies its arguments and passes them as rvalues;
	// without it the call would not bind to the lambda's non-const reference parameter.
	std::thread other(make, std::ref(second));
	make(first);
	other.join();
	// One set across both lists catches repeats within a single thread as well as repeats between
	// the two threads.
	std::set<std::string> seen;
	for (const auto *ids : {&first, &second}) {
		for (const auto &id : *ids) {
			ASSERT_TRUE(std::regex_match(id, shape)) << id;
			ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
		}
	}
}

// Expected values are milliseconds since the Unix epoch in UTC, and nullopt marks text that must
// be rejected. For example, 14:34:56.789+02:00 is two hours ahead of UTC, so it names
// 12:34:56.789Z, the same 1709210096789 as the plain Z spelling, and 10:34:56.789-0200 lands there
// too.
TEST(Timestamps, ParseTheSpellingsSeenLocallyAndFromTheBackend) {
	struct Case {
		const char *text;
		std::optional<std::int64_t> ms;
	};
	// Microseconds are cut to milliseconds (789123 gives 789), a date alone means midnight UTC, a
	// missing seconds field counts as zero, and one millisecond before the epoch is -1. The
	// rejected rows cover a day that does not exist, month 13, hour 25 and trailing text after an
	// otherwise valid stamp.
	const Case cases[] = {
	    {"1970-01-01T00:00:00.000Z", 0},
	    {"2024-02-29T12:34:56.789Z", 1709210096789},
	    {"2024-02-29T12:34:56Z", 1709210096000},
	    {"2024-02-29T12:34Z", 1709210040000},
	    {"2024-02-29T12:34:56.789123+00:00", 1709210096789}, // backend: microseconds and an offset
	    {"2024-02-29 12:34:56.789+00", 1709210096789},       // backend: space and a short offset
	    {"2024-02-29T14:34:56.789+02:00", 1709210096789},
	    {"2024-02-29T10:34:56.789-0200", 1709210096789},
	    {"2024-02-29", 1709164800000},
	    {"1969-12-31T23:59:59.999Z", -1},
	    {"2023-02-29T00:00:00Z", std::nullopt}, // not a leap year
	    {"2024-13-01T00:00:00Z", std::nullopt},
	    {"2024-01-01T25:00:00Z", std::nullopt},
	    {"yesterday", std::nullopt},
	    {"", std::nullopt},
	    {"2024-01-01T00:00:00Zjunk", std::nullopt},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(parseIso(c.text), c.ms) << c.text;
	}
}

TEST(Timestamps, FormatIsIsoUtcWithMillisecondsAndRoundTrips) {
	// formatIso always writes three fraction digits and a Z. Negative inputs fall before the
	// epoch, so -1 becomes the last millisecond of 1969-12-31.
	EXPECT_EQ(formatIso(0), "1970-01-01T00:00:00.000Z");
	EXPECT_EQ(formatIso(1709210096789), "2024-02-29T12:34:56.789Z");
	EXPECT_EQ(formatIso(-1), "1969-12-31T23:59:59.999Z");
	std::string now = nowIso();
	ASSERT_TRUE(std::regex_match(now, std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))) << now;
	// The round trip holds because nowIso already has millisecond precision in UTC. A stamp with
	// an offset or with microseconds would parse to the same instant but come back spelled
	// differently.
	EXPECT_EQ(formatIso(*parseIso(now)), now);
}

// The clock is read before the calls and again after them, so the bumped times can only be checked
// against that window, not against an exact value.
TEST(Timestamps, BumpIsStrictlyNewerThanThePreviousOne) {
	std::int64_t before = nowEpochMs();
	// Unparseable: bumped from 0, so simply the current time.
	std::int64_t from_garbage = *parseIso(bumpTimestamp(std::string("not a time")));
	EXPECT_GE(from_garbage, before);
	EXPECT_LE(from_garbage, nowEpochMs());
	EXPECT_GE(*parseIso(bumpTimestamp(std::nullopt)), before);
	// In the future: that instant plus one millisecond, not the current time.
	EXPECT_EQ(bumpTimestamp(std::string("2999-01-01T00:00:00.000Z")), "2999-01-01T00:00:00.001Z");
	// In the past: the current time.
	EXPECT_GE(*parseIso(bumpTimestamp(std::string("2000-01-01T00:00:00.000Z"))), before);
}

// The rule decides whether a row from the backend replaces the local copy. A missing remote never
// wins, a missing local loses, and two missing stamps let the remote win. Parseable stamps compare
// as instants, so two spellings of one moment tie and the local copy stays. In the last row the
// local stamp parses but zzz does not, and the expected true matches plain text order, where 2
// sorts before z.
TEST(Timestamps, RemoteNewerRule) {
	struct Case {
		OptString local, remote;
		bool remote_wins;
	};
	const Case cases[] = {
	    {std::nullopt, "2024-01-01T00:00:00.000Z", true},
	    {"2024-01-01T00:00:00.000Z", std::nullopt, false},
	    {std::nullopt, std::nullopt, true},
	    {"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.000Z", false}, // a tie keeps the local copy
	    {"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00.001Z", true},
	    {"2024-01-01T00:00:00.001Z", "2024-01-01T00:00:00.000Z", false},
	    // Same instant, different spelling: still a tie.
	    {"2024-01-01T00:00:00.000Z", "2024-01-01T02:00:00+02:00", false},
	    // Unparseable: compared as text.
	    {"b", "c", true},
	    {"c", "b", false},
	    {"2024-01-01T00:00:00.000Z", "zzz", true},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(isRemoteNewer(c.local, c.remote), c.remote_wins)
		    << c.local.value_or("(none)") << " vs " << c.remote.value_or("(none)");
	}
}

// Known methods in any case come back upper-cased. FOO, the empty string and GET with a trailing
// space all come back as GET. The list holds seven entries, first GET and last OPTIONS, so adding
// or reordering a method breaks these checks.
TEST(Methods, OutsideMethodsAreUpperCasedAndUnknownOnesBecomeGet) {
	const std::pair<const char *, const char *> cases[] = {
	    {"patch", "PATCH"}, {"FOO", "GET"}, {"Delete", "DELETE"}, {"options", "OPTIONS"}, {"", "GET"}, {"GET ", "GET"},
	};
	for (const auto &[in, out] : cases) {
		EXPECT_EQ(normaliseMethod(in), out) << in;
	}
	EXPECT_EQ(METHODS.size(), 7u);
	EXPECT_EQ(METHODS.front(), "GET");
	EXPECT_EQ(METHODS.back(), "OPTIONS");
}

// Role names parse without regard to case, and an unknown name or no name reads as Member rather
// than failing. The table is a strict ladder: only Owner may delete a workspace, Owner and Admin
// may manage it, and every role but Viewer may edit the tree.
TEST(Roles, ParsingAndCapabilities) {
	EXPECT_EQ(parseRole(std::string("ADMIN")), Role::Admin);
	EXPECT_EQ(parseRole(std::string("Viewer")), Role::Viewer);
	EXPECT_EQ(parseRole(std::string("superuser")), Role::Member);
	EXPECT_EQ(parseRole(std::nullopt), Role::Member);
	struct Case {
		Role role;
		bool edit, manage, remove;
	};
	const Case cases[] = {
	    {Role::Owner, true, true, true},
	    {Role::Admin, true, true, false},
	    {Role::Member, true, false, false},
	    {Role::Viewer, false, false, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(canEditTree(c.role), c.edit) << roleName(c.role);
		EXPECT_EQ(canManageWorkspace(c.role), c.manage) << roleName(c.role);
		EXPECT_EQ(canDeleteWorkspace(c.role), c.remove) << roleName(c.role);
	}
	// A Viewer may still save variables when signed out or in a personal workspace. Only the
	// signed-in, non-personal case refuses a Viewer, and that same case allows a Member.
	EXPECT_TRUE(canSaveVariables(Role::Viewer, false, false)); // signed out
	EXPECT_TRUE(canSaveVariables(Role::Viewer, true, true));   // personal workspace
	EXPECT_FALSE(canSaveVariables(Role::Viewer, true, false));
	EXPECT_TRUE(canSaveVariables(Role::Member, true, false));
	// For a Viewer, these two calls differ only in the first argument: false gives view-only and
	// true does not.
	EXPECT_TRUE(isViewOnly(false, Role::Viewer));
	EXPECT_FALSE(isViewOnly(true, Role::Viewer));
}

// newRequest fills every field with a usable default, and headers and query parameters each start
// with one blank enabled row with its own id. createdAt equals updatedAt, and each call draws a
// fresh id. JSON passed in overrides only the keys it names; the rest keep these defaults.
TEST(NewRequest, HasTheDefaultsAndTakesGivenFields) {
	RequestRecord r = newRequest();
	EXPECT_EQ(r.name, "New request");
	EXPECT_EQ(r.method, "GET");
	EXPECT_EQ(r.collectionId, "");
	EXPECT_FALSE(r.folderId);
	ASSERT_EQ(r.headers.size(), 1u);
	ASSERT_EQ(r.queryParams.size(), 1u);
	EXPECT_TRUE(r.headers[0].enabled);
	EXPECT_TRUE(r.headers[0].key.empty());
	EXPECT_NE(r.headers[0].id, r.queryParams[0].id);
	EXPECT_EQ(r.body.mode, "none");
	EXPECT_EQ(r.body.rawLanguage, "json");
	EXPECT_EQ(r.body.raw, "");
	EXPECT_EQ(r.auth.type, "inherit");
	EXPECT_TRUE(r.settings.followRedirects);
	EXPECT_EQ(r.settings.timeoutMs, 30000);
	EXPECT_TRUE(r.settings.verifyTls);
	EXPECT_EQ(r.createdAt, r.updatedAt);
	EXPECT_NE(newRequest().id, r.id);

	RequestRecord given = newRequest(json {{"name", "Login"}, {"method", "POST"}, {"collectionId", "c1"}, {"sortOrder", 3}});
	EXPECT_EQ(given.name, "Login");
	EXPECT_EQ(given.method, "POST");
	EXPECT_EQ(given.collectionId, "c1");
	EXPECT_EQ(given.sortOrder, 3);
	EXPECT_EQ(given.headers.size(), 1u); // untouched defaults stay
}

// Items sort by sortOrder ascending, so -1 comes first and 2 last whatever their names. Among the
// five at 1 the expected order is not byte order: bytes would put 10 before _x and Alpha before
// alpha. The test therefore pins the name comparison used for ties, including that case-equal
// names put alpha ahead of Alpha regardless of insertion order.
TEST(SortSiblings, BySortOrderThenNameIgnoringCase) {
	std::vector<RequestRecord> items;
	for (auto [order, name] : std::vector<std::pair<double, std::string>> {
	         {2, "b"}, {1, "beta"}, {1, "Alpha"}, {1, "alpha"}, {-1, "z"}, {1, "_x"}, {1, "10"}}) {
		RequestRecord r;
		r.sortOrder = order;
		r.name = name;
		items.push_back(r);
	}
	std::vector<std::string> names;
	for (const auto &r : sortSiblings(items)) {
		names.push_back(r.name);
	}
	EXPECT_EQ(names, (std::vector<std::string> {"z", "_x", "10", "alpha", "Alpha", "beta", "b"}));
}

// Converting to JSON and back must reproduce the same JSON. Optional fields that are unset stay
// out of the object, while ownerId is written as null. The last check makes sure a whole sortOrder
// is written as 4, not 4.0.
TEST(MemoryJson, RequestRoundTripsWithCamelCaseKeys) {
	RequestRecord r = newRequest();
	r.workspaceId = "w1";
	r.folderId = "f1";
	r.body.mode = "form-data";
	// The form-data row is built positionally; the only field read back is fileName.
	r.body.formData = std::vector<FormDataRow> {{"r1", "file", "/tmp/a.png", true, "file", "/tmp/a.png", "a.png"}};
	r.auth.type = "apikey";
	r.auth.apiKeyName = "X-Key";
	r.auth.apiKeyValue = "{{key}}";
	r.scripts.preRequest = "pm.environment.set('a', 1)";
	r.sortOrder = 2.5;
	r.deletedAt = "2024-01-01T00:00:00.000Z";
	json j = r;
	EXPECT_EQ(j["workspaceId"], "w1");
	EXPECT_EQ(j["queryParams"].size(), 1u);
	EXPECT_EQ(j["body"]["formData"][0]["fileName"], "a.png");
	EXPECT_FALSE(j["auth"].contains("bearerToken")); // absent fields stay absent
	EXPECT_TRUE(j["ownerId"].is_null());
	json again = j.get<RequestRecord>();
	EXPECT_EQ(again, j);
	EXPECT_EQ(json(newRequest(json {{"sortOrder", 4}})).at("sortOrder").dump(), "4"); // whole numbers stay integers
}

// The newer auth types' fields are optional keys: a record that has them keeps them through
// memory JSON and the stored column, and a record without them reads as before.
TEST(MemoryJson, NewerAuthFieldsRoundTrip) {
	// Every newer auth key is present, plus one key the record does not know. The empty session
	// token must survive as an empty string rather than being treated like an unset field.
	json stored = json::parse(R"({"type": "awsv4", "awsAccessKey": "AKID", "awsSecretKey": "{{s}}", "awsSessionToken": "",
	  "awsRegion": "eu-west-1", "awsService": "s3", "digestUsername": "ann", "digestPassword": "pw",
	  "oauth2AccessToken": "{{t}}", "oauth2HeaderPrefix": "Token", "someFutureField": "x"})");
	AuthConfig a = stored.get<AuthConfig>();
	EXPECT_EQ(a.awsAccessKey, "AKID");
	EXPECT_EQ(a.awsSessionToken, "");
	EXPECT_EQ(a.digestPassword, "pw");
	EXPECT_EQ(a.oauth2HeaderPrefix, "Token");
	json back = a;
	// The unknown key is dropped when the record is written back, so it is erased here before the
	// comparison; every other key must come back exactly.
	stored.erase("someFutureField");
	EXPECT_EQ(back, stored);
	// A record without the newer keys writes none of them, so a bearer config reads and writes as
	// the same two keys.
	EXPECT_EQ(json(json::parse(R"({"type": "bearer", "bearerToken": "t"})").get<AuthConfig>()),
	          json::parse(R"({"type": "bearer", "bearerToken": "t"})"));
}

// noProxy defaults to false and is left out of the JSON until it is true. A stored object that
// lacks the key reads as false.
TEST(MemoryJson, NoProxyIsStoredOnlyWhenSet) {
	RequestSettings s;
	EXPECT_FALSE(json(s).contains("noProxy"));
	s.noProxy = true;
	json j = s;
	EXPECT_EQ(j["noProxy"], true);
	EXPECT_TRUE(j.get<RequestSettings>().noProxy);
	EXPECT_FALSE(json::parse(R"({"followRedirects": true, "timeoutMs": 5, "verifyTls": true})").get<RequestSettings>().noProxy);
}

// The same rule as noProxy applies: the key is written only when true. A non-boolean value such as
// the string yes reads as false rather than raising an error.
TEST(MemoryJson, DisableCookiesIsStoredOnlyWhenSetAndOldRecordsReadIt) {
	RequestSettings s;
	EXPECT_FALSE(json(s).contains("disableCookies"));
	s.disableCookies = true;
	json j = s;
	EXPECT_EQ(j["disableCookies"], true);
	EXPECT_TRUE(j.get<RequestSettings>().disableCookies);
	struct Case {
		const char *stored;
		bool disabled;
	} cases[] = {
	    {R"({"followRedirects": true, "timeoutMs": 5, "verifyTls": true})", false},
	    {R"({"followRedirects": true, "timeoutMs": 5, "verifyTls": true, "disableCookies": true})", true},
	    {R"({"disableCookies": "yes"})", false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(json::parse(c.stored).get<RequestSettings>().disableCookies, c.disabled) << c.stored;
	}
}

// Every field holds a value of the wrong type, and each reads as its default instead of throwing.
// The method is still a string, so patch is kept and upper-cased. The auth array falls back to
// type inherit, the same default newRequest gives.
TEST(MemoryJson, WrongTypesReadAsDefaultsInsteadOfThrowing) {
	json bad = {{"id", 5}, {"name", nullptr}, {"headers", "nope"}, {"body", 7}, {"settings", {{"timeoutMs", "x"}}},
	            {"method", "patch"}, {"scripts", {{"preRequest", 3}}}, {"auth", json::array()}};
	RequestRecord r = bad.get<RequestRecord>();
	EXPECT_EQ(r.id, "");
	EXPECT_TRUE(r.headers.empty());
	EXPECT_EQ(r.body.mode, "none");
	EXPECT_EQ(r.settings.timeoutMs, 30000);
	EXPECT_EQ(r.method, "PATCH");
	EXPECT_EQ(r.scripts.preRequest, "");
	EXPECT_EQ(r.auth.type, "inherit");
}

// bodyEncoding keeps base64 and turns latin1, or no value, into utf8. bodyTruncated is true only
// for the boolean true, so the string true and the number 1 read false. A timestamp given as epoch
// seconds, as text or as a number, becomes ISO text: 1700000000 seconds is
// 2023-11-14T22:13:20.000Z, and 1700000000.5 adds 500 milliseconds.
TEST(ResponseJson, HostValuesAreNormalised) {
	struct Case {
		json in;
		std::string encoding;
		bool truncated;
		std::string timestamp;
	};
	const Case cases[] = {
	    {{{"bodyEncoding", "base64"}, {"bodyTruncated", true}, {"timestamp", "2024-01-01T00:00:00.000Z"}}, "base64", true,
	     "2024-01-01T00:00:00.000Z"},
	    {{{"bodyEncoding", "latin1"}, {"bodyTruncated", "true"}, {"timestamp", "1700000000"}}, "utf8", false,
	     "2023-11-14T22:13:20.000Z"},
	    {{{"bodyTruncated", 1}, {"timestamp", 1700000000.5}}, "utf8", false, "2023-11-14T22:13:20.500Z"},
	};
	for (const auto &c : cases) {
		ResponseRecord r = c.in.get<ResponseRecord>();
		EXPECT_EQ(r.bodyEncoding, c.encoding) << c.in;
		EXPECT_EQ(r.bodyTruncated, c.truncated) << c.in;
		EXPECT_EQ(r.timestamp, c.timestamp) << c.in;
	}
	// Headers are a list of pairs. The one-element entry is dropped, leaving two, and an unset
	// bodySpillPath is not written at all.
	ResponseRecord r = json {{"headers", {{"a", "1"}, {"b", "2"}, {"bad"}}}}.get<ResponseRecord>();
	ASSERT_EQ(r.headers.size(), 2u);
	EXPECT_EQ(r.headers[1].second, "2");
	EXPECT_FALSE(json(r).contains("bodySpillPath"));
}

// Stored rows: each broken JSON column takes its field's default.
TEST(StoredRows, BadJsonColumnsTakeTheirDefaults) {
	// Column names are snake_case, and nested values are JSON text. Here headers, query_params,
	// body, auth and settings are broken in different ways, and url and workspace_id are SQL null.
	json request_row = {{"id", "r1"},        {"workspace_id", nullptr}, {"owner_id", nullptr},   {"collection_id", "c1"},
	                    {"folder_id", nullptr}, {"name", "n"},          {"method", "POST"},      {"url", nullptr},
	                    {"headers", "{oops"}, {"query_params", "7"},    {"body", "not json"},    {"auth", "["},
	                    {"settings", "{"},     {"scripts", "{}"},       {"sort_order", 4},       {"created_by", nullptr},
	                    {"updated_by", "u"},   {"created_at", "t1"},    {"updated_at", "t2"},    {"deleted_at", nullptr}};
	// The fallback works field by field, so the good columns, such as updated_by and sort_order,
	// still come through beside the broken ones.
	RequestRecord r = requestFromRow(request_row);
	EXPECT_TRUE(r.headers.empty());
	EXPECT_TRUE(r.queryParams.empty());
	EXPECT_EQ(r.body.mode, "none");
	EXPECT_FALSE(r.body.rawLanguage); // the stored default carries no language
	EXPECT_EQ(r.auth.type, "inherit");
	EXPECT_EQ(r.settings.timeoutMs, 30000);
	EXPECT_EQ(r.scripts.preRequest, "");
	EXPECT_EQ(r.scripts.postResponse, "");
	EXPECT_EQ(r.url, "");
	EXPECT_FALSE(r.workspaceId);
	EXPECT_EQ(r.updatedBy, "u");
	EXPECT_EQ(r.sortOrder, 4);

	// A missing scripts column gives empty scripts. In a scripts object with one wrongly typed
	// member, only that member falls back to empty, and postResponse ok from the same object is
	// kept.
	json without_scripts = request_row;
	without_scripts.erase("scripts");
	EXPECT_EQ(requestFromRow(without_scripts).scripts.postResponse, "");
	json bad_scripts = request_row;
	bad_scripts["scripts"] = "{\"preRequest\": 5, \"postResponse\": \"ok\"}";
	EXPECT_EQ(requestFromRow(bad_scripts).scripts.preRequest, "");
	EXPECT_EQ(requestFromRow(bad_scripts).scripts.postResponse, "ok");

	// Collection defaults differ from request ones: a broken auth column gives type none, not
	// inherit. sort_order is read from the text 3, and favorite from the integer 1.
	json collection_row = {{"id", "c1"},          {"name", "C"},       {"description", nullptr}, {"auth", "nope"},
	                       {"variables", "{}"},   {"sort_order", "3"}, {"favorite", 1},          {"created_at", "t"},
	                       {"updated_at", "t"},   {"deleted_at", nullptr}};
	Collection c = collectionFromRow(collection_row);
	EXPECT_EQ(c.auth.type, "none");
	EXPECT_TRUE(c.variables.empty());
	EXPECT_EQ(c.description, "");
	EXPECT_TRUE(c.favorite);
	EXPECT_EQ(c.sortOrder, 3);

	// The variable has no enabled key and still reads as enabled. is_active 0 reads false. A null
	// cloud_user_id leaves cloudUserId out of the JSON, while a set one writes it.
	json env_row = {{"id", "e1"}, {"collection_id", "c1"}, {"name", "E"}, {"variables", "[{\"id\":\"v\",\"key\":\"k\"}]"},
	                {"is_active", 0}, {"cloud_user_id", nullptr}, {"created_at", "t"}, {"updated_at", "t"}};
	Environment e = environmentFromRow(env_row);
	EXPECT_FALSE(e.isActive);
	EXPECT_FALSE(json(e).contains("cloudUserId"));
	ASSERT_EQ(e.variables.size(), 1u);
	EXPECT_TRUE(e.variables[0].enabled);
	env_row["cloud_user_id"] = "u1";
	EXPECT_EQ(json(environmentFromRow(env_row)).at("cloudUserId"), "u1");

	// Both JSON columns are broken. The response falls back to status 0, encoding utf8 and a
	// filled-in timestamp, and the request takes its url from the row's own url column.
	json history_row = {{"id", "h"}, {"method", "GET"}, {"url", "http://x"}, {"request_json", "{"}, {"response_json", "{"},
	                    {"created_at", "t"}};
	HistoryEntry h = historyFromRow(history_row);
	EXPECT_EQ(h.response.status, 0);
	EXPECT_EQ(h.response.bodyEncoding, "utf8");
	EXPECT_FALSE(h.response.timestamp.empty());
	EXPECT_EQ(h.request.url, "http://x");
}

// Writing a row keeps the secret flag but blanks the secret value, while the non-secret
// example.test passes through unchanged. The cloud payload blanks the secret value the same way.
TEST(StoredRows, WritingBlanksSecretValues) {
	Collection c;
	c.id = "c1";
	c.variables = {{"v1", "token", "s3cret", true, true}, {"v2", "host", "example.test", true, false}};
	json row = collectionToRow(c);
	json vars = json::parse(row["variables"].get<std::string>());
	EXPECT_EQ(vars[0]["value"], "");
	EXPECT_EQ(vars[0]["secret"], true);
	EXPECT_EQ(vars[1]["value"], "example.test");
	EXPECT_EQ(collectionToCloud(c)["variables"][0]["value"], "");
}

// Rows from the hosted backend, applied over an optional local record.
TEST(RemoteRows, FieldsAreCoerced) {
	// Each case pairs a remote value with the local flag. The strings true and 1, the boolean true
	// and the number 2 give true. The strings yes and TRUE give false even over a local true, and
	// 0 gives false. Null keeps the local flag. Fields the remote row lacks, here name and
	// ownerId, come from the local record.
	struct FavoriteCase {
		json value;
		bool local;
		bool expected;
	};
	const FavoriteCase favorites[] = {
	    {"true", false, true}, {"1", false, true},  {"yes", true, false}, {"TRUE", true, false}, {2, false, true},
	    {0, true, false},      {true, false, true}, {nullptr, true, true}, {nullptr, false, false},
	};
	Collection local;
	local.id = "c1";
	local.name = "Local name";
	local.ownerId = "owner-1";
	for (const auto &f : favorites) {
		local.favorite = f.local;
		json remote = {{"id", "c1"}, {"workspace_id", "w1"}, {"favorite", f.value}};
		auto c = collectionFromRemote(remote, &local);
		ASSERT_TRUE(c);
		EXPECT_EQ(c->favorite, f.expected) << f.value << " over local " << f.local;
		EXPECT_EQ(c->name, "Local name");
		EXPECT_EQ(c->ownerId, "owner-1");
	}
	// Without a local record every field comes from the row. The text 12 becomes a number, a blank
	// created_by counts as absent, a numeric name is written as text, a variables value that is
	// not a list gives none, and auth given as JSON text is parsed.
	auto fresh = collectionFromRemote(json {{"id", "c2"}, {"workspace_id", "w1"}, {"sort_order", "12"},
	                                       {"created_by", "  "}, {"name", 42}, {"variables", "{\"not\":\"a list\"}"},
	                                       {"auth", "{\"type\":\"bearer\",\"bearerToken\":\"t\"}"}},
	                                  nullptr);
	ASSERT_TRUE(fresh);
	EXPECT_EQ(fresh->sortOrder, 12);
	EXPECT_FALSE(fresh->createdBy);
	EXPECT_EQ(fresh->name, "42");
	EXPECT_TRUE(fresh->variables.empty());
	EXPECT_EQ(fresh->auth.type, "bearer");
	EXPECT_FALSE(fresh->ownerId);
	// A row without an id, or with an empty workspace_id, yields nothing. A missing name falls
	// back to Untitled.
	EXPECT_FALSE(collectionFromRemote(json {{"name", "x"}, {"workspace_id", "w"}}, nullptr));
	EXPECT_FALSE(collectionFromRemote(json {{"id", "x"}, {"workspace_id", ""}}, nullptr));
	EXPECT_EQ(collectionFromRemote(json {{"id", "x"}, {"workspace_id", "w"}}, nullptr)->name, "Untitled");
}

// Method values follow the same mapping the Methods test pins, and a null method also gives GET.
TEST(RemoteRows, RequestsAndFolders) {
	RequestRecord local = newRequest();
	local.scripts = {"pre", "post"};
	local.name = "Mine";
	struct Case {
		json method;
		std::string expected;
	};
	for (const auto &c : std::vector<Case> {{"patch", "PATCH"}, {"FOO", "GET"}, {nullptr, "GET"}}) {
		auto r = requestFromRemote(json {{"id", "r"}, {"workspace_id", "w"}, {"collection_id", "c"}, {"method", c.method}},
		                           &local);
		ASSERT_TRUE(r);
		EXPECT_EQ(r->method, c.expected);
	}
	json base = {{"id", "r"}, {"workspace_id", "w"}, {"collection_id", "c"}};
	json null_scripts = base;
	null_scripts["scripts"] = nullptr;
	EXPECT_EQ(requestFromRemote(null_scripts, &local)->scripts.preRequest, "pre"); // null keeps the local scripts
	EXPECT_EQ(requestFromRemote(null_scripts, nullptr)->scripts.preRequest, "");
	// Scripts given as JSON text are parsed. The wrongly typed postResponse becomes empty rather
	// than taking the local post, so a bad member is not filled from the local record.
	json text_scripts = base;
	text_scripts["scripts"] = "{\"preRequest\":\"a\",\"postResponse\":9}";
	EXPECT_EQ(requestFromRemote(text_scripts, &local)->scripts.preRequest, "a");
	EXPECT_EQ(requestFromRemote(text_scripts, &local)->scripts.postResponse, "");
	// An object where a list is expected gives an empty list, a list given as text is parsed, and
	// an empty folder_id means no folder. The name stays Mine because the row has none.
	json lists = base;
	lists["headers"] = json::object();
	lists["query_params"] = "[{\"id\":\"q\",\"key\":\"a\",\"value\":\"1\",\"enabled\":false}]";
	lists["folder_id"] = "";
	auto r = requestFromRemote(lists, &local);
	EXPECT_TRUE(r->headers.empty());
	ASSERT_EQ(r->queryParams.size(), 1u);
	EXPECT_FALSE(r->queryParams[0].enabled);
	EXPECT_FALSE(r->folderId);
	EXPECT_EQ(r->name, "Mine");
	// Without a local record the defaults are name Request and auth inherit. A request without
	// collection_id yields nothing, as does a folder whose collection_id is null; a folder's
	// default name is Folder.
	EXPECT_EQ(requestFromRemote(base, nullptr)->name, "Request");
	EXPECT_EQ(requestFromRemote(base, nullptr)->auth.type, "inherit");
	EXPECT_FALSE(requestFromRemote(json {{"id", "r"}, {"workspace_id", "w"}}, nullptr));
	EXPECT_FALSE(folderFromRemote(json {{"id", "f"}, {"workspace_id", "w"}, {"collection_id", nullptr}}, nullptr));
	EXPECT_EQ(folderFromRemote(json {{"id", "f"}, {"workspace_id", "w"}, {"collection_id", "c"}}, nullptr)->name, "Folder");
}

// Each message names the table and the missing field in the form shown, and an id of only spaces
// counts as missing. An empty or null value fails the same way as an absent key.
TEST(QueuedPayloads, ValidationMessagesAndCoercion) {
	struct Case {
		std::string table;
		json payload;
		std::string error;
	};
	const Case failing[] = {
	    {"widgets", {{"id", "x"}}, "Unknown sync table widgets"},
	    {"collections", {{"workspace_id", "w"}}, "collections sync is missing id"},
	    {"requests", {{"id", " "}, {"workspace_id", "w"}}, "requests sync is missing id"},
	    {"folders", {{"id", "f"}, {"workspace_id", nullptr}, {"collection_id", "c"}}, "folders sync is missing workspace_id"},
	    {"folders", {{"id", "f"}, {"workspace_id", "w"}, {"collection_id", ""}}, "folders sync is missing collection_id"},
	    {"requests", {{"id", "r"}, {"workspace_id", "w"}}, "requests sync is missing collection_id"},
	};
	for (const auto &c : failing) {
		EXPECT_EQ(normaliseTreePayload(c.table, c.payload).error, c.error);
	}
	// A valid payload is rebuilt as a fixed key list. owner_id and updated_at from the input are
	// not carried over, and missing fields are added. The text 1 becomes true, an unparseable
	// sort_order becomes 0, the secret value is blanked, a bad auth becomes type none and
	// created_at is filled in.
	PayloadCheck ok = normaliseTreePayload(
	    "collections", json {{"id", "c"}, {"workspace_id", "w"}, {"favorite", "1"}, {"sort_order", "x"}, {"owner_id", "o"},
	                         {"variables", "[{\"id\":\"v\",\"key\":\"t\",\"value\":\"s\",\"secret\":true}]"},
	                         {"updated_at", "t"}, {"auth", 5}});
	ASSERT_TRUE(ok.ok()) << ok.error;
	std::vector<std::string> keys;
	// The keys are collected through the payload's iterator, so the comparison below also pins
	// their order, not just which keys are present.
	for (auto it = ok.payload.begin(); it != ok.payload.end(); ++it) {
		keys.push_back(it.key());
	}
	EXPECT_EQ(keys, (std::vector<std::string> {"id", "workspace_id", "name", "description", "auth", "variables", "sort_order",
	                                           "favorite", "created_by", "updated_by", "created_at", "deleted_at"}));
	EXPECT_EQ(ok.payload["favorite"], true);
	EXPECT_EQ(ok.payload["sort_order"], 0);
	EXPECT_EQ(ok.payload["variables"][0]["value"], "");
	EXPECT_EQ(ok.payload["auth"]["type"], "none");
	EXPECT_FALSE(ok.payload["created_at"].get<std::string>().empty());
}

// A 70000-character body is cut to 64000. bodyBytes is set to the kept length, bodyTruncated is
// set, and the local spill path is not sent.
TEST(CloudPayloads, HistoryBodiesAreCutTo64000Characters) {
	HistoryEntry entry;
	entry.id = "h1";
	entry.response.bodySpillPath = "/tmp/spill.bin";
	entry.response.body = std::string(70000, 'a');
	entry.response.bodyBytes = 70000;
	Payload p = historyToCloud(entry, "u1");
	EXPECT_EQ(p["response_json"]["body"].get<std::string>().size(), 64000u);
	EXPECT_EQ(p["response_json"]["bodyBytes"], 64000);
	EXPECT_EQ(p["response_json"]["bodyTruncated"], true);
	EXPECT_FALSE(p["response_json"].contains("bodySpillPath"));

	// Counted as the UI counts text: characters beyond U+FFFF take two units and are not split.
	std::string emoji = "\xF0\x9F\x98\x80"; // U+1F600
	entry.response.body.clear();
	// 32001 emoji count as 64002 units, two over the limit. No emoji may be split, so 32000 whole
	// ones remain: 64000 units and 128000 UTF-8 bytes.
	for (int i = 0; i < 32001; ++i) {
		entry.response.body += emoji;
	}
	p = historyToCloud(entry, "u1");
	EXPECT_EQ(p["response_json"]["body"].get<std::string>().size(), 32000u * 4);
	EXPECT_EQ(p["response_json"]["bodyBytes"], 64000);

	// A short complete body travels whole; a short truncated one is marked with its length.
	entry.response.body = "é ok";
	entry.response.bodyBytes = 5;
	p = historyToCloud(entry, "u1");
	EXPECT_EQ(p["response_json"]["body"], "é ok");
	EXPECT_EQ(p["response_json"]["bodyBytes"], 5);
	EXPECT_EQ(p["response_json"]["bodyTruncated"], false);
	// Once the body is marked truncated, the recorded 9000000 is replaced by the body's own length
	// of 4 units.
	entry.response.bodyTruncated = true;
	entry.response.bodyBytes = 9000000;
	EXPECT_EQ(historyToCloud(entry, "u1")["response_json"]["bodyBytes"], 4);
}

// The whole-exchange time came after the head time: rows written before it read the head time
// as their total; newer rows keep both, through the stored column and memory JSON alike.
TEST(StoredRows, TotalTimeIsAdditiveToTheHeadTime) {
	// Rows without totalMs read latencyMs as their total, so 12 gives 12 and 12, and with neither
	// field both are 0. The stored-column path and memory JSON must agree, and writing the stored
	// record back includes totalMs in each case.
	struct Case {
		const char *text;
		std::int64_t latency;
		std::int64_t total;
	} cases[] = {
	    {R"({"status":200,"latencyMs":12})", 12, 12},
	    {R"({"status":200,"latencyMs":12,"totalMs":2010})", 12, 2010},
	    {R"({"status":200})", 0, 0},
	};
	for (const auto &c : cases) {
		json row = {{"id", "h"}, {"method", "GET"}, {"url", "u"}, {"request_json", "{}"}, {"response_json", c.text},
		            {"created_at", "t"}};
		ResponseRecord stored = historyFromRow(row).response;
		ResponseRecord memory = json::parse(c.text).get<ResponseRecord>();
		for (const ResponseRecord *r : {&stored, &memory}) {
			EXPECT_EQ(r->latencyMs, c.latency) << c.text;
			EXPECT_EQ(r->totalMs, c.total) << c.text;
		}
		EXPECT_EQ(json(stored)["totalMs"], c.total);
	}
}

// Stored JSON columns are read through simdjson, memory JSON through nlohmann: both must give
// the same record for the same text.
TEST(StoredRows, BothJsonReadersAgree) {
	// The texts mix wrong types, malformed header pairs, a duplicated key, a null body and a
	// number too large for 64 bits. The test only requires both readers to produce identical
	// records.
	const char *responses[] = {
	    R"({"status":201,"statusText":"Created","headers":[["a","1"],["b"],[1,2],["c","3"]],"body":"x\"y\n\u00e9","bodyEncoding":"base64","bodyBytes":7,"bodyTruncated":true,"bodySpillPath":"/tmp/s.bin","latencyMs":12.6,"timestamp":"2024-01-01T00:00:00.000Z","contentType":"text/plain","finalUrl":"http://127.0.0.1/"})",
	    R"({"status":"200","bodyBytes":1e3,"bodyTruncated":"true","timestamp":"1700000000","latencyMs":-3})",
	    R"({"status":200,"status":404,"timestamp":1700000000.25,"body":null,"headers":{}})", // repeated key: the last wins
	    R"({"bodyBytes":123456789012345678901234567890,"timestamp":"x"})",                     // beyond 64 bits
	};
	for (const char *text : responses) {
		json row = {{"id", "h"}, {"method", "GET"}, {"url", "u"}, {"request_json", "{}"}, {"response_json", text},
		            {"created_at", "t"}};
		EXPECT_EQ(json(historyFromRow(row).response), json(json::parse(text).get<ResponseRecord>())) << text;
	}
	// Requests get the same treatment: bad list items, a string where a list belongs, and arrays
	// or strings in place of whole sections.
	const char *requests[] = {
	    R"({"id":"r","method":"delete","headers":[{"id":"h","key":"k","value":"v","enabled":false},7,"x",{"key":3}],
	        "body":{"mode":"form-data","formData":[{"id":"f","type":"file","filePath":"/a","fileName":"a"}],"urlencoded":"no"},
	        "auth":{"type":"basic","basicUsername":"u","basicPassword":5},"settings":{"timeoutMs":12.4,"verifyTls":"no"},
	        "scripts":{"preRequest":"a"},"sortOrder":-2.5,"folderId":null})",
	    R"({"headers":{},"queryParams":[{}],"body":[],"auth":"inherit","settings":null,"scripts":[]})",
	};
	for (const char *text : requests) {
		json row = {{"id", "h"}, {"method", "GET"}, {"url", "u"}, {"request_json", text}, {"response_json", "{}"},
		            {"created_at", "t"}};
		EXPECT_EQ(json(historyFromRow(row).request), json(json::parse(text).get<RequestRecord>())) << text;
	}
}
