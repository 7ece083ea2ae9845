#include "cloud/workspace_switch.hpp"

#include "data/repository.hpp"

namespace zephra::cloud {

using nlohmann::json;

// A notice's title key is written only when the title is non-empty; kind, message and durationMs
// are always present.
json noticesJson(const std::vector<WorkspaceNotice> &notices) {
	json out = json::array();
	for (const auto &n : notices) {
		json item {{"kind", n.kind}, {"message", n.message}, {"durationMs", n.durationMs}};
		if (!n.title.empty()) item["title"] = n.title;
		out.push_back(std::move(item));
	}
	return out;
}

namespace {

// Returns a pointer into `list`, so it stays usable only while that vector is not changed. Yields
// nullptr when no entry is personal.
const data::Workspace *personalOf(const std::vector<data::Workspace> &list) {
	for (const auto &w : list)
		if (w.isPersonal) return &w;
	return nullptr;
}

} // namespace

LoadWorkspacesOutcome settleWorkspaces(data::LocalData &local, const LoadWorkspacesInput &input,
                                       const WorkspaceListResult &loaded) {
	LoadWorkspacesOutcome out;
	out.list = loaded.list;
	if (!loaded.error.empty()) {
		out.notices.push_back({"danger", "", "Could not load workspaces: " + loaded.error, 8000});
	} else if (loaded.list.workspaces.empty()) {
		out.notices.push_back({"danger", "", NO_WORKSPACE_TEXT, 12000});
	}
	// An empty user id is passed on as absent rather than as "", both to the placeholder and to
	// the row writes below.
	data::OptString user = input.userId.empty() ? std::nullopt : data::OptString(input.userId);

	// After a restart the store has no current workspace yet; the one last switched to, as this
	// device stored it, is what a stand-in would have been.
	std::optional<data::Workspace> remembered = input.current;
	// The lookup runs on the data executor and blocks on get(). It loads the snapshot without
	// history bodies, since only the workspace rows are read.
	if (!remembered && input.storedId) {
		remembered = local.run([id = *input.storedId](data::Repository &repo) -> std::optional<data::Workspace> {
			for (auto &w : data::loadSnapshot(repo, false).workspaces)
				if (w.id == id) return w;
			return std::nullopt;
		}).get();
	}

	out.chosen = chooseWorkspace(out.list.workspaces, input.preferredId, input.storedId);
	if (!out.chosen) {
		data::Workspace stand_in = remembered ? *remembered : placeholderPersonalWorkspace(user);
		out.list.workspaces = {stand_in};
		out.list.roles = {{stand_in.id, data::Role::Owner}};
		out.chosen = stand_in;
	}

	const data::Workspace *personal = personalOf(out.list.workspaces);
	// Ownerless rows go to the personal workspace when one is listed, otherwise to whatever was
	// chosen.
	std::string backfill_target = personal ? personal->id : out.chosen->id;
	std::optional<std::string> move_from;
	if (remembered && remembered->isPersonal && personal && remembered->id != personal->id) {
		move_from = remembered->id;
	}
	// The lambda captures locals by reference; the get() wait keeps them alive until the job ends.
	// Rows are reassigned before the upserts and the backfill, all in the same job.
	local.run([&](data::Repository &repo) {
		if (move_from) data::reassignWorkspaceRows(repo, *move_from, backfill_target, user);
		for (const auto &w : out.list.workspaces) data::upsertWorkspace(repo, w);
		data::backfillOwnership(repo, backfill_target, user);
		return 0;
	}).get();
	return out;
}

// With count requested and limit 1, at most one row travels and the total comes back separately.
// Without a total, the row count (0 or 1) is used. On failure the count is 0 and the error is
// carried.
CountResult countRemoteCollections(const BackendClient &client, const std::string &workspace_id) {
	SelectQuery query;
	query.table = "collections";
	query.columns = "id";
	query.filters = {Filter {"workspace_id", "eq", workspace_id}, Filter {"deleted_at", "is", "null"}};
	query.count = true;
	query.limit = 1;
	BackendResult r = restSelect(client, query);
	if (!r.ok()) return {0, r.error};
	if (r.total) return {*r.total, ""};
	return {r.data.is_array() ? static_cast<long long>(r.data.size()) : 0, ""};
}

SwitchPullOutcome switchPull(const BackendClient &client, data::LocalData &local, SyncEngine &engine,
                             const SwitchPullInput &input) {
	SwitchPullOutcome out;
	const data::Workspace &ws = input.workspace;
	// A failed list read is silent: the role simply stays absent, and the switch goes on.
	auto fresh = loadWorkspaceList(client, input.userId);
	if (fresh.error.empty()) {
		auto it = fresh.list.roles.find(ws.id);
		if (it != fresh.list.roles.end()) out.role = it->second;
	}

	ApplyOptions options;
	options.reconcileGuestDeletes = true;
	options.reconcileGuestLocal = true;
	options.sessionUserId = input.userId;
	// A failed pull raises a notice but does not stop the switch; the local check below still
	// runs.
	if (OptText error = engine.pullWorkspace(ws.id, options)) {
		out.notices.push_back({"danger", "", "Cloud pull failed: " + *error, 8000});
	}
	if (ws.isPersonal) return out;

	// Counts local collections in this workspace (first) and in any personal workspace (second),
	// in one blocking job.
	auto held = local.run([&](data::Repository &repo) {
		size_t shared = 0, personal = 0;
		std::vector<data::Workspace> workspaces = data::loadSnapshot(repo, false).workspaces;
		for (const auto &c : data::listCollections(repo)) {
			if (!c.workspaceId) continue;
			if (*c.workspaceId == ws.id) ++shared;
			for (const auto &w : workspaces)
				if (w.isPersonal && w.id == *c.workspaceId) ++personal;
		}
		return std::make_pair(shared, personal);
	}).get();
	// Any local collection of the workspace means the first pull delivered data, so no count or
	// second pull is needed.
	if (held.first > 0) return out;

	// Example: 0 held locally and 5 remote gives a forced pull. With 0 remote and 3 on Personal,
	// the hint notice is raised instead. With 0 everywhere, nothing is raised.
	CountResult count = countRemoteCollections(client, ws.id);
	if (!count.error.empty()) {
		out.notices.push_back({"danger", "", "Could not read shared collections: " + count.error, 8000});
	} else if (count.count > 0) {
		options.forceApply = true;
		if (OptText error = engine.pullWorkspace(ws.id, options)) {
			out.notices.push_back({"danger", "", "Cloud pull failed: " + *error, 8000});
		}
	} else if (held.second > 0) {
		out.notices.push_back({"info", "",
		                       "Collections on Personal stay on Personal. Create or import while “" + ws.name +
		                           "” is selected to share them with the team.",
		                       12000});
	}
	return out;
}

} // namespace zephra::cloud
