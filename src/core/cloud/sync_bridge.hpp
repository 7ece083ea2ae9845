#pragma once

// The sync engine on the command bridge. The UI's store drives it (it knows the current
// workspace, the role and the workspace list) and hears back through events:
//   `sync-applied`  {scope: "workspace" | "user"}  — remote changes were written; reload the lists
//   `sync-result`   {synced, failed: [{table, rowId, message}], replaced}  — every reported result
//   `sync-notice`   {kind: "info" | "danger", message, durationMs}  — a notice to show as it is
// The signed-in user's id comes from the session, never from the page.

#include "bridge/command_table.hpp"
#include "bridge/event_bus.hpp"
#include "cloud/sync_engine.hpp"

#include <functional>
#include <memory>
#include <mutex>

namespace zephra::cloud {

// What the store last told the engine; read by the adapters on the sync threads.
struct SyncStoreState {
	std::mutex mutex;
	OptText workspaceId;
	std::optional<data::Role> role;
	std::vector<std::string> workspaceIds;
};

// Engine notices become `sync-notice` events.
std::function<void(const SyncNotice &)> noticeEmitter(bridge::EventBus &bus);
nlohmann::json syncResultJson(const SyncResult &result);

// Registers `sync_start_workspace`, `sync_stop_workspace`, `sync_start_user`, `sync_stop_user`,
// `sync_schedule_push`, `sync_push_pending`, `sync_push_row_now`, `sync_pull_workspace`,
// `sync_set_online`, `sync_wake` and `sync_note_request_saved`. `engine` and `state` must
// outlive the table; `user_id` gives the signed-in user (null when signed out).
void registerSyncCommands(bridge::CommandTable &table, bridge::EventBus &bus, SyncEngine &engine,
                          std::shared_ptr<SyncStoreState> state, std::function<OptText()> user_id);

} // namespace zephra::cloud
