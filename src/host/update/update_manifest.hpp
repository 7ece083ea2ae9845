#pragma once

#include "host/update/semver.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace zephra::update {

// One target's entry in a manifest: where its package is and the package's signature (the
// .minisig text, usually Base64-encoded).
struct PlatformPackage {
	std::string url;
	std::string signature;
};

// An update manifest (latest.json / previous.json).
struct UpdateManifest {
	std::string version;
	SemVer semver;
	std::string notes; // "" when absent
	std::optional<std::string> pub_date;
	std::map<std::string, PlatformPackage> platforms;
};

// Parses the manifest document. A failure is a message describing what is wrong; callers
// prefix it (see update_check.hpp for why the prefix matters).
std::variant<UpdateManifest, std::string> parseUpdateManifest(const std::string &document);

} // namespace zephra::update
