#pragma once

// What a pull or push reports and which notice (if any) the user sees for it. Pure logic over a
// small state and the caller's clock, so the engine decides when to call it and the rules are
// testable without waiting.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

struct SyncFailure {
	std::string table; // a table name, or `workspace` (a failed pull) / `realtime` (channel failed)
	std::string rowId;
	std::string message;
	bool operator==(const SyncFailure &) const = default;
};

struct SyncResult {
	int synced = 0;   // rows pushed
	std::vector<SyncFailure> failed;
	int replaced = 0; // queued local changes dropped because the remote copy was newer
};

struct SyncNotice {
	std::string kind; // `info` or `danger`
	std::string message;
	int durationMs = 0;
	bool operator==(const SyncNotice &) const = default;
};

inline constexpr int REPLACED_TALLY_DELAY_MS = 400;
inline constexpr int RECENT_SAVE_WINDOW_MS = 12000;
inline constexpr int REPEATED_NOTICE_WINDOW_MS = 15000;
inline constexpr int REALTIME_NOTICE_WINDOW_MS = 60000;

struct ReportState {
	std::optional<std::int64_t> lastRequestSaveMs;
	int tally = 0;                           // replaced changes waiting for their notice
	std::optional<std::int64_t> tallyDueMs;  // when the tally's notice is due
	std::string lastNoticeText;
	std::optional<std::int64_t> lastNoticeMs;
	std::string lastRealtimeText;
	std::optional<std::int64_t> lastRealtimeMs;
};

// Saving a request pushes it at once; replacements right after that are expected, not news.
void noteRequestSaved(ReportState &state, std::int64_t now_ms);

// The notice to show now for `result`, if any. A replaced-only result adds to the tally and
// (re)arms its due time instead; call flushReplacedTally when that time comes.
std::optional<SyncNotice> reportSync(ReportState &state, const SyncResult &result, std::int64_t now_ms);

// At or after the due time: the tally's notice (unless it repeats the last notice within the
// window) and the tally reset. Before it, or with no tally, nothing.
std::optional<SyncNotice> flushReplacedTally(ReportState &state, std::int64_t now_ms);

// Each (table, row id, message) once, in first-seen order.
void addFailure(SyncResult &result, SyncFailure failure);

} // namespace zephra::cloud
