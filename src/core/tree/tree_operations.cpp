/*
 * Carries out each edit to the collection tree against the repository. Each operation first checks
 * the actor's role through canEditTree and checks that the rows it names exist and are not
 * tombstoned. It then edits a copy of the row, writes it back with an upsert, and returns the
 * written rows so the caller can replace them in its lists. A failed guard returns an empty
 * Change, which means nothing changed. A refused nesting check returns the message from
 * tree_rules. Edits to several rows (a cross-collection folder move, a collection delete, a
 * restore) run inside inTransaction.
 */
#include "tree/tree_operations.hpp"

#include "base/text.hpp"
#include "data/repository.hpp"
#include "tree/tree_rules.hpp"

#include <algorithm>
#include <set>

namespace zephra::tree {

using namespace data;

namespace {

// Only the role decides; the user and workspace ids play no part in permission here.
bool mayEdit(const Actor &actor) {
	return canEditTree(actor.role);
}

// A row counts as live when it was found and carries no deletedAt tombstone.
template <typename T>
bool live(const std::optional<T> &row) {
	return row && !row->deletedAt;
}

} // namespace

// A new collection always starts as "New Collection" with the default auth. It is stamped with the
// actor's user and workspace, and the caller chooses where it goes in the order.
Change<Collection> createCollection(Repository &repo, const Actor &actor, double sort_order) {
	if (!mayEdit(actor)) {
		return {};
	}
	Collection c;
	c.id = newUuid();
	c.workspaceId = actor.workspaceId;
	c.ownerId = actor.userId;
	c.name = "New Collection";
	c.auth = defaultCollectionAuth();
	c.sortOrder = sort_order;
	c.createdBy = actor.userId;
	c.updatedBy = actor.userId;
	c.createdAt = c.updatedAt = nowIso();
	upsertCollection(repo, c);
	return {c, {}};
}

// The name is trimmed first, so a name made only of whitespace fails like an empty one. For
// example, "  API  " is stored as "API".
Change<Collection> renameCollection(Repository &repo, const Actor &actor, const std::string &id, const std::string &name) {
	auto c = getCollectionById(repo, id);
	std::string clean = base::trimmed(name);
	// An empty Change (no value, no message) covers all three cases: no permission, a missing or
	// deleted row, and a blank name.
	if (!mayEdit(actor) || !live(c) || clean.empty()) {
		return {};
	}
	c->name = clean;
	// The new timestamp comes from the row's old updatedAt, not simply from the clock.
	c->updatedAt = bumpTimestamp(c->updatedAt);
	c->updatedBy = actor.userId;
	upsertCollection(repo, *c);
	return {c, {}};
}

Change<Collection> toggleFavoriteCollection(Repository &repo, const Actor &actor, const std::string &id) {
	auto c = getCollectionById(repo, id);
	if (!mayEdit(actor) || !live(c)) {
		return {};
	}
	// Clearing the favourite flag leaves sortOrder as it was. Only a new favourite is moved to the
	// top.
	c->favorite = !c->favorite;
	if (c->favorite) {
		// Listed first: below every favourite of the same view (local-only or one workspace).
		std::vector<Collection> same_view;
		for (auto &other : listCollections(repo)) {
			// Workspace ids are optional, so two local-only collections (both without a workspace)
			// match here. The collection being toggled is left out so that its old position does
			// not count.
			if (other.workspaceId == c->workspaceId && other.id != c->id) {
				same_view.push_back(std::move(other));
			}
		}
		// Only favourites among same_view affect the result. For example, favourites at 2 and -3
		// give -4, and no favourites gives -1.
		c->sortOrder = favoriteSortOrder(same_view);
	}
	c->updatedAt = bumpTimestamp(c->updatedAt);
	c->updatedBy = actor.userId;
	upsertCollection(repo, *c);
	return {c, {}};
}

Change<Folder> createFolder(Repository &repo, const Actor &actor, const std::string &collection_id, const OptString &parent) {
	if (!mayEdit(actor) || !live(getCollectionById(repo, collection_id))) {
		return {};
	}
	auto folders = listFolders(repo, collection_id);
	// A parent id that is not among this collection's folders returns an empty Change with no
	// message. Only the depth limit produces a refusal text.
	if (parent && !std::any_of(folders.begin(), folders.end(), [&](const Folder &f) { return f.id == *parent; })) {
		return {};
	}
	if (!canCreateFolderUnder(folders, parent)) {
		return {std::nullopt, NEST_CREATE_REFUSED};
	}
	Folder f;
	f.id = newUuid();
	f.workspaceId = actor.workspaceId;
	f.ownerId = actor.userId;
	f.collectionId = collection_id;
	f.parentFolderId = parent;
	f.name = "New folder";
	// The new folder is placed after its siblings under the same parent. For example, three
	// existing siblings give sortOrder 3. A null parent counts the top-level folders.
	f.sortOrder = static_cast<double>(std::count_if(folders.begin(), folders.end(), [&](const Folder &s) { return s.parentFolderId == parent; }));
	f.createdBy = actor.userId;
	f.updatedBy = actor.userId;
	f.createdAt = f.updatedAt = nowIso();
	upsertFolder(repo, f);
	return {f, {}};
}

Change<Folder> renameFolder(Repository &repo, const Actor &actor, const std::string &id, const std::string &name) {
	auto f = getFolderById(repo, id);
	std::string clean = base::trimmed(name);
	if (!mayEdit(actor) || !live(f) || clean.empty()) {
		return {};
	}
	f->name = clean;
	f->updatedAt = bumpTimestamp(f->updatedAt);
	f->updatedBy = actor.userId;
	upsertFolder(repo, *f);
	return {f, {}};
}

Change<RequestRecord> createRequest(Repository &repo, const Actor &actor, const std::string &collection_id, const OptString &folder_id) {
	if (!mayEdit(actor) || !live(getCollectionById(repo, collection_id))) {
		return {};
	}
	// A given folder only has to be live. Its collection is not compared with collection_id here.
	if (folder_id && !live(getFolderById(repo, *folder_id))) {
		return {};
	}
	auto siblings = listRequests(repo, collection_id);
	RequestRecord r = newRequest();
	r.collectionId = collection_id;
	r.folderId = folder_id;
	r.workspaceId = actor.workspaceId;
	r.ownerId = actor.userId;
	// The position is the count of requests in this collection with the same folderId. A null
	// folder_id counts the requests at the collection's top level.
	r.sortOrder = static_cast<double>(std::count_if(siblings.begin(), siblings.end(), [&](const RequestRecord &s) { return s.folderId == folder_id; }));
	upsertRequest(repo, r);
	return {r, {}};
}

Change<RequestRecord> duplicateRequest(Repository &repo, const Actor &actor, const std::string &id) {
	auto source = getRequestById(repo, id);
	if (!mayEdit(actor) || !live(source)) {
		return {};
	}
	// Every field, including folder and collection, is copied. Only the id, the name, the
	// timestamps and the position change.
	RequestRecord copy = *source;
	copy.id = newUuid();
	copy.name = source->name + " copy";
	copy.createdAt = copy.updatedAt = nowIso();
	// Siblings are not shifted: the copy may tie with the next one.
	copy.sortOrder = source->sortOrder + 1;
	upsertRequest(repo, copy);
	return {copy, {}};
}

Change<RequestRecord> renameRequest(Repository &repo, const Actor &actor, const std::string &id, const std::string &name) {
	auto r = getRequestById(repo, id);
	std::string clean = base::trimmed(name);
	if (!mayEdit(actor) || !live(r) || clean.empty()) {
		return {};
	}
	r->name = clean;
	r->updatedAt = bumpTimestamp(r->updatedAt);
	r->updatedBy = actor.userId;
	upsertRequest(repo, *r);
	return {r, {}};
}

// The target collection and the target folder are checked first, so a bad target changes nothing
// for either kind of node.
Change<TreeRows> reparent(Repository &repo, const Actor &actor, NodeKind kind, const std::string &id,
                          const std::string &target_collection_id, const OptString &target_folder_id) {
	if (!mayEdit(actor) || !live(getCollectionById(repo, target_collection_id))) {
		return {};
	}
	if (target_folder_id) {
		auto target = getFolderById(repo, *target_folder_id);
		// The target folder must lie in the target collection. Otherwise the moved node would
		// point to a folder in another collection.
		if (!live(target) || target->collectionId != target_collection_id) {
			return {};
		}
	}
	// One timestamp is shared by every row this move writes.
	std::string now = nowIso();
	TreeRows changed;
	if (kind == NodeKind::Request) {
		auto r = getRequestById(repo, id);
		if (!live(r)) {
			return {};
		}
		r->collectionId = target_collection_id;
		r->folderId = target_folder_id;
		r->updatedAt = now;
		upsertRequest(repo, *r);
		// Moving a request is a single upsert, so it needs no transaction. Requests have no
		// nesting limit to check.
		changed.requests.push_back(*r);
		return {changed, {}};
	}

	auto moving = getFolderById(repo, id);
	if (!live(moving)) {
		return {};
	}
	// The check spans both collections: the moving subtree lives in its own, the target in
	// the other.
	auto folders = listFolders(repo, moving->collectionId);
	// Within the same collection, one listing is enough. The target folder is already known to be
	// in target_collection_id.
	if (target_collection_id != moving->collectionId) {
		auto more = listFolders(repo, target_collection_id);
		folders.insert(folders.end(), more.begin(), more.end());
	}
	if (!canMoveFolder(folders, id, target_folder_id)) {
		return {std::nullopt, NEST_MOVE_REFUSED};
	}
	// The source collection is saved before the lambda changes moving->collectionId. The early
	// return and the request lookup both need the old value.
	std::string from_collection = moving->collectionId;
	inTransaction(repo, [&] {
		moving->collectionId = target_collection_id;
		moving->parentFolderId = target_folder_id;
		moving->updatedAt = now;
		upsertFolder(repo, *moving);
		changed.folders.push_back(*moving);
		// Within one collection, the descendants keep their collectionId, so only the moved folder
		// itself changes.
		if (from_collection == target_collection_id) {
			return;
		}
		// Everything below follows the folder into the other collection.
		auto below = descendantFolderIds(folders, id);
		std::set<std::string> subtree(below.begin(), below.end());
		subtree.insert(id);
		for (auto &folder : folders) {
			// The moving folder is skipped because `folders` still holds its copy from before the
			// move. Writing that copy would undo the upsert just made above.
			if (folder.id != id && subtree.count(folder.id)) {
				folder.collectionId = target_collection_id;
				folder.updatedAt = now;
				upsertFolder(repo, folder);
				changed.folders.push_back(folder);
			}
		}
		// Only requests filed in a folder of the subtree move. The source collection's top-level
		// requests stay where they are.
		for (auto &request : listRequests(repo, from_collection)) {
			if (request.folderId && subtree.count(*request.folderId)) {
				request.collectionId = target_collection_id;
				request.updatedAt = now;
				upsertRequest(repo, request);
				changed.requests.push_back(request);
			}
		}
	});
	return {changed, {}};
}

Change<TreeRows> deleteRequest(Repository &repo, const Actor &actor, const std::string &id) {
	auto r = getRequestById(repo, id);
	if (!mayEdit(actor) || !live(r)) {
		return {};
	}
	// The deleted row stays stored with a tombstone, so restoreRows can bring it back by id.
	r->deletedAt = nowIso();
	upsertRequest(repo, *r);
	TreeRows rows;
	rows.requests.push_back(*r);
	return {rows, {}};
}

Change<TreeRows> deleteFolder(Repository &repo, const Actor &actor, const std::string &id) {
	auto f = getFolderById(repo, id);
	if (!mayEdit(actor) || !live(f)) {
		return {};
	}
	// Its contents keep their rows; they are out of view while the folder is deleted.
	f->deletedAt = nowIso();
	upsertFolder(repo, *f);
	TreeRows rows;
	rows.folders.push_back(*f);
	return {rows, {}};
}

Change<TreeRows> deleteCollection(Repository &repo, const Actor &actor, const std::string &id) {
	auto c = getCollectionById(repo, id);
	if (!mayEdit(actor) || !live(c)) {
		return {};
	}
	std::string stamp = nowIso();
	TreeRows rows;
	// The folders and requests are tombstoned before the collection itself, and all three writes
	// commit together or not at all.
	inTransaction(repo, [&] {
		for (auto &folder : listFolders(repo, id)) {
			folder.deletedAt = stamp;
			upsertFolder(repo, folder);
			rows.folders.push_back(folder);
		}
		for (auto &request : listRequests(repo, id)) {
			request.deletedAt = stamp;
			upsertRequest(repo, request);
			rows.requests.push_back(request);
		}
		c->deletedAt = stamp;
		upsertCollection(repo, *c);
		rows.collections.push_back(*c);
	});
	return {rows, {}};
}

// The value is set even when no id matches, so an undo of unknown rows still returns empty lists
// rather than "nothing changed".
Change<TreeRows> restoreRows(Repository &repo, const Actor &actor, const std::vector<std::string> &collections,
                             const std::vector<std::string> &folders, const std::vector<std::string> &requests) {
	if (!mayEdit(actor)) {
		return {};
	}
	TreeRows rows;
	inTransaction(repo, [&] {
		for (const auto &id : collections) {
			// Ids that are not stored are skipped without any error. A row that is not deleted is
			// still written again and reported.
			if (auto c = getCollectionById(repo, id)) {
				c->deletedAt.reset();
				upsertCollection(repo, *c);
				rows.collections.push_back(*c);
			}
		}
		for (const auto &id : folders) {
			if (auto f = getFolderById(repo, id)) {
				f->deletedAt.reset();
				upsertFolder(repo, *f);
				rows.folders.push_back(*f);
			}
		}
		for (const auto &id : requests) {
			if (auto r = getRequestById(repo, id)) {
				r->deletedAt.reset();
				upsertRequest(repo, *r);
				rows.requests.push_back(*r);
			}
		}
	});
	return {rows, {}};
}

} // namespace zephra::tree
