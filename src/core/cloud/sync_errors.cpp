/*
 * Classifies backend and transport error texts by matching lowercase substrings, and rewrites them
 * into texts a user can act on. isOfflineError and isAccessPolicyError each lowercase the text and
 * test a fixed phrase list. mapSyncError tries offline first, then access policy, so a text that
 * matches both gets the offline text. A missing-column error keeps its own wording with the
 * migration hint appended, and any other text passes through unchanged.
 */
#include "cloud/sync_errors.hpp"

#include "base/text.hpp"

#include <array>

namespace zephra::cloud {

namespace {

// The needles must already be lowercase, since only the haystack is expected to be lowered by the
// caller.
bool containsAny(const std::string &lowered, std::initializer_list<std::string_view> needles) {
	for (std::string_view needle : needles) {
		if (lowered.find(needle) != std::string::npos) {
			return true;
		}
	}
	return false;
}

// "could not find the '<name>' column": the schema cache of an older backend lacks a column.
bool namesMissingColumn(const std::string &lowered) {
	std::string_view head = "could not find the '";
	std::size_t start = lowered.find(head);
	// True when some "could not find the '" is followed anywhere later by "' column". For "Could
	// not find the 'favorite' column of 'requests'", the head is found at 0 and the close after
	// it, so the result is true.
	while (start != std::string::npos) {
		std::size_t after = start + head.size();
		std::size_t close = lowered.find("' column", after);
		if (close != std::string::npos) {
			return true;
		}
		start = lowered.find(head, after);
	}
	return false;
}

} // namespace

bool isAccessPolicyError(std::string_view text) {
	return containsAny(base::asciiLower(text), {"row-level security", "violates policy", "permission denied"});
}

bool isOfflineError(std::string_view text) {
	return containsAny(base::asciiLower(text),
	                   {"load failed", "failed to fetch", "networkerror", "network request failed", "err_internet_disconnected",
	                    "the internet connection appears to be offline", "offline"});
}

std::string mapSyncError(std::string_view text) {
	// The order decides overlaps: "Permission denied: offline" becomes the offline text, not the
	// access-policy one.
	if (isOfflineError(text)) {
		return std::string(OFFLINE_TEXT);
	}
	if (isAccessPolicyError(text)) {
		return std::string(ACCESS_POLICY_TEXT);
	}
	std::string lowered = base::asciiLower(text);
	// Any of these words alone is enough. "scripts is not allowed" gets the hint even without the
	// column phrase.
	if (containsAny(lowered, {"favorite", "scripts", "schema cache"}) || namesMissingColumn(lowered)) {
		return std::string(text) + std::string(MISSING_COLUMNS_HINT);
	}
	return std::string(text);
}

} // namespace zephra::cloud
