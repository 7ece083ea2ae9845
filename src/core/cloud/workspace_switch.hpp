#pragma once

// Loading the user's workspaces after a sign-in and the cloud half of switching to one: the
// list, the choice, a local "Personal" stand-in while the backend lists nothing, moving a
// stand-in's rows into the real personal workspace, adopting rows made while signed out, and
// the pulls of a switch. The UI's store owns the current workspace and the view; this module
// only answers what to show and which notices to raise.

#include "cloud/sync_engine.hpp"
#include "cloud/workspace_list.hpp"
#include "data/local_data.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

inline constexpr const char *NO_WORKSPACE_TEXT =
    "No workspace in Supabase for this account. Run supabase/migrations/20260902144514_init in the SQL Editor (auth "
    "trigger creates Personal workspace on signup), then sign in again.";

// A notice for the store to show as it is.
struct WorkspaceNotice {
	std::string kind; // "danger" or "info"
	std::string title; // may be empty
	std::string message;
	int durationMs = 0;
	bool operator==(const WorkspaceNotice &) const = default;
};
nlohmann::json noticesJson(const std::vector<WorkspaceNotice> &notices);

struct LoadWorkspacesInput {
	std::string userId;
	std::optional<std::string> preferredId;
	std::optional<std::string> storedId;          // the last workspace switched to (preference)
	std::optional<data::Workspace> current;       // the workspace open before the load
};

struct LoadWorkspacesOutcome {
	WorkspaceList list;                        // what the store shows (a stand-in when nothing is listed)
	std::optional<data::Workspace> chosen;     // where to switch
	std::vector<WorkspaceNotice> notices;
};

// `loaded` is the backend's answer (list or error). Stores every listed workspace locally, moves
// the rows of a stand-in personal workspace to the listed one and gives every row without a
// workspace to the personal workspace (or the chosen one), queued for upload.
LoadWorkspacesOutcome settleWorkspaces(data::LocalData &local, const LoadWorkspacesInput &input,
                                       const WorkspaceListResult &loaded);

// The pull of a switch: reconcile rows made or deleted while signed out; when nothing of a
// shared workspace is held locally, count its remote collections and pull again with
// `forceApply` when there are some.
struct SwitchPullInput {
	data::Workspace workspace;
	std::string userId;
};
struct SwitchPullOutcome {
	std::optional<data::Role> role; // from a fresh list, when it names the workspace
	std::vector<WorkspaceNotice> notices;
};
// How many live collections the backend holds for the workspace.
struct CountResult {
	long long count = 0;
	std::string error;
};
CountResult countRemoteCollections(const BackendClient &client, const std::string &workspace_id);

SwitchPullOutcome switchPull(const BackendClient &client, data::LocalData &local, SyncEngine &engine,
                             const SwitchPullInput &input);

} // namespace zephra::cloud
