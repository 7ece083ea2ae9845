/*
 * Answers tree questions using only in-memory folder and collection lists, without any storage.
 * Depth walks up through parent ids, while height walks down through a parent-to-children multimap
 * built from the same list. canMoveFolder combines both. Each walk keeps a set of the ids it has
 * seen, so parent links that form a cycle still end. The ordering functions sort copies,
 * favourites first for collections, and otherwise by sortOrder.
 */
#include "tree/tree_rules.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace zephra::tree {

using data::Collection;
using data::Folder;
using data::MAX_FOLDER_DEPTH;

namespace {

// A linear scan that returns the first match, so with duplicate ids the later rows are never
// found. The pointer points into the caller's vector.
const Folder *findFolder(const std::vector<Folder> &folders, const std::string &id) {
	for (const auto &folder : folders) {
		if (folder.id == id) {
			return &folder;
		}
	}
	return nullptr;
}

// Top-level folders are never keys. The stored pointers stay valid only while the given vector is
// alive and unchanged.
std::multimap<std::string, const Folder *> childrenByParent(const std::vector<Folder> &folders) {
	std::multimap<std::string, const Folder *> children;
	for (const auto &folder : folders) {
		if (folder.parentFolderId) {
			children.emplace(*folder.parentFolderId, &folder);
		}
	}
	return children;
}

// Recursion goes depth first. `seen` is shared by all branches, so a folder reached twice adds
// height only the first time.
int heightOf(const std::multimap<std::string, const Folder *> &children, const std::string &id, std::set<std::string> &seen) {
	if (!seen.insert(id).second) {
		return 0; // a cycle in damaged data counts no further
	}
	int deepest = 0;
	auto [begin, end] = children.equal_range(id);
	for (auto it = begin; it != end; ++it) {
		deepest = std::max(deepest, heightOf(children, it->second->id, seen));
	}
	return 1 + deepest;
}

} // namespace

// For example, with A at the top level, B under A and C under B, the depth of C is 3. A parent id
// missing from the list ends the walk as if that folder were at the top level.
int folderDepth(const std::vector<Folder> &folders, const std::string &id) {
	std::set<std::string> seen;
	int depth = 0;
	const Folder *current = findFolder(folders, id);
	while (current && seen.insert(current->id).second) {
		depth++;
		current = current->parentFolderId ? findFolder(folders, *current->parentFolderId) : nullptr;
	}
	return depth;
}

// An unknown id still gives 1, because heightOf counts the id itself before it looks for children.
int folderHeight(const std::vector<Folder> &folders, const std::string &id) {
	auto children = childrenByParent(folders);
	std::set<std::string> seen;
	return heightOf(children, id, seen);
}

bool canCreateFolderUnder(const std::vector<Folder> &folders, const std::optional<std::string> &parent) {
	// An unknown parent has depth 0 and passes here. createFolder checks that the parent exists
	// before this call.
	return !parent || folderDepth(folders, *parent) < MAX_FOLDER_DEPTH;
}

bool canMoveFolder(const std::vector<Folder> &folders, const std::string &moving, const std::optional<std::string> &target) {
	if (!target) {
		return true;
	}
	if (*target == moving) {
		return false;
	}
	// Walk up from the target: meeting the moving folder means a move into its own subtree.
	int count = 1;
	std::set<std::string> seen;
	const Folder *current = findFolder(folders, *target);
	while (current && seen.insert(current->id).second) {
		if (current->id == moving) {
			return false;
		}
		count++;
		// After visiting d folders, count is d+1. The move is refused once the target's chain
		// alone reaches the limit, because even a folder with no children would then go below it.
		if (count > MAX_FOLDER_DEPTH) {
			return false;
		}
		current = current->parentFolderId ? findFolder(folders, *current->parentFolderId) : nullptr;
	}
	// The deepest moved folder lands at depth(target) + height(moving). With a limit of 5, a
	// target at depth 3 and a height of 2 give 4 < 5, which is allowed. A target at depth 4 gives
	// 5, which is refused.
	return folderDepth(folders, *target) + folderHeight(folders, moving) - 1 < MAX_FOLDER_DEPTH;
}

// A breadth-first walk, one level per round. `seen` starts with root, so a cycle leading back to
// root never adds root to the output.
std::vector<std::string> descendantFolderIds(const std::vector<Folder> &folders, const std::string &root) {
	auto children = childrenByParent(folders);
	std::vector<std::string> out;
	std::set<std::string> seen {root};
	std::vector<std::string> frontier {root};
	while (!frontier.empty()) {
		std::vector<std::string> next;
		for (const auto &id : frontier) {
			auto [begin, end] = children.equal_range(id);
			for (auto it = begin; it != end; ++it) {
				if (seen.insert(it->second->id).second) {
					out.push_back(it->second->id);
					next.push_back(it->second->id);
				}
			}
		}
		frontier = std::move(next);
	}
	return out;
}

double favoriteSortOrder(const std::vector<Collection> &collections) {
	double lowest = 0;
	for (const auto &collection : collections) {
		if (collection.favorite) {
			lowest = std::min(lowest, collection.sortOrder);
		}
	}
	return lowest - 1;
}

std::vector<Collection> orderCollections(std::vector<Collection> collections) {
	// Favourites come before all other collections, and each group is sorted by ascending
	// sortOrder. For example, (fav 5, plain 1, fav -2) becomes fav -2, fav 5, plain 1.
	std::stable_sort(collections.begin(), collections.end(), [](const Collection &a, const Collection &b) {
		if (a.favorite != b.favorite) {
			return a.favorite;
		}
		return a.sortOrder < b.sortOrder;
	});
	return collections;
}

std::vector<Folder> orderFolders(std::vector<Folder> folders) {
	std::stable_sort(folders.begin(), folders.end(), [](const Folder &a, const Folder &b) { return a.sortOrder < b.sortOrder; });
	return folders;
}

std::vector<data::RequestRecord> orderRequests(std::vector<data::RequestRecord> requests) {
	std::stable_sort(requests.begin(), requests.end(),
	                 [](const data::RequestRecord &a, const data::RequestRecord &b) { return a.sortOrder < b.sortOrder; });
	return requests;
}

} // namespace zephra::tree
