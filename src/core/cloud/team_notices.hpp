#pragma once

// The texts and durations of the team's notices, and the decisions of the remote-change hooks
// (removed from a workspace, role updated, new workspaces, renamed workspace).

#include "cloud/team_members.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zephra::cloud {

struct Notice {
	std::string tone; // info, success, danger
	std::string title; // "" when the notice is one line
	std::string message;
	int duration_ms = 0;
};
nlohmann::json noticeToJson(const Notice &notice);

Notice workspacesLoadFailed(const std::string &error);
Notice noWorkspaceForAccount();
Notice workspaceNotFound();
Notice cloudPullFailed(const std::string &error);
Notice sharedCollectionsUnreadable(const std::string &error);
Notice collectionsStayOnPersonal(const std::string &workspace);
Notice enterWorkspaceName();
Notice signInToCreateWorkspace();
Notice createWorkspaceFailed(const std::string &error); // "" → "Could not create workspace."
Notice workspaceCreated(const std::string &name);
Notice cannotRenameWorkspace();
Notice renameFailed(const std::string &error);
Notice workspaceUpdated(const std::string &name);
Notice onlyOwnerCanDelete();
Notice deleteFailed(const std::string &error);
Notice workspaceDeleted(const std::string &name, const std::string &current); // current "" → Personal
Notice removedFromWorkspace(const std::string &name);
Notice roleUpdated(const std::string &name, Role role);
Notice newWorkspaces(const std::vector<std::string> &names); // one or several
Notice workspaceRenamed(const std::string &name);
Notice teamLoadFailed(const std::string &error);
Notice roleChangeFailed(const std::string &error);
Notice memberRemoved();

// What a refreshed workspace list means for the current one.
struct ListChange {
	bool removed = false;                   // the current shared workspace is gone: go to Personal
	std::optional<Notice> notice;           // removed, or new workspaces
	std::vector<std::string> new_shared;    // ids not seen before
};
ListChange workspaceListChange(const std::optional<data::Workspace> &current, const std::set<std::string> &seen_ids,
                               const std::vector<data::Workspace> &listed);

} // namespace zephra::cloud
