#pragma once

// Bringing workspace content down: the full pull of a workspace and one realtime row event.

#include "cloud/sync_apply.hpp"
#include "cloud/sync_context.hpp"

#include <string>

namespace zephra::cloud {

// A decoded change event of a realtime channel.
struct RowEvent {
	std::string table;
	std::string eventType; // INSERT, UPDATE or DELETE
	json newRow;           // null when absent
	json oldRow;
	// The event's row: its new row, or its old one when there is no new row.
	const json &row() const {
		return newRow.is_object() && !newRow.empty() ? newRow : oldRow;
	}
};

// Lists collections, then folders, then requests of the workspace (pages of 1000) and applies
// every row with `options` and the signed-in user's id. A failing table does not stop the next;
// the last failure (mapped) is the result.
OptText pullWorkspace(const SyncContext &ctx, const std::string &workspace_id, ApplyOptions options);

// A workspace channel row event: re-read the row by id (the event may be stale or partial) and
// apply it with the signed-in user's id. True when the caller should reload its view.
bool applyRowEvent(const SyncContext &ctx, const RowEvent &event);

} // namespace zephra::cloud
