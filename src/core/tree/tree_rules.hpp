#pragma once

// The rules of the collection tree that do not touch storage: folder depth and height, the
// nesting checks, favourite ordering and the order rows are listed in.

#include "data/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zephra::tree {

inline constexpr const char *NEST_CREATE_REFUSED = "Folders can nest at most 5 levels";
inline constexpr const char *NEST_MOVE_REFUSED = "That nest would exceed 5 levels";

// 1 for a top-level folder, +1 per parent; a repeated id ends the walk (damaged data must not
// loop). 0 when the folder is unknown.
int folderDepth(const std::vector<data::Folder> &folders, const std::string &id);
// 1 without subfolders, else 1 + the greatest height among them.
int folderHeight(const std::vector<data::Folder> &folders, const std::string &id);

// A new folder may go under `parent` (null: the top level) only while the parent's depth is
// below the limit.
bool canCreateFolderUnder(const std::vector<data::Folder> &folders, const std::optional<std::string> &parent);
// Moving folder `moving` under `target` (null: the collection's top level, always allowed):
// not onto itself, not into its own subtree, and its deepest folder must end at depth 5 at most.
bool canMoveFolder(const std::vector<data::Folder> &folders, const std::string &moving, const std::optional<std::string> &target);

// Every folder id below `root` (not `root` itself), parents before children.
std::vector<std::string> descendantFolderIds(const std::vector<data::Folder> &folders, const std::string &root);

// The sort order a collection takes when it becomes a favourite: one less than the smaller of
// 0 and the lowest sort order among the current favourites.
double favoriteSortOrder(const std::vector<data::Collection> &collections);

// Listing orders (stable: equal sort orders keep the given order).
std::vector<data::Collection> orderCollections(std::vector<data::Collection> collections);
std::vector<data::Folder> orderFolders(std::vector<data::Folder> folders);
std::vector<data::RequestRecord> orderRequests(std::vector<data::RequestRecord> requests);

} // namespace zephra::tree
