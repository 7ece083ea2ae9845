#pragma once

// Members as the team screens show them: names, the line under a name, initials and the
// members list's order. The workspace list and its choice belong to `workspace_list`.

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

inline constexpr const char *ACTIVE_WORKSPACE_PREF = "orvane:activeWorkspaceId";

nlohmann::json memberToJson(const MemberEntry &member, const SelfIdentity &self);

} // namespace zephra::cloud
