#pragma once

// The changes users make to the collection tree, written through the repository (which also
// queues them for the hosted backend). Each runs on the data executor. A role that may not
// edit, or an id that is not stored, changes nothing; the nesting checks refuse with their
// message. Multi-row changes are one transaction.

#include "data/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zephra::data {
struct Repository;
}

namespace zephra::tree {

// Who acts, and where new rows go.
struct Actor {
	data::Role role = data::Role::Owner;
	data::OptString userId;
	data::OptString workspaceId;
};

// The result of one operation: a value, a refusal with its message, or neither (nothing to do).
template <typename T>
struct Change {
	std::optional<T> value;
	std::string refused;
};

// Rows an operation touched, for the store to replace in its lists.
struct TreeRows {
	std::vector<data::Collection> collections;
	std::vector<data::Folder> folders;
	std::vector<data::RequestRecord> requests;
};

Change<data::Collection> createCollection(data::Repository &repo, const Actor &actor, double sort_order);
Change<data::Collection> renameCollection(data::Repository &repo, const Actor &actor, const std::string &id, const std::string &name);
Change<data::Collection> toggleFavoriteCollection(data::Repository &repo, const Actor &actor, const std::string &id);

Change<data::Folder> createFolder(data::Repository &repo, const Actor &actor, const std::string &collection_id,
                                  const data::OptString &parent_folder_id);
Change<data::Folder> renameFolder(data::Repository &repo, const Actor &actor, const std::string &id, const std::string &name);

Change<data::RequestRecord> createRequest(data::Repository &repo, const Actor &actor, const std::string &collection_id,
                                          const data::OptString &folder_id);
Change<data::RequestRecord> duplicateRequest(data::Repository &repo, const Actor &actor, const std::string &id);
Change<data::RequestRecord> renameRequest(data::Repository &repo, const Actor &actor, const std::string &id, const std::string &name);

enum class NodeKind { Folder, Request };
Change<TreeRows> reparent(data::Repository &repo, const Actor &actor, NodeKind kind, const std::string &id,
                          const std::string &target_collection_id, const data::OptString &target_folder_id);

// Soft deletes (tombstones that Undo can lift until they are purged).
Change<TreeRows> deleteRequest(data::Repository &repo, const Actor &actor, const std::string &id);
Change<TreeRows> deleteFolder(data::Repository &repo, const Actor &actor, const std::string &id);
// The collection with every folder and request of it, all with one time stamp.
Change<TreeRows> deleteCollection(data::Repository &repo, const Actor &actor, const std::string &id);
// Undo: lifts the tombstones of the given rows (collections first, then folders, requests).
Change<TreeRows> restoreRows(data::Repository &repo, const Actor &actor, const std::vector<std::string> &collections,
                             const std::vector<std::string> &folders, const std::vector<std::string> &requests);

} // namespace zephra::tree
