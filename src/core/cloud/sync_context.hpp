#pragma once

// What one sync step needs to know: where the local data lives, how to reach the backend, who
// is signed in and in which workspace, and whether the step is still wanted.

#include "cloud/sync_remote.hpp"
#include "data/local_data.hpp"
#include "data/records.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

struct SyncContext {
	data::LocalData *local = nullptr;
	RestCall call;
	OptText workspaceId;                     // the current cloud workspace, if any
	OptText userId;                          // the signed-in user, if any
	std::optional<data::Role> role;          // the user's role in the current workspace
	std::vector<std::string> cloudWorkspaceIds; // every workspace in the user's list
	std::function<bool()> online;            // unset: online
	std::function<bool()> current;           // unset: always current (no generation to outlive)

	bool isOnline() const {
		return !online || online();
	}
	bool isCurrent() const {
		return !current || current();
	}
	// Runs `job` on the data executor and waits; a failed job rethrows its exception.
	template <typename F>
	auto onData(F job) const {
		return local->run(std::move(job)).get();
	}
};

} // namespace zephra::cloud
