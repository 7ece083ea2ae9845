#pragma once

#include "host/update/minisign_verify.hpp"
#include "host/update/update_settings.hpp"

#include <optional>
#include <string>

namespace zephra::update {

inline constexpr const char *UPDATES_NOT_SET_UP = "Updates are not set up in this build";

// A release offered by a manifest for this build's target.
struct FoundUpdate {
	std::string version;
	std::string notes;
	std::optional<std::string> date;
	std::string url;
	// The manifest's signature field, parsed: what the downloaded package is verified against.
	MinisignSignature signature;
	// The running version it was compared with.
	std::string current_version;
};

// Which releases a check offers.
enum class VersionRule {
	StrictlyNewer, // the ordinary update
	StrictlyOlder, // going back one release
};

struct CheckResult {
	// None when the manifest's release does not pass the version rule.
	std::optional<FoundUpdate> update;
	// Set when the check failed; the text the caller reports.
	std::optional<std::string> error;
};

// Fetches the manifest at `manifest_url`, picks this build's target, checks that the entry's
// signature parses, and applies the version rule. Blocks on the network: call it from a
// worker. Failures to reach or read the manifest (unreachable, non-2xx status, not a valid
// manifest) all start with "Could not fetch a valid release JSON from the remote", so callers
// that treat a missing manifest as "nothing there" can tell them from real failures.
CheckResult checkForUpdate(const UpdateSettings &settings, const std::string &manifest_url, VersionRule rule);

// True for the failures that mean "no readable manifest" rather than a broken release: the
// lower-cased text contains "404", "could not fetch" or "not found", or "release json".
bool meansManifestMissing(const std::string &error);

} // namespace zephra::update
