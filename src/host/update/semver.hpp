#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::update {

// A semantic version: MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD].
struct SemVer {
	unsigned long long major = 0;
	unsigned long long minor = 0;
	unsigned long long patch = 0;
	// Dot-separated identifiers after '-'; empty for a release.
	std::vector<std::string> prerelease;
	// Dot-separated identifiers after '+'; kept for display, never compared.
	std::vector<std::string> build;
};

// Strict parse (no leading "v", no leading zeros in numbers, no empty identifiers).
// Nullopt for anything that is not a semantic version.
std::optional<SemVer> parseSemVer(std::string_view text);

// Precedence: negative when a < b, zero when equal, positive when a > b. Build metadata does
// not take part, so 1.0.0+a and 1.0.0+b are equal.
int compareSemVer(const SemVer &a, const SemVer &b);

} // namespace zephra::update
