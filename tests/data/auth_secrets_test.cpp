/*
 * Checks that auth secrets of requests and collections live in the secret store, never in the
 * SQLite file, its write-ahead log, the sync queue or history. A fixture opens a Repository on a
 * temporary file with an in-memory secret store and hooks that report a signed-in user, so each
 * save also queues a cloud payload. Tests save records and read them back with their secrets
 * restored from the store. They then reopen the database and search every file byte for the secret
 * values. Further tests cover a row written with its secret inline, an empty versus an absent
 * secret, and a repository with no secret store.
 */
#include "data/auth_secrets.hpp"
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace zephra;
using namespace zephra::data;
using nlohmann::json;

namespace {

// Every byte of the database and its write-ahead log, as a reader of the files would see them.
std::string databaseBytes(const std::filesystem::path &dir) {
	// Reads each file in the directory without recursing and appends the files in whatever order
	// they come; the order does not matter because the result is only searched.
	std::string all;
	for (const auto &entry : std::filesystem::directory_iterator(dir)) {
		std::ifstream in(entry.path(), std::ios::binary);
		all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	return all;
}

// member points at an OptString field of AuthConfig, so one loop can set and read any secret.
// field is that secret's name as used in the store key.
struct SecretCase {
	const char *type;
	OptString AuthConfig::*member;
	const char *field;
	const char *value;
};

// Six secrets across three auth types, each with a distinct value, so a search in the file bytes
// finds one only where that exact secret was written.
const SecretCase CASES[] = {
    {"awsv4", &AuthConfig::awsSecretKey, "awsSecretKey", "wJalrXUtnFEMI-aws-secret-7f3a"},
    {"awsv4", &AuthConfig::awsSessionToken, "awsSessionToken", "FwoGZXIvYXdzE-session-91c2"},
    {"digest", &AuthConfig::digestPassword, "digestPassword", "digest-pass-5d1e"},
    {"oauth2", &AuthConfig::oauth2ClientSecret, "oauth2ClientSecret", "client-secret-0b7c"},
    {"oauth2", &AuthConfig::oauth2Password, "oauth2Password", "resource-owner-pw-44aa"},
    {"oauth2", &AuthConfig::oauth2AccessToken, "oauth2AccessToken", "imported-token-e8f9"},
};

// Fixed timestamps keep the rows the same on every run.
Collection collection(const std::string &id, OptString workspace) {
	Collection c;
	c.id = id;
	c.workspaceId = std::move(workspace);
	c.name = "Collection " + id;
	c.createdAt = c.updatedAt = "2024-01-01T00:00:00.000Z";
	return c;
}

RequestRecord request(const std::string &id, const std::string &collection_id, OptString workspace) {
	RequestRecord r = newRequest();
	r.id = id;
	r.collectionId = collection_id;
	r.workspaceId = std::move(workspace);
	r.name = "Request " + id;
	r.createdAt = r.updatedAt = "2024-01-01T00:00:00.000Z";
	return r;
}

// repo is optional, so reopen can destroy it, which closes the database, and then build a fresh
// one on the same file.
struct AuthSecretsFixture : ::testing::Test {
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	SyncHooks hooks;
	// secrets and hooks are declared above repo and so outlive it; the repository is given their
	// addresses.
	std::optional<Repository> repo;

	void SetUp() override {
		open();
		// Signed in, so every save also queues its cloud payload: that must stay clean too.
		hooks.setSyncPushEnabled([] { return true; });
		hooks.setUserSyncUserId([] { return OptString("user-1"); });
	}
	void open() {
		repo.emplace(Database::open(dir / "orvane.db"), &secrets, &hooks);
	}
	// Closing checkpoints the log into the file, as a quit does.
	void reopen() {
		// Resetting first closes the old handle before a new one opens the same file.
		repo.reset();
		open();
	}
};

} // namespace

TEST_F(AuthSecretsFixture, SecretsOfEveryAuthTypeStayOutOfTheDatabaseQueueAndHistory) {
	for (const auto &c : CASES) {
		SCOPED_TRACE(c.field);
		// Each id carries the field name, so every case gets its own request, collection and
		// history rows.
		RequestRecord r = request(std::string("r-") + c.field, "c1", "ws1");
		r.auth.type = c.type;
		r.auth.*c.member = c.value;
		Collection col = collection(std::string("c-") + c.field, "ws1");
		col.auth.type = c.type;
		// The collection's secret gets a "-col" suffix, so a mix-up between request and collection
		// shows up.
		col.auth.*c.member = std::string(c.value) + "-col";

		upsertCollection(*repo, col);
		upsertRequest(*repo, r);
		HistoryEntry h;
		h.id = std::string("h-") + c.field;
		h.method = "GET";
		h.url = "http://127.0.0.1/";
		h.request = r;
		h.response = emptyResponse();
		h.createdAt = "2024-01-02T00:00:00.000Z";
		insertHistory(*repo, h);

		// The record the screens read has its secret back, from the keychain.
		auto read = getRequestById(*repo, r.id);
		ASSERT_TRUE(read);
		EXPECT_EQ(read->auth.*c.member, OptString(c.value));
		EXPECT_EQ(getCollectionById(*repo, col.id)->auth.*c.member, OptString(std::string(c.value) + "-col"));
		// The store key is "reqauth:", then the request id, a colon, and the field name.
		EXPECT_EQ(secrets.get(std::string("reqauth:") + r.id + ":" + c.field).value, OptString(c.value));
		// The history entry keeps the rest of the auth but not the secret.
		auto entry = getHistoryEntry(*repo, h.id);
		ASSERT_TRUE(entry);
		EXPECT_EQ(entry->request.auth.type, c.type);
		// History keeps the auth type, but its copy of the secret is empty.
		EXPECT_FALSE(entry->request.auth.*c.member);
	}
	// The snapshot read also restores each request's secret from the store.
	Snapshot snapshot = loadSnapshot(*repo);
	for (const auto &c : CASES) {
		auto it = std::find_if(snapshot.requests.begin(), snapshot.requests.end(),
		                       [&](const RequestRecord &r) { return r.id == std::string("r-") + c.field; });
		ASSERT_NE(it, snapshot.requests.end());
		EXPECT_EQ(it->auth.*c.member, OptString(c.value)) << c.field;
	}
	std::string queued;
	for (const auto &row : repo->db.select("SELECT payload FROM sync_queue")) {
		queued += row.dump();
	}
	// Guards against an empty queue, which would let the queue check below pass without testing
	// anything.
	ASSERT_NE(queued.find("r-oauth2Password"), std::string::npos); // the saves were queued
	// Reopening checkpoints the log into the file, so the file bytes hold every written row.
	reopen();
	std::string bytes = databaseBytes(dir.path());
	// Guards the byte search: the rows' plain text must be findable before an absence means
	// anything.
	ASSERT_NE(bytes.find("Request r-digestPassword"), std::string::npos); // the rows are in these bytes
	for (const auto &c : CASES) {
		EXPECT_EQ(bytes.find(c.value), std::string::npos) << c.field << " found in the database file";
		EXPECT_EQ(queued.find(c.value), std::string::npos) << c.field << " found in the sync queue";
	}
}

TEST_F(AuthSecretsFixture, AnOlderRecordWithItsSecretInTheRowIsReadAndMovedOnSave) {
	RequestRecord r = request("old", "c1", std::nullopt);
	r.auth.type = "digest";
	r.auth.digestUsername = "alice";
	r.auth.digestPassword = "plain-in-row-31f0";
	// Written the way a build before the keychain move wrote it: the password in the JSON column.
	repo->db.exec("INSERT INTO requests (id, collection_id, name, method, url, headers, query_params, body, auth, settings, "
	              "scripts, sort_order, created_at, updated_at) VALUES (?, ?, ?, 'GET', '', '[]', '[]', ?, ?, '{}', '{}', 0, ?, ?)",
	              {r.id, r.collectionId, r.name, json(r.body).dump(), json(r.auth).dump(), r.createdAt, r.updatedAt});

	// A secret found inline in the row is still returned, while the store has nothing yet.
	auto read = getRequestById(*repo, "old");
	ASSERT_TRUE(read);
	EXPECT_EQ(read->auth.digestPassword, OptString("plain-in-row-31f0"));
	EXPECT_FALSE(secrets.get("reqauth:old:digestPassword").value);

	// Saving moves the secret into the store and rewrites the auth column without it, keeping the
	// other fields such as digestUsername.
	upsertRequest(*repo, *read);
	EXPECT_EQ(secrets.get("reqauth:old:digestPassword").value, OptString("plain-in-row-31f0"));
	json stored = json::parse(repo->db.selectValue("SELECT auth FROM requests WHERE id = 'old'").get<std::string>());
	EXPECT_FALSE(stored.contains("digestPassword"));
	EXPECT_EQ(stored["digestUsername"], "alice");
	EXPECT_EQ(getRequestById(*repo, "old")->auth.digestPassword, OptString("plain-in-row-31f0"));
	reopen();
	// After reopening, the old value is found nowhere in the files.
	EXPECT_EQ(databaseBytes(dir.path()).find("plain-in-row-31f0"), std::string::npos);
}

TEST_F(AuthSecretsFixture, AnEmptySecretDeletesTheItemAndAnAbsentOneKeepsIt) {
	RequestRecord r = request("r", "c1", std::nullopt);
	r.auth.type = "awsv4";
	r.auth.awsSecretKey = "first-key";
	upsertRequest(*repo, r);

	// A record that arrives without its secret (pulled from the cloud) keeps the keychain's.
	RequestRecord pulled = r;
	// nullopt means absent and keeps the stored item; the empty string below means cleared and
	// deletes it.
	pulled.auth.awsSecretKey.reset();
	upsertRequest(*repo, pulled, false);
	EXPECT_EQ(getRequestById(*repo, "r")->auth.awsSecretKey, OptString("first-key"));

	// The user cleared the field.
	RequestRecord cleared = r;
	cleared.auth.awsSecretKey = "";
	upsertRequest(*repo, cleared);
	EXPECT_FALSE(secrets.get("reqauth:r:awsSecretKey").value);
	EXPECT_FALSE(getRequestById(*repo, "r")->auth.awsSecretKey);
}

TEST_F(AuthSecretsFixture, WithoutASecretStoreASecretIsRefusedAndNothingWritten) {
	// With no secret store and no hooks, a record with a secret throws DataError and leaves no
	// row, while the same record without the secret saves.
	Repository bare {Database::open(dir / "other.db"), nullptr, nullptr};
	RequestRecord r = request("r", "c1", std::nullopt);
	r.auth.type = "digest";
	r.auth.digestPassword = "never-written-2c9d";
	EXPECT_THROW(upsertRequest(bare, r), DataError);
	EXPECT_FALSE(getRequestById(bare, "r"));
	r.auth.digestPassword.reset();
	upsertRequest(bare, r);
	EXPECT_TRUE(getRequestById(bare, "r"));
}
