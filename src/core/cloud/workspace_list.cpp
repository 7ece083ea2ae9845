/*
 * Turns `workspace_members` rows joined with their `workspaces` row into a deduplicated, sorted
 * workspace list plus a role map keyed by workspace id. It chooses which workspace to open from
 * preferred and stored ids or a fallback order, and loads either the full list or one role through
 * restSelect. Both loaders return CLOUD_OFF without a request when cloud config is disabled.
 * workspaceListJson shapes the list and roles for the page.
 */
#include "cloud/workspace_list.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::cloud {

using nlohmann::json;

namespace {

// A missing key, a non-string value or a non-object row give "" (nlohmann's find returns end() on
// non-objects).
std::string textOf(const json &row, const char *key) {
	auto it = row.find(key);
	return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> optTextOf(const json &row, const char *key) {
	std::string text = textOf(row, key);
	return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// Accepts a boolean, any non-zero number, or exactly the strings "true" and "1"; "TRUE" or "yes"
// read as false.
bool flagOf(const json &row, const char *key) {
	auto it = row.find(key);
	if (it == row.end()) return false;
	if (it->is_boolean()) return it->get<bool>();
	if (it->is_number()) return it->get<double>() != 0;
	if (it->is_string()) return *it == "true" || *it == "1";
	return false;
}

std::string folded(const std::string &text) {
	std::string out = text;
	for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return out;
}

// The joined workspace may come as an object or as an array, in which case its first element is
// used. When the joined id is empty, the row's `workspace_id` is used, and a row with neither id
// is skipped.
std::optional<data::Workspace> joinedWorkspace(const json &row) {
	auto it = row.find("workspaces");
	if (it == row.end()) return std::nullopt;
	const json *joined = &*it;
	if (joined->is_array()) {
		if (joined->empty()) return std::nullopt;
		joined = &(*joined)[0];
	}
	if (!joined->is_object()) return std::nullopt;
	data::Workspace w;
	w.id = textOf(*joined, "id");
	if (w.id.empty()) w.id = textOf(row, "workspace_id");
	if (w.id.empty()) return std::nullopt;
	w.name = textOf(*joined, "name");
	w.isPersonal = flagOf(*joined, "is_personal");
	w.createdBy = optTextOf(*joined, "created_by");
	w.createdAt = textOf(*joined, "created_at");
	return w;
}

} // namespace

// Orders personal workspaces first, then by name ignoring case, then by exact name: "beta",
// "alpha", "Alpha" become "Alpha", "alpha", "beta". The stable sort keeps identical names in their
// arrival order.
void sortWorkspaces(std::vector<data::Workspace> &workspaces) {
	std::stable_sort(workspaces.begin(), workspaces.end(), [](const data::Workspace &a, const data::Workspace &b) {
		if (a.isPersonal != b.isPersonal) return a.isPersonal;
		std::string fa = folded(a.name), fb = folded(b.name);
		if (fa != fb) return fa < fb;
		return a.name < b.name;
	});
}

WorkspaceList workspaceListFromRows(const json &rows) {
	WorkspaceList list;
	if (!rows.is_array()) return list;
	for (const auto &row : rows) {
		if (!row.is_object()) continue;
		auto workspace = joinedWorkspace(row);
		if (!workspace) continue;
		// Only the first row for a workspace counts, together with its role.
		if (list.roles.count(workspace->id)) continue; // one membership per workspace
		list.roles[workspace->id] = data::parseRole(optTextOf(row, "role"));
		list.workspaces.push_back(std::move(*workspace));
	}
	sortWorkspaces(list.workspaces);
	return list;
}

// Picks the preferred id, then the stored id, then the only shared workspace when exactly one
// exists, then the first personal one, then the front. For example, one personal and one shared
// workspace with no matching ids opens the shared one, while two shared workspaces open the first
// personal one.
std::optional<data::Workspace> chooseWorkspace(const std::vector<data::Workspace> &workspaces,
                                               const std::optional<std::string> &preferred,
                                               const std::optional<std::string> &stored) {
	if (workspaces.empty()) return std::nullopt;
	auto byId = [&](const std::optional<std::string> &id) -> std::optional<data::Workspace> {
		if (!id || id->empty()) return std::nullopt;
		for (const auto &w : workspaces)
			if (w.id == *id) return w;
		return std::nullopt;
	};
	if (auto w = byId(preferred)) return w;
	if (auto w = byId(stored)) return w;
	const data::Workspace *shared = nullptr;
	size_t shared_count = 0;
	for (const auto &w : workspaces) {
		if (!w.isPersonal) {
			++shared_count;
			shared = &w;
		}
	}
	if (shared_count == 1) return *shared;
	for (const auto &w : workspaces)
		if (w.isPersonal) return w;
	return workspaces.front();
}

data::Workspace placeholderPersonalWorkspace(const std::optional<std::string> &user_id) {
	return data::Workspace {data::newUuid(), "Personal", true, user_id, data::nowIso()};
}

WorkspaceListResult loadWorkspaceList(const BackendClient &client, const std::string &user_id) {
	if (!client.config.enabled())
		return {{}, CLOUD_OFF};
	SelectQuery query;
	query.table = "workspace_members";
	query.columns = "role,workspace_id,workspaces(id,name,is_personal,created_by,created_at)";
	query.filters.push_back(Filter {"user_id", "eq", user_id});
	BackendResult r = restSelect(client, query);
	if (!r.ok()) return {{}, r.error};
	return {workspaceListFromRows(r.data), ""};
}

OwnRoleResult loadOwnRole(const BackendClient &client, const std::string &workspace_id, const std::string &user_id) {
	if (!client.config.enabled())
		return {std::nullopt, CLOUD_OFF};
	SelectQuery query;
	query.table = "workspace_members";
	query.columns = "role";
	query.filters = {Filter {"workspace_id", "eq", workspace_id}, Filter {"user_id", "eq", user_id}};
	query.limit = 1;
	BackendResult r = restSelect(client, query);
	if (!r.ok()) return {std::nullopt, r.error};
	// No matching row gives no role and an empty error, so "not a member" stays distinguishable
	// from a failed request.
	if (!r.data.is_array() || r.data.empty() || !r.data[0].is_object()) return {std::nullopt, ""};
	return {data::parseRole(optTextOf(r.data[0], "role")), ""};
}

// Roles are written by name.
json workspaceListJson(const WorkspaceList &list) {
	json roles = json::object();
	for (const auto &[id, role] : list.roles) roles[id] = std::string(data::roleName(role));
	return json {{"workspaces", list.workspaces}, {"roles", roles}};
}

} // namespace zephra::cloud
