#pragma once

// Uploading the queue of local changes: the push pass (drops, user data, then rounds with
// parents first), making sure parents exist remotely, and pushing one row at once.

#include "cloud/sync_context.hpp"
#include "cloud/sync_report.hpp"

#include <set>
#include <string>

namespace zephra::cloud {

inline constexpr int MAX_PUSH_ROUNDS = 25;
// Upserts of one table go up together, this many rows to a request.
inline constexpr std::size_t PUSH_BATCH_ROWS = 500;

// Pushed and replaced counts of one round; its failures are added to `result`.
struct RoundTotals {
	int pushed = 0;
	int replaced = 0;
};

// One full pass: drop queue rows that can never be pushed, push the user-data rows, then at
// most 25 rounds until one pushes and replaces nothing.
SyncResult pushPass(const SyncContext &ctx);
RoundTotals pushRound(const SyncContext &ctx, SyncResult &result, std::set<std::string> *confirmed = nullptr);

// Saving or renaming: the row goes up now, overwriting the remote copy. Null on success, else
// the error text (the offline text while offline).
OptText pushRowNow(const SyncContext &ctx, const std::string &table, const std::string &row_id);

// The collection and parent folder of a folder or request payload exist remotely afterwards
// (pushed from the local copy when missing); null, or the first error. Parents found or pushed
// are added to `confirmed` (when given) and not fetched again: rows are never removed remotely,
// so within one pass a parent that exists keeps existing.
OptText ensureParents(const SyncContext &ctx, const std::string &table, const json &payload,
                      std::set<std::string> *confirmed = nullptr);

} // namespace zephra::cloud
