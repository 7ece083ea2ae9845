#pragma once

// The team's backend calls: shared workspaces, members and their roles (the workspace list and
// the own role are read by `workspace_list`). Each wrapper returns its data with an `error`
// text ("" on success) and never throws; with cloud off every one answers "Cloud is not
// configured".

#include "cloud/backend_client.hpp"
#include "cloud/team_members.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

inline constexpr const char *WORKSPACE_NAME_REQUIRED = "Workspace name is required";

struct IdAnswer {
	std::string id;
	std::string error;
};
IdAnswer createSharedWorkspace(const BackendClient &client, const std::string &name);
std::string deleteSharedWorkspace(const BackendClient &client, const std::string &workspace_id);

struct MembersAnswer {
	std::vector<MemberEntry> members;
	std::string error;
	bool from_fallback = false; // read from the table because the function failed
};
// `list_workspace_members`, else the table with joined profiles (e-mail unknown, sorted by rank).
MembersAnswer listWorkspaceMembers(const BackendClient &client, const std::string &workspace_id);
std::string setWorkspaceMemberRole(const BackendClient &client, const std::string &workspace_id,
                                   const std::string &user_id, Role role);
std::string removeWorkspaceMember(const BackendClient &client, const std::string &workspace_id,
                                  const std::string &user_id);
// Updates the name of a shared workspace row; a blank name is refused without a call.
std::string renameSharedWorkspace(const BackendClient &client, const std::string &workspace_id,
                                  const std::string &name);

struct CountAnswer {
	long long count = 0;
	std::string error;
};
// Collections of the workspace that are not deleted (a count-only request).
CountAnswer countSharedCollections(const BackendClient &client, const std::string &workspace_id);

} // namespace zephra::cloud
