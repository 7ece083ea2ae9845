/*
 * Runs the tree operations against a real repository opened on a database file in a temporary
 * folder, with an in-memory secret store and sync hooks. Each test builds collections and nested
 * folder chains through the fixture, calls an operation as an Actor, and then reads rows back with
 * the get and list functions to see what changed. An operation's result carries either a value or
 * a refused message. A viewer's call comes back with neither. The last test turns sync push on
 * through the hooks, so a workspace member's changes land in sync_queue.
 */
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"
#include "tree/tree_operations.hpp"
#include "tree/tree_rules.hpp"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::data;
using namespace zephra::tree;

namespace {

// Members are built in declaration order, so the temporary folder exists before the database opens
// in it, and the repository gets pointers to a secret store and hooks that are already
// constructed.
struct TreeFixture : ::testing::Test {
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	SyncHooks hooks;
	Repository repo {Database::open(dir / "orvane.db"), &secrets, &hooks};
	// The owner has no workspace in its third field. The queue test below uses a member with
	// "ws-1" there.
	Actor owner {Role::Owner, std::string("user-1"), std::nullopt};

	// Each call adds one more collection. The tests keep only its id.
	std::string collection() {
		return createCollection(repo, owner, 0).value->id;
	}
	// A chain of `depth` nested folders; returns their ids, outermost first.
	std::vector<std::string> chain(const std::string &collection_id, int depth) {
		// Each new folder takes the previous one as its parent, so ids[i] sits at depth i + 1. The
		// first parent is empty, so the outermost folder is top-level.
		std::vector<std::string> ids;
		OptString parent;
		for (int i = 0; i < depth; i++) {
			auto f = createFolder(repo, owner, collection_id, parent);
			ids.push_back(f.value->id);
			parent = f.value->id;
		}
		return ids;
	}
};

} // namespace

// Five nested folders reach the limit, and a sixth under ids[4] is refused with a message rather
// than created.
TEST_F(TreeFixture, FolderCreationStopsAtFiveLevels) {
	auto c = collection();
	auto ids = chain(c, 5);
	EXPECT_EQ(folderDepth(listFolders(repo, c), ids[4]), 5);
	auto refused = createFolder(repo, owner, c, ids[4]);
	EXPECT_FALSE(refused.value);
	EXPECT_EQ(refused.refused, "Folders can nest at most 5 levels");
	// The refusal is per chain: a new top-level folder in the same collection is still created.
	auto second_top = createFolder(repo, owner, c, std::nullopt);
	EXPECT_EQ(second_top.value->sortOrder, 1); // one top-level sibling before it
	EXPECT_EQ(second_top.value->name, "New folder");
}

TEST_F(TreeFixture, MovesCheckDepthAndCarryTheSubtreeToAnotherCollection) {
	auto a = collection();
	auto b = collection();
	// deep[3] is at depth 4 and moving[0] has height 2 (it holds moving[1]). Under deep[3] its
	// deepest folder would land at 6, so it is refused. Under deep[2] that folder lands at 5,
	// which is allowed.
	auto deep = chain(b, 4); // depths 1..4 in b
	auto moving = chain(a, 2);
	auto inner_request = createRequest(repo, owner, a, moving[1]).value->id;

	auto refused = reparent(repo, owner, NodeKind::Folder, moving[0], b, deep[3]);
	EXPECT_EQ(refused.refused, "That nest would exceed 5 levels");
	// A refused move leaves the folder in its old collection.
	EXPECT_EQ(getFolderById(repo, moving[0])->collectionId, a);

	auto moved = reparent(repo, owner, NodeKind::Folder, moving[0], b, deep[2]);
	ASSERT_TRUE(moved.value) << moved.refused;
	// The moved result lists the whole subtree, both folders and the request inside moving[1], and
	// every row of it now names collection b.
	EXPECT_EQ(moved.value->folders.size(), 2u);
	EXPECT_EQ(moved.value->requests.size(), 1u);
	EXPECT_EQ(getFolderById(repo, moving[1])->collectionId, b);
	EXPECT_EQ(getRequestById(repo, inner_request)->collectionId, b);
	EXPECT_EQ(getFolderById(repo, moving[0])->parentFolderId, deep[2]);

	// deep[0] is an ancestor of deep[2], and moving a folder under itself is refused with the same
	// depth message.
	EXPECT_EQ(reparent(repo, owner, NodeKind::Folder, deep[0], b, deep[2]).refused, "That nest would exceed 5 levels");
	EXPECT_EQ(reparent(repo, owner, NodeKind::Folder, deep[0], b, deep[0]).refused, "That nest would exceed 5 levels");
}

TEST_F(TreeFixture, FavouritesSortFirstAndDuplicatesFollowTheirSource) {
	std::vector<std::string> ids {collection(), collection(), collection()};
	auto first = toggleFavoriteCollection(repo, owner, ids[0]);
	// The first favourite gets -1 and the next gets -2, so each new favourite sorts above the
	// earlier ones.
	EXPECT_EQ(first.value->sortOrder, -1);
	auto second = toggleFavoriteCollection(repo, owner, ids[1]);
	EXPECT_EQ(second.value->sortOrder, -2);
	auto unfavourite = toggleFavoriteCollection(repo, owner, ids[0]);
	EXPECT_FALSE(unfavourite.value->favorite);
	EXPECT_EQ(unfavourite.value->sortOrder, -1); // keeps its number

	auto r = createRequest(repo, owner, ids[2], std::nullopt).value.value();
	r.sortOrder = 4;
	r.name = "List users";
	// The edited sort order and name are written back, so the duplicate is made from 4 and "List
	// users" and gets 5 and " copy".
	upsertRequest(repo, r);
	auto copy = duplicateRequest(repo, owner, r.id).value.value();
	EXPECT_EQ(copy.sortOrder, 5);
	EXPECT_EQ(copy.name, "List users copy");
	EXPECT_NE(copy.id, r.id);
}

// Renaming trims the name, moves updatedAt later and records the actor's user id. A name of only
// spaces gives no value and leaves the stored name unchanged.
TEST_F(TreeFixture, RenamesTrimAndBumpAndIgnoreBlankNames) {
	auto c = collection();
	auto before = getCollectionById(repo, c)->updatedAt;
	auto renamed = renameCollection(repo, owner, c, "  Billing  ");
	EXPECT_EQ(renamed.value->name, "Billing");
	EXPECT_TRUE(isRemoteNewer(before, renamed.value->updatedAt));
	EXPECT_EQ(renamed.value->updatedBy, "user-1");
	EXPECT_FALSE(renameCollection(repo, owner, c, "   ").value);
	EXPECT_EQ(getCollectionById(repo, c)->name, "Billing");
}

// A viewer gets no value from any change. Deleting returns an empty refusal too, so nothing is
// shown, and the collection keeps no deletedAt.
TEST_F(TreeFixture, ViewersChangeNothing) {
	auto c = collection();
	auto r = createRequest(repo, owner, c, std::nullopt).value->id;
	Actor viewer {Role::Viewer, std::string("user-2"), std::nullopt};
	EXPECT_FALSE(createCollection(repo, viewer, 0).value);
	EXPECT_FALSE(createFolder(repo, viewer, c, std::nullopt).value);
	EXPECT_FALSE(renameRequest(repo, viewer, r, "x").value);
	EXPECT_FALSE(reparent(repo, viewer, NodeKind::Request, r, c, std::nullopt).value);
	auto deleted = deleteCollection(repo, viewer, c);
	EXPECT_FALSE(deleted.value);
	EXPECT_TRUE(deleted.refused.empty());
	EXPECT_FALSE(getCollectionById(repo, c)->deletedAt);
	EXPECT_EQ(listCollections(repo).size(), 1u);
}

// Deleting a collection tombstones the collection, both folders and both requests, top-level and
// nested, with one shared deletedAt. The list functions then hide them.
TEST_F(TreeFixture, DeletingACollectionTombstonesItsSubtreeAndUndoBringsItBack) {
	auto c = collection();
	auto folders = chain(c, 2);
	auto r1 = createRequest(repo, owner, c, std::nullopt).value->id;
	auto r2 = createRequest(repo, owner, c, folders[1]).value->id;

	auto deleted = deleteCollection(repo, owner, c);
	ASSERT_TRUE(deleted.value);
	EXPECT_EQ(deleted.value->folders.size(), 2u);
	EXPECT_EQ(deleted.value->requests.size(), 2u);
	auto stamp = deleted.value->collections[0].deletedAt;
	ASSERT_TRUE(stamp);
	EXPECT_EQ(getRequestById(repo, r2)->deletedAt, stamp); // one time stamp for all
	EXPECT_TRUE(listCollections(repo).empty());
	EXPECT_TRUE(listRequests(repo, c).empty());

	// restoreRows takes ids per kind (collections, folders, requests) and clears their tombstones,
	// so every list shows the rows again.
	auto restored = restoreRows(repo, owner, {c}, folders, {r1, r2});
	ASSERT_TRUE(restored.value);
	EXPECT_EQ(listCollections(repo).size(), 1u);
	EXPECT_EQ(listFolders(repo, c).size(), 2u);
	EXPECT_EQ(listRequests(repo, c).size(), 2u);
}

TEST_F(TreeFixture, DeletingAFolderHidesItOnlyUntilUndo) {
	auto c = collection();
	auto f = chain(c, 1)[0];
	auto r = createRequest(repo, owner, c, f).value->id;
	// Deleting a folder tombstones only that folder's row.
	ASSERT_TRUE(deleteFolder(repo, owner, f).value);
	EXPECT_TRUE(listFolders(repo, c).empty());
	EXPECT_FALSE(getRequestById(repo, r)->deletedAt); // its contents keep their rows
	// Restoring needs only the folder id, because the request inside was never tombstoned.
	ASSERT_TRUE(restoreRows(repo, owner, {}, {f}, {}).value);
	EXPECT_EQ(listFolders(repo, c).size(), 1u);
}

TEST_F(TreeFixture, WorkspaceRowsAreQueuedForTheBackend) {
	// Push is switched on, and the sync user id matches the member's user id.
	hooks.setSyncPushEnabled([] { return true; });
	hooks.setUserSyncUserId([] { return OptString("user-1"); });
	Actor member {Role::Member, std::string("user-1"), std::string("ws-1")};
	auto c = createCollection(repo, member, 0).value->id;
	auto r = createRequest(repo, member, c, std::nullopt).value->id;
	ASSERT_TRUE(deleteRequest(repo, member, r).value);
	// The queue may also hold the creates, so the loop looks for the one delete row for request r.
	auto queued = repo.db.select("SELECT row_id, operation FROM sync_queue ORDER BY created_at");
	ASSERT_FALSE(queued.empty());
	bool delete_queued = false;
	for (const auto &row : queued) {
		if (row["row_id"] == r && row["operation"] == "delete") {
			delete_queued = true;
		}
	}
	EXPECT_TRUE(delete_queued);
}
