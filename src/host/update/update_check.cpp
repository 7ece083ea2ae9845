/*
 * Fetches a release manifest with libcurl under a size cap, parses it and decides whether its
 * release is offered to this build. checkForUpdate checks the settings, the public key and the
 * running version before any network work. It then fetches the text through fetchManifest, whose
 * collect callback gathers the body into a Fetched. Next it picks this build's platform entry,
 * parses that entry's signature, and compares the versions under the given rule.
 */
#include "host/update/update_check.hpp"

#include "host/update/minisign_verify.hpp"
#include "host/update/update_manifest.hpp"
#include "host/update/update_transfer.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::update {

namespace {

constexpr const char *FETCH_FAILED = "Could not fetch a valid release JSON from the remote: ";
// A manifest is a few hundred bytes; anything this large is not one.
constexpr size_t MAX_MANIFEST_BYTES = 1 << 20;

struct Fetched {
	std::string body;
	bool too_large = false;
};

// libcurl write callback. Returning 0 instead of n makes curl abort the transfer. too_large
// records why, so the size can be reported instead of curl's write error. Example: with 1 MiB - 10
// bytes held, a 16-byte chunk is refused.
size_t collect(char *data, size_t size, size_t count, void *user) {
	auto *out = static_cast<Fetched *>(user);
	size_t n = size * count;
	if (out->body.size() + n > MAX_MANIFEST_BYTES) {
		out->too_large = true;
		return 0;
	}
	out->body.append(data, n);
	return n;
}

// The manifest's text, or the failure (already prefixed).
std::optional<std::string> fetchManifest(const std::string &url, std::string &error) {
	CurlEasy curl = newUpdateTransfer(url);
	if (!curl) {
		error = std::string(FETCH_FAILED) + "the transfer could not be set up";
		return std::nullopt;
	}
	Fetched fetched;
	// The buffer must hold CURL_ERROR_SIZE bytes. It is zeroed so an empty first byte means curl
	// left no message.
	char curl_error[CURL_ERROR_SIZE] = {0};
	curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
	curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &fetched);
	curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, curl_error);
	curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
	// Stored manifests may be served compressed.
	curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
	CURLcode rc = curl_easy_perform(curl.get());
	// Checked before rc, because the aborted write also shows up as a curl failure.
	if (fetched.too_large) {
		error = std::string(FETCH_FAILED) + "the document is larger than 1 MiB";
		return std::nullopt;
	}
	if (rc != CURLE_OK) {
		error = std::string(FETCH_FAILED) + (curl_error[0] ? curl_error : curl_easy_strerror(rc));
		return std::nullopt;
	}
	// Read only after a finished transfer, since a status such as 404 is not a curl error.
	long status = 0;
	curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
	if (status < 200 || status > 299) {
		error = std::string(FETCH_FAILED) + "the server answered with status " + std::to_string(status);
		return std::nullopt;
	}
	return std::move(fetched.body);
}

} // namespace

// Every error from fetchManifest and every manifest parse error begins with FETCH_FAILED, which
// contains "could not fetch". All of them therefore count as missing here, not only a 404.
bool meansManifestMissing(const std::string &error) {
	std::string lower = error;
	std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
	return lower.find("404") != std::string::npos || lower.find("could not fetch") != std::string::npos ||
	       lower.find("not found") != std::string::npos || lower.find("release json") != std::string::npos;
}

CheckResult checkForUpdate(const UpdateSettings &settings, const std::string &manifest_url, VersionRule rule) {
	CheckResult result;
	// Nothing is fetched when the build has no update source or key.
	if (settings.base_url.empty() || settings.public_key.empty()) {
		result.error = UPDATES_NOT_SET_UP;
		return result;
	}
	auto key = parseMinisignPublicKey(settings.public_key);
	if (auto *why = std::get_if<std::string>(&key)) {
		result.error = "The update public key of this build is invalid: " + *why;
		return result;
	}
	auto current = parseSemVer(settings.current_version);
	if (!current) {
		result.error = "The running version \"" + settings.current_version + "\" is not a semantic version";
		return result;
	}
	std::string error;
	auto document = fetchManifest(manifest_url, error);
	if (!document) {
		result.error = error;
		return result;
	}
	auto parsed = parseUpdateManifest(*document);
	if (auto *why = std::get_if<std::string>(&parsed)) {
		// Parse reasons get the fetch prefix, so meansManifestMissing treats a malformed manifest
		// as missing.
		result.error = FETCH_FAILED + *why;
		return result;
	}
	auto &manifest = std::get<UpdateManifest>(parsed);
	auto entry = manifest.platforms.find(settings.target);
	if (entry == manifest.platforms.end()) {
		result.error = "The release offers no package for this platform (" + settings.target + ")";
		return result;
	}
	auto signature = parseMinisignSignature(entry->second.signature);
	if (auto *why = std::get_if<std::string>(&signature)) {
		result.error = "The release's signature for " + settings.target + " is malformed: " + *why;
		return result;
	}
	// order compares the manifest's release with the running version. Example: 1.3.0 against 1.2.0
	// is positive, so it is offered under StrictlyNewer. An equal version is offered under neither
	// rule.
	int order = compareSemVer(manifest.semver, *current);
	bool offered = rule == VersionRule::StrictlyNewer ? order > 0 : order < 0;
	if (!offered) {
		// Neither update nor error: the release does not pass the rule.
		return result;
	}
	result.update = FoundUpdate {manifest.version,
	                             manifest.notes,
	                             manifest.pub_date,
	                             entry->second.url,
	                             std::get<MinisignSignature>(std::move(signature)),
	                             settings.current_version};
	return result;
}

} // namespace zephra::update
