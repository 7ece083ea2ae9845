/*
 * Checks that a release manifest's JSON has the expected shape and copies its fields into an
 * UpdateManifest. A failure returns a short unprefixed reason. "version" must be a semantic
 * version, and "platforms" must map each target to the strings url and signature. "notes" and
 * "pub_date" may be absent or null.
 */
#include "host/update/update_manifest.hpp"

#include "base/bounded_json.hpp"

#include <nlohmann/json.hpp>

#include <regex>

namespace zephra::update {

using nlohmann::json;

namespace {

// Checks only the shape (digits, separators, optional fraction, Z or offset), not whether the
// month, day or hour exists. The static regex is built once.
bool isRfc3339(const std::string &s) {
	static const std::regex pattern(
	    R"(^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)");
	return std::regex_match(s, pattern);
}

} // namespace

std::variant<UpdateManifest, std::string> parseUpdateManifest(const std::string &document) {
	auto parsed = base::parseBoundedJson(document);
	if (!parsed.value) {
		return std::string("the document is not JSON");
	}
	json doc = std::move(*parsed.value);
	if (!doc.is_object()) {
		return std::string("the document is not a JSON object");
	}
	UpdateManifest m;
	if (!doc.contains("version") || !doc["version"].is_string()) {
		return std::string("`version` is missing or not a string");
	}
	m.version = doc["version"].get<std::string>();
	auto semver = parseSemVer(m.version);
	if (!semver) {
		return "`version` \"" + m.version + "\" is not a semantic version";
	}
	m.semver = *semver;
	if (doc.contains("notes") && !doc["notes"].is_null()) {
		if (!doc["notes"].is_string()) {
			return std::string("`notes` is not a string");
		}
		m.notes = doc["notes"].get<std::string>();
	}
	if (doc.contains("pub_date") && !doc["pub_date"].is_null()) {
		if (!doc["pub_date"].is_string() || !isRfc3339(doc["pub_date"].get<std::string>())) {
			return std::string("`pub_date` is not an RFC 3339 time");
		}
		m.pub_date = doc["pub_date"].get<std::string>();
	}
	if (!doc.contains("platforms") || !doc["platforms"].is_object()) {
		return std::string("`platforms` is missing or not an object");
	}
	// One malformed platform entry rejects the whole manifest. Fields other than url and signature
	// are ignored.
	for (const auto &[target, entry] : doc["platforms"].items()) {
		if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
		    !entry["signature"].is_string()) {
			return "`platforms." + target + "` needs the strings `url` and `signature`";
		}
		m.platforms[target] = PlatformPackage {entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
	}
	return m;
}

} // namespace zephra::update
