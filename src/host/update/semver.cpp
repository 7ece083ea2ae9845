/*
 * Parses and orders semantic versions. parseSemVer cuts off the build part at the first '+', then
 * the pre-release at the first '-' of what remains, and then splits the core at two dots into
 * three numbers. compareSemVer ranks versions by major, minor and patch, then by pre-release
 * identifiers, and ignores build.
 */
#include "host/update/semver.hpp"

#include <algorithm>
#include <charconv>

namespace zephra::update {

namespace {

// True only for a non-empty run of ASCII digits.
bool isDigits(std::string_view s) {
	if (s.empty()) {
		return false;
	}
	for (char c : s) {
		if (c < '0' || c > '9') {
			return false;
		}
	}
	return true;
}

// "0" is allowed, while "01" is refused. from_chars fails on values above the range of unsigned
// long long, so a 21-digit number gives nullopt.
std::optional<unsigned long long> parseNumber(std::string_view s) {
	if (!isDigits(s) || (s.size() > 1 && s[0] == '0')) {
		return std::nullopt;
	}
	unsigned long long value = 0;
	auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
	if (ec != std::errc() || end != s.data() + s.size()) {
		return std::nullopt; // out of range
	}
	return value;
}

// The flag is true for pre-release identifiers, which refuse numeric leading zeros such as "01",
// and false for build identifiers, which allow them. An empty identifier, as in "a..b" or a
// trailing dot, fails either way.
std::optional<std::vector<std::string>> parseIdentifiers(std::string_view s, bool numeric_without_leading_zero) {
	std::vector<std::string> out;
	size_t start = 0;
	while (true) {
		size_t dot = s.find('.', start);
		std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
		if (id.empty()) {
			return std::nullopt;
		}
		for (char c : id) {
			bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
			if (!ok) {
				return std::nullopt;
			}
		}
		if (numeric_without_leading_zero && isDigits(id) && id.size() > 1 && id[0] == '0') {
			return std::nullopt;
		}
		out.emplace_back(id);
		if (dot == std::string_view::npos) {
			return out;
		}
		start = dot + 1;
	}
}

} // namespace

std::optional<SemVer> parseSemVer(std::string_view text) {
	SemVer v;
	// Example: for "1.2.3-rc.1+b5", build is ["b5"], pre-release is ["rc","1"] and the core is
	// "1.2.3". Since '+' is found first, a '-' after it stays part of the build.
	size_t plus = text.find('+');
	if (plus != std::string_view::npos) {
		auto build = parseIdentifiers(text.substr(plus + 1), false);
		if (!build) {
			return std::nullopt;
		}
		v.build = std::move(*build);
		text = text.substr(0, plus);
	}
	size_t dash = text.find('-');
	if (dash != std::string_view::npos) {
		auto pre = parseIdentifiers(text.substr(dash + 1), true);
		if (!pre) {
			return std::nullopt;
		}
		v.prerelease = std::move(*pre);
		text = text.substr(0, dash);
	}
	size_t dot1 = text.find('.');
	size_t dot2 = dot1 == std::string_view::npos ? dot1 : text.find('.', dot1 + 1);
	if (dot2 == std::string_view::npos) {
		return std::nullopt;
	}
	auto major = parseNumber(text.substr(0, dot1));
	auto minor = parseNumber(text.substr(dot1 + 1, dot2 - dot1 - 1));
	auto patch = parseNumber(text.substr(dot2 + 1));
	if (!major || !minor || !patch) {
		return std::nullopt;
	}
	v.major = *major;
	v.minor = *minor;
	v.patch = *patch;
	return v;
}

int compareSemVer(const SemVer &a, const SemVer &b) {
	auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
	if (int c = cmp(a.major, b.major)) {
		return c;
	}
	if (int c = cmp(a.minor, b.minor)) {
		return c;
	}
	if (int c = cmp(a.patch, b.patch)) {
		return c;
	}
	// A pre-release ranks below the release it precedes.
	if (a.prerelease.empty() || b.prerelease.empty()) {
		// Compares the "is a release" flags: 1.0.0 against 1.0.0-rc gives cmp(true,false) = 1. Two
		// releases give 0.
		return cmp(a.prerelease.empty(), b.prerelease.empty());
	}
	size_t n = std::min(a.prerelease.size(), b.prerelease.size());
	for (size_t i = 0; i < n; ++i) {
		const std::string &x = a.prerelease[i];
		const std::string &y = b.prerelease[i];
		bool xn = isDigits(x);
		bool yn = isDigits(y);
		if (xn && yn) {
			// Identifiers have no leading zeros, so the longer number is the larger one; this
			// also holds for numbers beyond 64 bits.
			if (int c = cmp(x.size(), y.size())) {
				return c;
			}
			if (int c = x.compare(y)) {
				return c < 0 ? -1 : 1;
			}
		} else if (xn != yn) {
			return xn ? -1 : 1; // numeric identifiers rank below alphanumeric ones
		} else if (int c = x.compare(y)) {
			return c < 0 ? -1 : 1;
		}
	}
	// When every shared identifier is equal, the longer list ranks higher: 1.0.0-alpha <
	// 1.0.0-alpha.1.
	return cmp(a.prerelease.size(), b.prerelease.size());
}

} // namespace zephra::update
