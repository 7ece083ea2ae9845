#pragma once

// A signed-in user's own data across devices: globals, environments (own, and teammates' in
// shared workspaces) and request history — pulled, applied and pushed from the shared queue.

#include "cloud/sync_context.hpp"
#include "cloud/sync_report.hpp"
#include "data/repository.hpp"

#include <string>

namespace zephra::cloud {

inline constexpr std::string_view TEAMMATE_ENV_NOT_LINKED =
    "Environment is not linked to a shared workspace. The owner should save it once while on the team workspace.";
inline constexpr std::string_view TEAMMATE_ENV_NOT_IN_CLOUD =
    "Environment is not in the cloud yet. The owner should open it and save once.";

// The meta row holding the stamp of the globals last written or applied.
std::string globalsMetaKey(const std::string &user_id);

// Applying one remote row (on the data executor); true when something was written.
bool applyUserGlobals(data::Repository &repo, const std::string &user_id, const json &row);
bool applyUserEnvironment(data::Repository &repo, const json &row);
bool applyUserHistory(data::Repository &repo, const json &row);
// A realtime row of `user_globals`, `user_environments` or `user_history`.
bool applyUserRow(data::Repository &repo, const std::string &table, const std::string &user_id, const json &row);

// The user's globals row, every live environment the backend lets the user see, and the newest
// 500 history rows; applied in that order. Null, or the first error.
OptText pullUserData(const SyncContext &ctx);

// Pushes the queued `user_*` rows; failures stay queued and are added to `result`.
void pushUserRows(const SyncContext &ctx, SyncResult &result);

} // namespace zephra::cloud
