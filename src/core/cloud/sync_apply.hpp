#pragma once

// Applying one remote row of the workspace tables to the local database: the conflict rule
// (newest `updated_at` wins, a tie keeps the local copy) and the queue rules around it. Runs on
// the data executor; the row is written whole or not at all.

#include "data/repository.hpp"

#include <nlohmann/json.hpp>

namespace zephra::cloud {

struct ApplyOptions {
	bool reconcileGuestDeletes = false; // bring back rows this device deleted while signed out
	bool reconcileGuestLocal = false;   // let the cloud copy replace rows made while signed out
	bool forceApply = false;            // apply whatever the stamps say
	bool ignorePendingQueue = false;    // leave queued local changes alone
	data::OptString sessionUserId;      // the signed-in user; another editor forces the apply
};

// True when the row was written locally.
bool applyRemoteRow(data::Repository &repo, data::TreeTable table, const nlohmann::json &row,
                    const ApplyOptions &options);

} // namespace zephra::cloud
