#pragma once

// Members and workspaces as the team screens show them: names, the line under a name,
// initials, the order of lists, and which workspace to land on.

#include "cloud/team_roles.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

struct MemberEntry {
	std::string user_id;
	Role role = Role::Member;
	std::optional<std::string> display_name;
	std::optional<std::string> email;
};

// The signed-in user, as far as the names need them.
struct SelfIdentity {
	std::string user_id;
	std::string email;
};

std::string memberName(const MemberEntry &member, const SelfIdentity &self);
std::string memberLine(const MemberEntry &member, const SelfIdentity &self);
std::string memberInitials(const MemberEntry &member, const SelfIdentity &self);

// The fallback list's order: role rank, then display name, else e-mail, else empty, compared
// case-insensitively (the backend's own list keeps its order).
void sortMembersByRank(std::vector<MemberEntry> &members);

struct WorkspaceInfo {
	std::string id;
	std::string name;
	bool is_personal = false;
	std::string created_by;
	std::string created_at;
};

// Personal first, then by name (case-insensitively, ties by the exact text).
void sortWorkspaces(std::vector<WorkspaceInfo> &workspaces);

// The preferred id when listed; else the stored last choice when listed; else the only shared
// workspace when there is exactly one; else the personal one; else the first. Empty list: none.
std::optional<std::string> chooseWorkspace(const std::vector<WorkspaceInfo> &workspaces,
                                           const std::optional<std::string> &preferred,
                                           const std::optional<std::string> &stored);

inline constexpr const char *ACTIVE_WORKSPACE_PREF = "orvane:activeWorkspaceId";

nlohmann::json memberToJson(const MemberEntry &member, const SelfIdentity &self);
nlohmann::json workspaceToJson(const WorkspaceInfo &workspace);

} // namespace zephra::cloud
