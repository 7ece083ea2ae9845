#pragma once

// The workspace list and the cloud half of a switch on the command bridge:
//   `workspaces_load`        the list, the role map, the workspace to open and the notices
//   `workspace_switch_pull`  the pulls of a switch, the fresh role and the notices
// The signed-in user comes from the session, never from the page.

#include "bridge/command_table.hpp"
#include "cloud/backend_client.hpp"
#include "cloud/sync_engine.hpp"
#include "data/local_data.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zephra::cloud {

struct WorkspaceCommandDeps {
	const BackendClient &client;
	data::LocalData &local;
	SyncEngine &engine;
	std::function<std::optional<std::string>()> userId;
};

// Every dependency must outlive the table.
void registerWorkspaceCommands(bridge::CommandTable &table, WorkspaceCommandDeps deps);

} // namespace zephra::cloud
