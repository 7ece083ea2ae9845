/*
 * Decides which notice, if any, a sync pass shows, using a ReportState the caller keeps and the
 * caller's clock. reportSync sorts each result into one of four paths: replaced-only results feed
 * a delayed tally, large structural failures stay silent, realtime failures get their own
 * one-minute repeat check, and other failures become an info or danger notice. flushReplacedTally
 * later turns the tally into a single notice. Every notice returned goes through shown, which
 * records its text and time so that repeatsLastNotice can drop the same text within 15000 ms.
 */
#include "cloud/sync_report.hpp"

#include "base/text.hpp"
#include "cloud/sync_errors.hpp"

#include <algorithm>

namespace zephra::cloud {

namespace {

// The text is lowered once, so needles must already be lowercase; one substring match is enough.
bool mentions(const std::string &text, std::initializer_list<std::string_view> needles) {
	std::string lowered = base::asciiLower(text);
	return std::any_of(needles.begin(), needles.end(),
	                   [&](std::string_view n) { return lowered.find(n) != std::string::npos; });
}

bool isPolicyText(const std::string &message) {
	return mentions(message, {"row-level security", "violates policy", "access policy"});
}

// Rule for a workspace the user cannot reach: dozens of rows failing the same structural way
// would otherwise flood the user with a notice on every pass.
bool isSilentBulkFailure(const SyncResult &result) {
	// Only more than 25 failures with nothing pushed qualify: 26 failures and synced 0 go on,
	// while 25 failures, or 26 with synced 1, still get a notice.
	if (result.failed.size() <= 25 || result.synced != 0) {
		return false;
	}
	// A single foreign-key failure silences the whole result, but policy wording must appear in
	// every failure.
	bool foreign_key = std::any_of(result.failed.begin(), result.failed.end(), [](const SyncFailure &f) {
		return mentions(f.message, {"foreign key", "collection_id_fkey"});
	});
	bool all_policy = std::all_of(result.failed.begin(), result.failed.end(),
	                              [](const SyncFailure &f) { return isPolicyText(f.message); });
	return foreign_key || all_policy;
}

// Example: last notice at 1000 ms with the same text; at 15999 it is a repeat, at 16000 it shows
// again.
bool repeatsLastNotice(const ReportState &state, const std::string &text, std::int64_t now_ms) {
	return state.lastNoticeMs && state.lastNoticeText == text && now_ms - *state.lastNoticeMs < REPEATED_NOTICE_WINDOW_MS;
}

SyncNotice shown(ReportState &state, SyncNotice notice, std::int64_t now_ms) {
	state.lastNoticeText = notice.message;
	state.lastNoticeMs = now_ms;
	return notice;
}

} // namespace

void noteRequestSaved(ReportState &state, std::int64_t now_ms) {
	state.lastRequestSaveMs = now_ms;
}

void addFailure(SyncResult &result, SyncFailure failure) {
	if (std::find(result.failed.begin(), result.failed.end(), failure) == result.failed.end()) {
		result.failed.push_back(std::move(failure));
	}
}

// Failures take priority: replacements in a result that also has failures never reach the tally.
std::optional<SyncNotice> reportSync(ReportState &state, const SyncResult &result, std::int64_t now_ms) {
	if (result.failed.empty()) {
		if (result.replaced <= 0) {
			return std::nullopt;
		}
		// Replacements within 12000 ms of noteRequestSaved are dropped outright, not deferred.
		if (state.lastRequestSaveMs && now_ms - *state.lastRequestSaveMs < RECENT_SAVE_WINDOW_MS) {
			return std::nullopt;
		}
		// Each replaced-only result adds to the tally and pushes the due time back: 2 at t=0 and 3
		// at t=300 give a tally of 5, due at 700.
		state.tally += result.replaced;
		state.tallyDueMs = now_ms + REPLACED_TALLY_DELAY_MS;
		return std::nullopt;
	}
	if (isSilentBulkFailure(result)) {
		return std::nullopt;
	}
	// Only the first failure chooses the wording; the rest only add to the count.
	const SyncFailure &first = result.failed.front();
	// Realtime failures repeat-check by message over 60000 ms, and are then recorded as the last
	// notice too.
	if (first.table == "realtime") {
		if (state.lastRealtimeMs && state.lastRealtimeText == first.message &&
		    now_ms - *state.lastRealtimeMs < REALTIME_NOTICE_WINDOW_MS) {
			return std::nullopt;
		}
		state.lastRealtimeText = first.message;
		state.lastRealtimeMs = now_ms;
		return shown(state, SyncNotice {"info", first.message, 10000}, now_ms);
	}
	SyncNotice notice;
	if (first.message == OFFLINE_TEXT) {
		notice = SyncNotice {"info", first.message, 6000};
	} else if (result.failed.size() == 1) {
		notice = SyncNotice {"danger", "Sync failed: " + first.message, 8000};
	} else {
		notice = SyncNotice {"danger",
		                     "Sync failed for " + std::to_string(result.failed.size()) + " changes. " + first.message,
		                     8000};
	}
	// The composed text is compared, so a different failure count counts as a new notice.
	if (repeatsLastNotice(state, notice.message, now_ms)) {
		return std::nullopt;
	}
	return shown(state, std::move(notice), now_ms);
}

std::optional<SyncNotice> flushReplacedTally(ReportState &state, std::int64_t now_ms) {
	if (!state.tallyDueMs || now_ms < *state.tallyDueMs || state.tally <= 0) {
		return std::nullopt;
	}
	// The tally is cleared before the repeat check, so a suppressed tally notice is dropped, not
	// retried.
	int tally = state.tally;
	state.tally = 0;
	state.tallyDueMs.reset();
	std::string text = tally == 1 ? std::string("A newer cloud copy replaced a pending local change.")
	                              : "A newer cloud copy replaced " + std::to_string(tally) + " pending local changes.";
	if (repeatsLastNotice(state, text, now_ms)) {
		return std::nullopt;
	}
	return shown(state, SyncNotice {"info", std::move(text), 8000}, now_ms);
}

} // namespace zephra::cloud
