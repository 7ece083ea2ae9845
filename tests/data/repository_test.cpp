/*
 * Exercises the repository against a real database file in a temporary directory, with an
 * in-memory secret store and sync hooks the test installs. Writes go through the upsert and save
 * functions. When the hooks report a signed-in user and the row belongs to a workspace, a write
 * also adds a row to sync_queue and calls the queue listener. Results are read back through the
 * repository's getters, loadSnapshot and plain SQL on repo.db. Each test gets a fresh fixture, so
 * nothing carries over between tests.
 */
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::data;
using nlohmann::json;

namespace {

// A repository over a real file, with the in-memory secret store and hooks the test controls.
struct RepoFixture : ::testing::Test {
	// Members are constructed in declaration order, so dir, secrets and hooks exist before repo
	// uses dir and takes their addresses. Moving repo above them would hand it objects that are
	// not yet constructed.
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	// No hooks are installed at first, and the tests treat that state as pushing disabled.
	SyncHooks hooks;
	Repository repo {Database::open(dir / "orvane.db"), &secrets, &hooks};
	int listener_calls = 0;
	OptString user;

	// The three hooks capture this and read user on each call, so a later change to user changes
	// what the repository sees without reinstalling them.
	void signIn(const std::string &id) {
		user = id;
		hooks.setSyncPushEnabled([this] { return user.has_value(); });
		hooks.setUserSyncUserId([this] { return user; });
		hooks.setSyncQueueListener([this] { ++listener_calls; });
	}

	// Ordering by created_at and then id gives a stable order when two queue rows share a time.
	std::vector<json> queue() {
		return repo.db.select("SELECT * FROM sync_queue ORDER BY created_at, id");
	}
};

// Fixed timestamps let tests compare updatedAt and queue times exactly. Tests that need a
// tombstone set deletedAt on the returned record.
Collection collection(const std::string &id, OptString workspace = std::nullopt) {
	Collection c;
	c.id = id;
	c.workspaceId = std::move(workspace);
	c.name = "Collection " + id;
	c.createdAt = c.updatedAt = "2024-01-01T00:00:00.000Z";
	return c;
}

Folder folder(const std::string &id, const std::string &collection_id, OptString workspace = std::nullopt) {
	Folder f;
	f.id = id;
	f.collectionId = collection_id;
	f.workspaceId = std::move(workspace);
	f.name = "Folder " + id;
	f.createdAt = f.updatedAt = "2024-01-01T00:00:00.000Z";
	return f;
}

RequestRecord request(const std::string &id, const std::string &collection_id, OptString workspace = std::nullopt) {
	RequestRecord r = newRequest();
	r.id = id;
	r.collectionId = collection_id;
	r.workspaceId = std::move(workspace);
	r.name = "Request " + id;
	r.createdAt = r.updatedAt = "2024-01-01T00:00:00.000Z";
	return r;
}

// createdAt grows by one millisecond per n, so a higher n is newer. The embedded request is always
// r in collection c.
HistoryEntry historyEntry(int n) {
	HistoryEntry h;
	h.id = "h" + std::to_string(n);
	h.method = "GET";
	h.url = "http://127.0.0.1/" + std::to_string(n);
	h.request = request("r", "c");
	h.response = emptyResponse();
	h.response.status = 200;
	h.createdAt = formatIso(1700000000000 + n);
	return h;
}

} // namespace

// Tombstones are rows with deletedAt set. loadSnapshot leaves them out, but getRequestById still
// returns them with their deletedAt, and an unknown id gives nothing. The live request keeps the
// single default header row from newRequest.
TEST_F(RepoFixture, SnapshotLeavesOutTombstonesWhichLookupsStillReturn) {
	upsertCollection(repo, collection("c1"));
	upsertFolder(repo, folder("f1", "c1"));
	upsertRequest(repo, request("live", "c1"));
	RequestRecord gone = request("gone", "c1");
	gone.deletedAt = nowIso();
	upsertRequest(repo, gone);
	Workspace w {"w1", "Personal", true, std::nullopt, nowIso()};
	upsertWorkspace(repo, w);

	Snapshot s = loadSnapshot(repo);
	ASSERT_EQ(s.requests.size(), 1u);
	EXPECT_EQ(s.requests[0].id, "live");
	EXPECT_EQ(s.requests[0].headers.size(), 1u);
	EXPECT_EQ(s.collections.size(), 1u);
	EXPECT_EQ(s.folders.size(), 1u);
	ASSERT_EQ(s.workspaces.size(), 1u);
	EXPECT_TRUE(s.workspaces[0].isPersonal);
	EXPECT_TRUE(s.globals.empty());

	auto tombstone = getRequestById(repo, "gone");
	ASSERT_TRUE(tombstone);
	EXPECT_EQ(tombstone->deletedAt, gone.deletedAt);
	EXPECT_FALSE(getRequestById(repo, "never"));
	// getLocalUpdatedAt returns the stored updatedAt text, or nothing for an unknown id.
	EXPECT_EQ(getLocalUpdatedAt(repo, TreeTable::Requests, "live"), "2024-01-01T00:00:00.000Z");
	EXPECT_FALSE(getLocalUpdatedAt(repo, TreeTable::Folders, "never"));

	// Removing the workspace record drops it from the next snapshot.
	removeWorkspaceRecord(repo, "w1");
	EXPECT_TRUE(loadSnapshot(repo).workspaces.empty());
}

// r-stray has no workspace of its own but sits in a shared collection, and it appears in neither
// view. The local view therefore also looks at the request's collection, while the w1 view keeps
// only rows that carry w1 themselves.
TEST_F(RepoFixture, SnapshotFiltersByWorkspace) {
	upsertCollection(repo, collection("local"));
	upsertCollection(repo, collection("shared", "w1"));
	upsertRequest(repo, request("r-local", "local"));
	upsertRequest(repo, request("r-shared", "shared", "w1"));
	upsertRequest(repo, request("r-stray", "shared")); // no workspace, but its collection has one
	upsertFolder(repo, folder("f-shared", "shared", "w1"));

	Snapshot local = filterLocalOnlySnapshot(loadSnapshot(repo));
	ASSERT_EQ(local.collections.size(), 1u);
	EXPECT_EQ(local.collections[0].id, "local");
	ASSERT_EQ(local.requests.size(), 1u);
	EXPECT_EQ(local.requests[0].id, "r-local");
	EXPECT_TRUE(local.folders.empty());

	Snapshot shared = filterSnapshotForWorkspace(loadSnapshot(repo), "w1");
	ASSERT_EQ(shared.requests.size(), 1u);
	EXPECT_EQ(shared.requests[0].id, "r-shared");
	EXPECT_EQ(shared.folders.size(), 1u);
}

// The loop inserts HISTORY_LIMIT rows plus one. The oldest, h0, is evicted so 500 remain, and the
// snapshot lists them newest first by the createdAt set in historyEntry.
TEST_F(RepoFixture, HistoryKeepsTheNewest500) {
	for (int n = 0; n <= HISTORY_LIMIT; ++n) { // 501 inserts
		insertHistory(repo, historyEntry(n));
	}
	EXPECT_EQ(repo.db.selectValue("SELECT count(*) FROM history"), 500);
	EXPECT_TRUE(repo.db.selectValue("SELECT 1 FROM history WHERE id = 'h0'").is_null());
	Snapshot s = loadSnapshot(repo);
	ASSERT_EQ(s.history.size(), 500u);
	EXPECT_EQ(s.history.front().id, "h500"); // newest first
	EXPECT_EQ(s.history.back().id, "h1");
	EXPECT_EQ(s.history.front().response.status, 200);
	EXPECT_EQ(s.history.front().request.id, "r");
}

// The cutoff is exactly thirty days before now: 1750000000000 minus 2592000000 ms gives
// 1747408000000. A tombstone at the cutoff or later is kept, one a millisecond earlier is purged,
// and the live row stays. The same rule holds for collections, folders and requests.
TEST_F(RepoFixture, TombstonePurgeIsStrictAtTheThirtyDayCutOff) {
	const std::int64_t now = 1750000000000;
	const std::int64_t cutoff = now - 30LL * 24 * 3600 * 1000;
	struct Case {
		std::string id;
		OptString deleted_at;
		bool kept;
	};
	const Case cases[] = {
	    {"live", std::nullopt, true},
	    {"at-cutoff", formatIso(cutoff), true},
	    {"just-before", formatIso(cutoff - 1), false},
	    {"recent", formatIso(cutoff + 1), true},
	    {"ancient", "2001-01-01T00:00:00.000Z", false},
	};
	for (const auto &c : cases) {
		Collection col = collection("c-" + c.id);
		col.deletedAt = c.deleted_at;
		upsertCollection(repo, col);
		Folder f = folder("f-" + c.id, "c");
		f.deletedAt = c.deleted_at;
		upsertFolder(repo, f);
		RequestRecord r = request("r-" + c.id, "c");
		r.deletedAt = c.deleted_at;
		upsertRequest(repo, r);
	}
	purgeExpiredTombstones(repo, now);
	for (const auto &c : cases) {
		EXPECT_EQ(getCollectionById(repo, "c-" + c.id).has_value(), c.kept) << c.id;
		EXPECT_EQ(getFolderById(repo, "f-" + c.id).has_value(), c.kept) << c.id;
		EXPECT_EQ(getRequestById(repo, "r-" + c.id).has_value(), c.kept) << c.id;
	}
}

// Descriptions live in the meta table under folder_description: plus the folder id, not in a
// folders column, and each read path merges them back in.
TEST_F(RepoFixture, FolderDescriptionsAreKeptBesideTheFoldersTable) {
	upsertCollection(repo, collection("c1"));
	Folder described = folder("f1", "c1");
	described.description = "Orders and their lines.\nSee **docs**.";
	upsertFolder(repo, described);
	upsertFolder(repo, folder("f2", "c1"));

	// Every way of reading a folder comes with its description; the snapshot writes it only
	// for folders that have one.
	EXPECT_EQ(getFolderById(repo, "f1")->description, described.description);
	EXPECT_EQ(getFolderById(repo, "f2")->description, "");
	EXPECT_EQ(listFolders(repo, "c1").size(), 2u);
	for (const auto &f : listFolders(repo, "c1")) {
		EXPECT_EQ(f.description, f.id == "f1" ? described.description : "") << f.id;
	}
	json snapshot = snapshotToJson(loadSnapshot(repo));
	for (const auto &f : snapshot["folders"]) {
		EXPECT_EQ(f.contains("description"), f["id"] == "f1") << f.dump();
	}

	// The folders table keeps its columns: a build that knows nothing of descriptions rewrites
	// the row its own way and the description is still there afterwards.
	repo.db.exec("INSERT OR REPLACE INTO folders (id, collection_id, name, sort_order, created_at, updated_at) "
	             "VALUES ('f1', 'c1', 'Renamed elsewhere', 0, '2024-01-02T00:00:00.000Z', '2024-01-02T00:00:00.000Z')");
	// The raw INSERT OR REPLACE only rewrites the folders row. The meta entry survives, so the new
	// name reads back with the old description.
	auto rewritten = getFolderById(repo, "f1");
	EXPECT_EQ(rewritten->name, "Renamed elsewhere");
	EXPECT_EQ(rewritten->description, described.description);

	// Clearing it removes the stored text; a purged folder takes its description with it.
	described.description.clear();
	// Saving an empty description deletes the meta key instead of storing an empty string.
	upsertFolder(repo, described);
	EXPECT_EQ(getFolderById(repo, "f1")->description, "");
	EXPECT_TRUE(repo.db.selectValue("SELECT value FROM meta WHERE key = 'folder_description:f1'").is_null());
	Folder gone = folder("f3", "c1");
	gone.description = "soon gone";
	gone.deletedAt = "2001-01-01T00:00:00.000Z";
	upsertFolder(repo, gone);
	EXPECT_EQ(getFolderById(repo, "f3")->description, "soon gone");
	// Without a time argument the purge uses the current time, and the 2001 tombstone is far past
	// the cutoff. Purging the folder removes its meta entry too, so no description keys remain.
	purgeExpiredTombstones(repo);
	EXPECT_FALSE(getFolderById(repo, "f3"));
	EXPECT_EQ(repo.db.selectValue("SELECT count(*) FROM meta WHERE key LIKE 'folder_description:%'"), 0);
}

// Three separate conditions each stop queueing: no hooks installed, a row without a workspace, and
// the final false argument, which marks the write of a remote row. The listener is called for none
// of them.
TEST_F(RepoFixture, NothingIsQueuedWhileSignedOutOrWithoutAWorkspace) {
	upsertCollection(repo, collection("c1", "w1")); // hooks not installed: pushing disabled
	EXPECT_TRUE(queue().empty());
	signIn("u1");
	upsertCollection(repo, collection("c2")); // no workspace
	EXPECT_TRUE(queue().empty());
	upsertCollection(repo, collection("c3", "w1"), false); // applying a remote row never echoes
	EXPECT_TRUE(queue().empty());
	EXPECT_EQ(listener_calls, 0);
	EXPECT_TRUE(getCollectionById(repo, "c2")); // the rows themselves are written
}

// The queue holds one row per row id, so the second save replaces the first. Both created_at and
// updated_at become the second save's updatedAt. The payload leaves out owner_id and updated_at.
// The listener runs on each save, so twice.
TEST_F(RepoFixture, TwoSavesLeaveOneQueueRowWithTheSecondPayload) {
	signIn("u1");
	RequestRecord r = request("r1", "c1", "w1");
	upsertRequest(repo, r);
	r.name = "Renamed";
	r.updatedAt = "2024-01-02T00:00:00.000Z";
	upsertRequest(repo, r);
	auto rows = queue();
	ASSERT_EQ(rows.size(), 1u);
	EXPECT_EQ(rows[0]["id"], "r1");
	EXPECT_EQ(rows[0]["table_name"], "requests");
	EXPECT_EQ(rows[0]["operation"], "upsert");
	EXPECT_EQ(rows[0]["updated_at"], "2024-01-02T00:00:00.000Z");
	EXPECT_EQ(rows[0]["created_at"], "2024-01-02T00:00:00.000Z");
	EXPECT_TRUE(rows[0]["last_error"].is_null());
	json payload = json::parse(rows[0]["payload"].get<std::string>());
	EXPECT_EQ(payload["name"], "Renamed");
	EXPECT_FALSE(payload.contains("owner_id"));
	EXPECT_FALSE(payload.contains("updated_at"));
	EXPECT_TRUE(payload["headers"].is_array()); // nested JSON, not text
	EXPECT_EQ(listener_calls, 2);
	EXPECT_TRUE(hasQueuedSyncForRow(repo, "r1"));
	EXPECT_FALSE(hasQueuedSyncForRow(repo, "r2"));
}

// A folder with deletedAt is queued as a delete, and the payload still carries every column in a
// fixed order, ending with deleted_at.
TEST_F(RepoFixture, DeletingQueuesADeleteCarryingEveryColumn) {
	signIn("u1");
	Folder f = folder("f1", "c1", "w1");
	f.deletedAt = "2024-03-01T00:00:00.000Z";
	upsertFolder(repo, f);
	auto rows = queue();
	ASSERT_EQ(rows.size(), 1u);
	EXPECT_EQ(rows[0]["operation"], "delete");
	nlohmann::ordered_json payload = nlohmann::ordered_json::parse(rows[0]["payload"].get<std::string>());
	std::vector<std::string> keys;
	for (auto it = payload.begin(); it != payload.end(); ++it) {
		keys.push_back(it.key());
	}
	EXPECT_EQ(keys, (std::vector<std::string> {"id", "workspace_id", "collection_id", "parent_folder_id", "name", "sort_order",
	                                           "created_by", "updated_by", "created_at", "deleted_at"}));
	EXPECT_EQ(payload["deleted_at"], "2024-03-01T00:00:00.000Z");
}

// A validation failure does not stop the enqueue. The payload is stored unchanged, with
// collection_id empty, and the message goes into last_error, where listSyncQueue exposes it.
TEST_F(RepoFixture, AnInvalidPayloadIsQueuedAsGivenWithItsMessage) {
	signIn("u1");
	upsertFolder(repo, folder("f1", "", "w1"));
	auto rows = queue();
	ASSERT_EQ(rows.size(), 1u);
	EXPECT_EQ(rows[0]["last_error"], "folders sync is missing collection_id");
	EXPECT_EQ(json::parse(rows[0]["payload"].get<std::string>())["collection_id"], "");
	EXPECT_EQ(listSyncQueue(repo).at(0).lastError, "folders sync is missing collection_id");
}

// user_globals and user_history rows need a user id as well as pushing enabled. With only the push
// hook set, neither write queues anything and no globals meta time is recorded.
TEST_F(RepoFixture, UserTablesNeedAUserAndGlobalsUseTheirOwnQueueId) {
	hooks.setSyncPushEnabled([] { return true; });
	saveGlobals(repo, {{"g1", "host", "127.0.0.1", true, false}});
	insertHistory(repo, historyEntry(1));
	EXPECT_TRUE(queue().empty()); // pushing on, but no user id known
	EXPECT_FALSE(getMeta(repo, "user_globals_updated:u1"));

	signIn("u1");
	saveGlobals(repo, {{"g1", "token", "s3cret", true, true}});
	insertHistory(repo, historyEntry(2));
	auto rows = listSyncQueue(repo);
	ASSERT_EQ(rows.size(), 2u);
	// The two rows are picked out by table name, so the test does not depend on their order in the
	// list.
	const SyncQueueRow &globals = rows[0].tableName == "user_globals" ? rows[0] : rows[1];
	const SyncQueueRow &history = rows[0].tableName == "user_history" ? rows[0] : rows[1];
	// Globals use one queue row per user: its id is user_globals: plus the user id, and its row id
	// is the user id. The meta key user_globals_updated:u1 records the same time as that queue
	// row.
	EXPECT_EQ(globals.id, "user_globals:u1");
	EXPECT_EQ(globals.rowId, "u1");
	json payload = json::parse(*globals.payload);
	EXPECT_EQ(payload["user_id"], "u1");
	EXPECT_EQ(payload["variables"][0]["value"], ""); // the secret never travels
	EXPECT_EQ(getMeta(repo, "user_globals_updated:u1"), globals.updatedAt);
	EXPECT_EQ(history.rowId, "h2");
	EXPECT_EQ(history.createdAt, historyEntry(2).createdAt);
	EXPECT_EQ(json::parse(*history.payload)["user_id"], "u1");

	// After deleting the history row and setting an error on the globals row, only the globals row
	// remains, now carrying offline as its error.
	deleteSyncQueueRow(repo, history.id);
	setSyncQueueError(repo, globals.id, std::string("offline"));
	rows = listSyncQueue(repo);
	ASSERT_EQ(rows.size(), 1u);
	EXPECT_EQ(rows[0].lastError, "offline");
}

// A multi-row write that fails midway leaves nothing behind.
TEST_F(RepoFixture, AFailedWriteLeavesNothingHalfApplied) {
	// The temporary trigger makes only the enqueue for c-bad fail. The collection row is gone
	// afterwards and the listener never ran, so the row write and its enqueue commit together or
	// not at all.
	signIn("u1");
	repo.db.exec("CREATE TEMP TRIGGER refuse_queue BEFORE INSERT ON sync_queue "
	             "WHEN NEW.row_id = 'c-bad' BEGIN SELECT RAISE(ABORT, 'queue refused'); END");
	EXPECT_THROW(upsertCollection(repo, collection("c-bad", "w1")), DataError);
	EXPECT_FALSE(getCollectionById(repo, "c-bad")); // the row went with the failed enqueue
	EXPECT_EQ(listener_calls, 0);

	// Moving a workspace: the third row fails, so none moves and the workspace stays.
	upsertWorkspace(repo, Workspace {"old", "Old", false, std::nullopt, nowIso()});
	upsertCollection(repo, collection("c1", "old"), false);
	upsertRequest(repo, request("r1", "c1", "old"), false);
	upsertRequest(repo, request("c-bad", "c1", "old"), false);
	// Reassigning touches c1, r1 and then c-bad. The failure on c-bad rolls back the first two
	// moves and the workspace removal, and a transactionDepth of 0 shows no transaction was left
	// open.
	EXPECT_THROW(reassignWorkspaceRows(repo, "old", "new", std::string("u1")), DataError);
	EXPECT_EQ(getCollectionById(repo, "c1")->workspaceId, "old");
	EXPECT_EQ(getRequestById(repo, "r1")->workspaceId, "old");
	EXPECT_EQ(loadSnapshot(repo).workspaces.size(), 1u);
	EXPECT_TRUE(queue().empty());
	EXPECT_EQ(repo.db.transactionDepth(), 0);
}

// Rows are written with the false flag so that the queue starts empty and only reassign and
// backfill add to it.
TEST_F(RepoFixture, ReassignAndBackfillMoveEveryRowAndQueueIt) {
	signIn("u1");
	upsertWorkspace(repo, Workspace {"old", "Old", false, std::nullopt, nowIso()});
	upsertCollection(repo, collection("c1", "old"), false);
	RequestRecord tomb = request("r-tomb", "c1", "old");
	tomb.deletedAt = "2024-02-01T00:00:00.000Z";
	upsertRequest(repo, tomb, false);
	upsertFolder(repo, folder("f1", "c1", "old"), false);
	upsertCollection(repo, collection("local"), false);
	upsertRequest(repo, request("r-local", "local"), false);

	// Reassigning to the same workspace id changes and queues nothing.
	reassignWorkspaceRows(repo, "old", "old", std::string("u1"));
	EXPECT_TRUE(queue().empty()); // same id: nothing

	// Moving sets the workspace, owner and updatedBy but keeps updatedAt. It removes the old
	// workspace record and queues the three moved rows, with the tombstone queued as a delete.
	// Rows that had no workspace are not moved.
	reassignWorkspaceRows(repo, "old", "new", std::string("u1"));
	auto moved = getRequestById(repo, "r-tomb");
	EXPECT_EQ(moved->workspaceId, "new");
	EXPECT_EQ(moved->ownerId, "u1");
	EXPECT_EQ(moved->updatedBy, "u1");
	EXPECT_EQ(moved->updatedAt, "2024-01-01T00:00:00.000Z"); // unchanged
	EXPECT_EQ(getFolderById(repo, "f1")->workspaceId, "new");
	EXPECT_TRUE(loadSnapshot(repo).workspaces.empty());
	EXPECT_EQ(queue().size(), 3u);
	EXPECT_EQ(repo.db.selectValue("SELECT operation FROM sync_queue WHERE row_id = 'r-tomb'"), "delete");
	EXPECT_FALSE(getCollectionById(repo, "local")->workspaceId);

	// Backfill gives rows without a workspace the given workspace and makes the user their owner,
	// leaving rows that already have a workspace alone. Its two rows bring the queue to five.
	backfillOwnership(repo, "personal", std::string("u1"));
	EXPECT_EQ(getCollectionById(repo, "local")->workspaceId, "personal");
	EXPECT_EQ(getRequestById(repo, "r-local")->ownerId, "u1");
	EXPECT_EQ(getRequestById(repo, "r-tomb")->workspaceId, "new"); // had a workspace already
	EXPECT_EQ(queue().size(), 5u);

	// setRowUpdatedAt writes the stored time directly. localSyncPayload builds the queue payload
	// from the stored row, which here carries the backfilled workspace.
	setRowUpdatedAt(repo, TreeTable::Requests, "r-local", "2030-01-01T00:00:00.000Z");
	EXPECT_EQ(getLocalUpdatedAt(repo, TreeTable::Requests, "r-local"), "2030-01-01T00:00:00.000Z");
	auto payload = localSyncPayload(repo, TreeTable::Requests, "r-local");
	ASSERT_TRUE(payload);
	EXPECT_EQ((*payload)["workspace_id"], "personal");
}

// A request follows its collection. With no collection id nothing changes. A collection in a
// workspace wins over the current workspace passed in. A local-only collection is moved into the
// current workspace, given the user as owner and updater, and queued. With neither a workspace nor
// a user, the request and its collection stay as they were.
TEST_F(RepoFixture, PrepareForCloudSaveJoinsTheCollectionsWorkspace) {
	signIn("u1");
	// No collection id: unchanged.
	RequestRecord scratch = request("r0", "");
	EXPECT_FALSE(prepareRequestForCloudSave(repo, scratch, std::string("w1"), std::string("u1")).workspaceId);

	// Collection in a workspace: the request joins it, whatever the current workspace is.
	upsertCollection(repo, collection("shared", "w-team"), false);
	RequestRecord r = prepareRequestForCloudSave(repo, request("r1", "shared"), std::string("w1"), std::string("u1"));
	EXPECT_EQ(r.workspaceId, "w-team");
	EXPECT_EQ(r.ownerId, "u1");

	// Local-only collection and a current workspace: the collection is adopted and queued.
	upsertCollection(repo, collection("local"), false);
	r = prepareRequestForCloudSave(repo, request("r2", "local"), std::string("w1"), std::string("u1"));
	EXPECT_EQ(r.workspaceId, "w1");
	auto adopted = getCollectionById(repo, "local");
	EXPECT_EQ(adopted->workspaceId, "w1");
	EXPECT_EQ(adopted->ownerId, "u1");
	EXPECT_EQ(adopted->updatedBy, "u1");
	EXPECT_TRUE(hasQueuedSyncForRow(repo, "local"));

	// No target at all: unchanged.
	upsertCollection(repo, collection("lonely"), false);
	r = prepareRequestForCloudSave(repo, request("r3", "lonely"), std::nullopt, std::nullopt);
	EXPECT_FALSE(r.workspaceId);
	EXPECT_FALSE(getCollectionById(repo, "lonely")->workspaceId);
}

// Environments saved while signed out are not queued, even though their collection is in w1.
// Activating one clears the flag on every other environment, including one in another collection,
// and nullopt clears it for the given collection.
TEST_F(RepoFixture, EnvironmentsActivateAndQueueForTheSignedInUser) {
	upsertCollection(repo, collection("c1", "w1"), false);
	Environment a {"e1", "c1", "Dev", {{"v1", "token", "", true, true}}, false, "t", "2024-01-01T00:00:00.000Z", {}};
	Environment b {"e2", "other", "Prod", {}, true, "t", "2024-01-01T00:00:00.000Z", {}};
	saveEnvironment(repo, a);
	saveEnvironment(repo, b);
	EXPECT_TRUE(queue().empty());

	setActiveEnvironment(repo, "c1", std::string("e1"));
	EXPECT_TRUE(getEnvironment(repo, "e1")->isActive);
	EXPECT_FALSE(getEnvironment(repo, "e2")->isActive); // one active in the whole database
	setActiveEnvironment(repo, "c1", std::nullopt);
	EXPECT_FALSE(getEnvironment(repo, "e1")->isActive);
	EXPECT_EQ(listEnvironments(repo, "c1").size(), 1u);

	// Once signed in, saving queues a payload that takes workspace_id from the collection and
	// user_id from the signed-in user. Removing the environment deletes its row and replaces that
	// queue row with a delete carrying deleted_at.
	signIn("u1");
	saveEnvironment(repo, a);
	auto rows = listSyncQueue(repo);
	ASSERT_EQ(rows.size(), 1u);
	json payload = json::parse(*rows[0].payload);
	EXPECT_EQ(payload["workspace_id"], "w1");
	EXPECT_EQ(payload["user_id"], "u1");
	EXPECT_TRUE(payload["deleted_at"].is_null());

	removeEnvironment(repo, "e1");
	EXPECT_FALSE(getEnvironment(repo, "e1"));
	rows = listSyncQueue(repo);
	ASSERT_EQ(rows.size(), 1u);
	EXPECT_EQ(rows[0].operation, "delete");
	EXPECT_FALSE(json::parse(*rows[0].payload)["deleted_at"].is_null());
}

// A payload exists only when signed in and the environment is found. An environment belonging to
// another user yields nothing in a local collection, but in a workspace collection it is sent
// under that user's id, u2.
TEST_F(RepoFixture, UserEnvironmentRemotePayloadRules) {
	upsertCollection(repo, collection("local"), false);
	upsertCollection(repo, collection("shared", "w1"), false);
	Environment mine {"mine", "local", "Mine", {}, false, "t", "t", {}};
	Environment foreign_local {"foreign-local", "local", "Theirs", {}, false, "t", "t", std::string("u2")};
	Environment foreign_shared {"foreign-shared", "shared", "Theirs", {}, false, "t", "t", std::string("u2")};
	for (const auto &e : {mine, foreign_local, foreign_shared}) {
		saveEnvironment(repo, e);
	}
	EXPECT_FALSE(userEnvironmentRemotePayload(repo, "mine")); // signed out
	signIn("u1");
	EXPECT_EQ((*userEnvironmentRemotePayload(repo, "mine"))["user_id"], "u1");
	EXPECT_FALSE(userEnvironmentRemotePayload(repo, "foreign-local"));
	EXPECT_EQ((*userEnvironmentRemotePayload(repo, "foreign-shared"))["user_id"], "u2");
	EXPECT_FALSE(userEnvironmentRemotePayload(repo, "missing"));
}

// Secret values go to the secret store under the key scope:owner:variable id, and the returned
// rows carry an empty value. Non-secret values stay in the rows.
TEST_F(RepoFixture, SecretValuesLiveInTheKeychainNotTheDatabase) {
	std::vector<VariableRow> vars = {{"v1", "token", "s3cret", true, true}, {"v2", "host", "127.0.0.1", true, false}};
	std::vector<VariableRow> stored = persistSecretValues(repo, "env", "e1", vars);
	EXPECT_EQ(stored[0].value, "");
	EXPECT_EQ(stored[1].value, "127.0.0.1");
	EXPECT_EQ(secrets.get("env:e1:v1").value, "s3cret");

	// An empty secret value leaves the keychain entry as it was; loading returns it.
	vars[0].value = "";
	// An empty incoming value does not overwrite the stored secret, so loading fills s3cret back
	// in.
	persistSecretValues(repo, "env", "e1", vars);
	EXPECT_EQ(loadSecretValues(repo, "env", "e1", vars)[0].value, "s3cret");

	// A variable that stopped being secret leaves nothing behind.
	vars[0].secret = false;
	// Once the variable is no longer secret, the next persist deletes its store entry.
	vars[0].value = "visible";
	persistSecretValues(repo, "env", "e1", vars);
	EXPECT_FALSE(secrets.get("env:e1:v1").value);

	// No keychain value: loads as empty. Non-secret rows are untouched.
	std::vector<VariableRow> other = {{"v9", "k", "stale", true, true}, {"v2", "host", "h", true, false}};
	auto loaded = loadSecretValues(repo, "col", "c1", other);
	EXPECT_EQ(loaded[0].value, "");
	EXPECT_EQ(loaded[1].value, "h");

	// Each scope and owner has its own key.
	persistSecretValues(repo, "global", "default", {{"v1", "k", "g", true, true}});
	// The scope is part of the key, so global:default:v1 and env:default:v1 are separate entries.
	// Deleting removes only the entries named by the given scope, owner and rows.
	EXPECT_EQ(secrets.get("global:default:v1").value, "g");
	EXPECT_FALSE(secrets.get("env:default:v1").value);
	deleteSecretValues(repo, "global", "default", {{"v1", "k", "", true, true}});
	EXPECT_FALSE(secrets.get("global:default:v1").value);
}
