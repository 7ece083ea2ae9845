/*
 * Team-workspace backend calls, made through RPC functions or REST table reads and updates on one
 * BackendClient. Each wrapper checks that cloud is enabled before any request and otherwise
 * returns CLOUD_OFF. Each maps the reply to an answer whose error text is empty on success.
 * listWorkspaceMembers reads the members table when the function fails or answers with something
 * other than an array. Renaming and counting go straight to REST.
 */
#include "cloud/team_backend.hpp"

#include "base/text.hpp"
#include "cloud/row_fields.hpp"

namespace zephra::cloud {

using nlohmann::json;

using row_fields::optStr;
using row_fields::str;

IdAnswer createSharedWorkspace(const BackendClient &client, const std::string &name) {
	if (!client.config.enabled()) return {"", CLOUD_OFF};
	auto r = rpc(client, "create_shared_workspace", {{"ws_name", base::trimmed(name)}});
	if (!r.ok()) return {"", r.error};
	// A successful reply whose data is not a string yields an empty id with an empty error.
	if (!r.data.is_string()) return {"", ""};
	return {r.data.get<std::string>(), ""};
}

std::string deleteSharedWorkspace(const BackendClient &client, const std::string &workspace_id) {
	if (!client.config.enabled()) return CLOUD_OFF;
	return rpc(client, "delete_shared_workspace", {{"ws_id", workspace_id}}).error;
}

MembersAnswer listWorkspaceMembers(const BackendClient &client, const std::string &workspace_id) {
	if (!client.config.enabled()) return {{}, CLOUD_OFF};
	MembersAnswer answer;
	auto r = rpc(client, "list_workspace_members", {{"ws_id", workspace_id}});
	// A successful call that returns a non-array also goes on to the table read.
	if (r.ok() && r.data.is_array()) {
		for (const auto &row : r.data)
			answer.members.push_back(
			    {str(row, "user_id"), parseRole(optStr(row, "role")), optStr(row, "display_name"), optStr(row, "email")});
		return answer;
	}
	// The table read works on backends that lack the function; it knows no e-mail addresses.
	SelectQuery q;
	q.table = "workspace_members";
	q.columns = "user_id,role,profiles(display_name)";
	q.filters = {{"workspace_id", "eq", workspace_id}};
	auto fallback = restSelect(client, q);
	// The function's error wins when the function failed; the table's error is reported only when
	// the function had succeeded.
	if (!fallback.ok()) return {{}, r.ok() ? fallback.error : r.error};
	// A workspace always has its owner: no rows means the caller sees none of them, so the
	// function's refusal is the answer.
	if (!fallback.data.is_array() || fallback.data.empty()) return {{}, r.ok() ? "Could not load members" : r.error};
	answer.from_fallback = true;
	{
		for (const auto &row : fallback.data) {
			// The joined profile may come as an object or an array; an array gives its first
			// element, and an empty one gives null, so display_name is then absent.
			json profile = row.contains("profiles") ? row["profiles"] : json(nullptr);
			if (profile.is_array()) profile = profile.empty() ? json(nullptr) : profile[0];
			answer.members.push_back(
			    {str(row, "user_id"), parseRole(optStr(row, "role")), optStr(profile, "display_name"), std::nullopt});
		}
	}
	// Only table rows are sorted here; the function's order is kept as returned.
	sortMembersByRank(answer.members);
	return answer;
}

std::string setWorkspaceMemberRole(const BackendClient &client, const std::string &workspace_id,
                                   const std::string &user_id, Role role) {
	if (!client.config.enabled()) return CLOUD_OFF;
	return rpc(client, "set_workspace_member_role",
	           {{"ws_id", workspace_id}, {"target_user", user_id}, {"new_role", std::string(roleName(role))}})
	    .error;
}

std::string removeWorkspaceMember(const BackendClient &client, const std::string &workspace_id,
                                  const std::string &user_id) {
	if (!client.config.enabled()) return CLOUD_OFF;
	return rpc(client, "remove_workspace_member", {{"ws_id", workspace_id}, {"target_user", user_id}}).error;
}

std::string renameSharedWorkspace(const BackendClient &client, const std::string &workspace_id,
                                  const std::string &name) {
	// The name is trimmed before both the check and the update, so "  Team " is stored as "Team".
	// A blank name gives WORKSPACE_NAME_REQUIRED even with cloud off.
	std::string clean = base::trimmed(name);
	if (clean.empty()) return WORKSPACE_NAME_REQUIRED;
	if (!client.config.enabled()) return CLOUD_OFF;
	// is_personal eq false keeps personal workspaces out of the update, so they count as refusals
	// below.
	auto r = restUpdate(client, "workspaces", {{"id", "eq", workspace_id}, {"is_personal", "eq", "false"}},
	                    {{"name", clean}}, "id,name");
	if (!r.ok()) return r.error;
	// Row-level security hides what the caller may not change: nothing updated is a refusal.
	if (!r.data.is_array() || r.data.empty()) return "Only owners and admins can rename a shared workspace.";
	return "";
}

CountAnswer countSharedCollections(const BackendClient &client, const std::string &workspace_id) {
	if (!client.config.enabled()) return {0, CLOUD_OFF};
	// Built in one go: assigning the short column name afterwards makes GCC's inliner warn of an
	// uninitialised copy that cannot happen.
	const SelectQuery q {
	    "collections", "id", {{"workspace_id", "eq", workspace_id}, {"deleted_at", "is", "null"}}, {}, std::nullopt, 1, true};
	auto r = restSelect(client, q);
	if (!r.ok()) return {0, r.error};
	// The backend's total is used when present; otherwise the returned rows are counted, and a
	// non-array counts as 0.
	if (r.total) return {*r.total, ""};
	return {r.data.is_array() ? static_cast<long long>(r.data.size()) : 0, ""};
}

} // namespace zephra::cloud
