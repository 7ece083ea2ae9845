#pragma once

// The team's backend calls: the workspace list, the own role, shared workspaces, members and
// their roles. Each wrapper returns its data with an `error` text ("" on success) and never
// throws; with cloud off every one answers "Cloud is not configured".

#include "cloud/backend_client.hpp"
#include "cloud/team_members.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

// Team, invitation and vault wrappers answer this with cloud off (sign-in has its own text).
inline constexpr const char *CLOUD_OFF = "Cloud is not configured";
inline constexpr const char *WORKSPACE_NAME_REQUIRED = "Workspace name is required";

struct TeamWorkspaceList {
	std::vector<WorkspaceInfo> workspaces; // personal first, then by name
	std::map<std::string, Role> roles;     // by workspace id
	std::string error;
};
TeamWorkspaceList listWorkspaces(const BackendClient &client, const std::string &user_id);
// The same from the rows of `workspace_members` with the joined `workspaces` (an object, or a
// list whose first element counts); rows without a joined workspace are skipped.
TeamWorkspaceList teamWorkspaceListFromRows(const nlohmann::json &rows);

struct OwnRole {
	std::optional<Role> role; // none: no longer a member
	std::string error;
};
OwnRole readOwnRole(const BackendClient &client, const std::string &workspace_id, const std::string &user_id);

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
