#pragma once

// The signed-in user's workspaces: the list as the backend gives it (membership rows joined with
// their workspace), its order, the role in each, and which one to open. Pure functions over JSON
// plus one REST read; nothing here touches the local database.

#include "cloud/backend_client.hpp"
#include "data/records.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

struct WorkspaceList {
	std::vector<data::Workspace> workspaces;   // personal first, then by name
	std::map<std::string, data::Role> roles;   // by workspace id
};

// Membership rows (`role`, `workspace_id`, `workspaces` joined as an object or a list whose
// first element counts) → the sorted list and the role map. Rows without a joined workspace are
// skipped; a role that is not one of the four counts as member.
WorkspaceList workspaceListFromRows(const nlohmann::json &rows);

// Personal first, then by name in a reading order that ignores case (ties: the exact text).
void sortWorkspaces(std::vector<data::Workspace> &workspaces);

// Which workspace to open: `preferred` when listed; else `stored` (the last one switched to)
// when listed; else the only shared workspace when there is exactly one; else the personal one;
// else the first. Nothing for an empty list.
std::optional<data::Workspace> chooseWorkspace(const std::vector<data::Workspace> &workspaces,
                                               const std::optional<std::string> &preferred,
                                               const std::optional<std::string> &stored);

// A local stand-in used while the backend lists no workspace: "Personal", personal, owned by
// the user, made now, with a new id.
data::Workspace placeholderPersonalWorkspace(const std::optional<std::string> &user_id);

struct WorkspaceListResult {
	WorkspaceList list;
	std::string error; // "" on success
};
// Reads the user's membership rows with their workspaces through the REST interface; with cloud
// off the error is "Cloud is not configured" (likewise the own role).
WorkspaceListResult loadWorkspaceList(const BackendClient &client, const std::string &user_id);

// The role of `user_id` in `workspace_id`, nothing when the user is no longer a member.
struct OwnRoleResult {
	std::optional<data::Role> role;
	std::string error;
};
OwnRoleResult loadOwnRole(const BackendClient &client, const std::string &workspace_id, const std::string &user_id);

nlohmann::json workspaceListJson(const WorkspaceList &list);

} // namespace zephra::cloud
