/*
 * Builds a fallback request name from a method and URL. suggestRequestName keeps any name that is
 * not a placeholder; otherwise it turns the method into a capitalised verb and has pathSegments
 * split the URL path into decoded, trimmed segments, dropping generic ones such as api or version
 * markers. The last one or two segments then name the resource. A last segment that looks like an
 * identifier (digits, 24 hex digits, a UUID or a placeholder) gives the "X by Id" form.
 */
#include "interchange/curl/curl_request_name.hpp"

#include "interchange/curl/curl_parse.hpp"
#include "pipeline/text_util.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace zephra::interchange {

namespace {

bool isAsciiAlpha(char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(char c) {
	return c >= '0' && c <= '9';
}
bool isHex(char c) {
	return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isWordChar(char c) {
	return isAsciiAlpha(c) || isAsciiDigit(c) || c == '_';
}

// First letter upper case, the rest lower case (ASCII letters; other characters unchanged).
std::string capitalised(std::string_view word) {
	std::string out = pipeline::asciiLower(word);
	if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') {
		out[0] = static_cast<char>(out[0] - 'a' + 'A');
	}
	return out;
}

// Segments that say nothing about the resource: api, rest, v, v2, v1.2 …
bool isGenericSegment(std::string_view segment) {
	// Compared after lowercasing, so "API" and "Rest" also count as generic.
	static constexpr std::array<std::string_view, 11> GENERIC = {"api",    "apis",     "rest",    "graphql", "public", "private",
	                                                             "internal", "service", "services", "app",     "v"};
	std::string lower = pipeline::asciiLower(segment);
	if (std::find(GENERIC.begin(), GENERIC.end(), lower) != GENERIC.end()) {
		return true;
	}
	// v followed by digits, optionally with .digits groups
	if (lower.size() < 2 || lower[0] != 'v') {
		return false;
	}
	// need_digit is true at the start and after each dot, so "v1.2" passes while "v1." and "v.1"
	// fail.
	bool need_digit = true;
	for (size_t i = 1; i < lower.size(); ++i) {
		if (isAsciiDigit(lower[i])) {
			need_digit = false;
		} else if (lower[i] == '.' && !need_digit) {
			need_digit = true;
		} else {
			return false;
		}
	}
	return !need_digit;
}

bool isUuid(std::string_view s) {
	if (s.size() != 36) {
		return false;
	}
	// The 8-4-4-4-12 layout: dashes at 8, 13, 18 and 23, hex digits everywhere else.
	for (size_t i = 0; i < 36; ++i) {
		bool dash = i == 8 || i == 13 || i == 18 || i == 23;
		if (dash ? s[i] != '-' : !isHex(s[i])) {
			return false;
		}
	}
	// Index 14 opens the third group and 19 the fourth; the version must be 1–5 and the variant 8,
	// 9, a or b in either case.
	char version = s[14];
	char variant = static_cast<char>(pipeline::asciiLower(s.substr(19, 1))[0]);
	return version >= '1' && version <= '5' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

// `:name`, `{name}` or `{{name}}` with a name of word characters: that name.
std::optional<std::string> placeholderName(std::string_view s) {
	std::string_view inner;
	// The double-brace test runs before the single-brace one, so "{{id}}" yields "id" rather than
	// "{id}", which would fail the word-character check.
	if (s.size() > 1 && s[0] == ':') {
		inner = s.substr(1);
	} else if (s.size() > 4 && s.substr(0, 2) == "{{" && s.substr(s.size() - 2) == "}}") {
		inner = s.substr(2, s.size() - 4);
	} else if (s.size() > 2 && s[0] == '{' && s.back() == '}') {
		inner = s.substr(1, s.size() - 2);
	} else {
		return std::nullopt;
	}
	if (inner.empty() || !std::all_of(inner.begin(), inner.end(), isWordChar)) {
		return std::nullopt;
	}
	return std::string(inner);
}

bool isIdentifierSegment(std::string_view s) {
	if (placeholderName(s)) {
		return true;
	}
	// Catches double-brace text whose inner part is not all word characters, such as
	// "{{user-id}}", which placeholderName rejects.
	if (s.size() > 4 && s.substr(0, 2) == "{{" && s.substr(s.size() - 2) == "}}") {
		return true;
	}
	if (!s.empty() && std::all_of(s.begin(), s.end(), isAsciiDigit)) {
		return true;
	}
	if (s.size() == 24 && std::all_of(s.begin(), s.end(), isHex)) {
		return true;
	}
	return isUuid(s);
}

std::string words(std::string_view s) {
	// Example: ":user_id" loses its colon and becomes "User Id"; "report-list.json" loses its
	// extension and becomes "Report List". A dot with nothing after it is kept.
	while (!s.empty() && (s.front() == ':' || s.front() == '{')) {
		s.remove_prefix(1);
	}
	while (!s.empty() && s.back() == '}') {
		s.remove_suffix(1);
	}
	// A trailing extension: a dot and letters or digits.
	size_t dot = s.rfind('.');
	if (dot != std::string_view::npos && dot + 1 < s.size() &&
	    std::all_of(s.begin() + static_cast<std::ptrdiff_t>(dot) + 1, s.end(), [](char c) { return isAsciiAlpha(c) || isAsciiDigit(c); })) {
		s = s.substr(0, dot);
	}
	std::string out;
	size_t i = 0;
	while (i < s.size()) {
		while (i < s.size() && (s[i] == '-' || s[i] == '_')) {
			++i;
		}
		size_t start = i;
		while (i < s.size() && s[i] != '-' && s[i] != '_') {
			++i;
		}
		if (i > start) {
			if (!out.empty()) {
				out.push_back(' ');
			}
			out += capitalised(s.substr(start, i - start));
		}
	}
	return out;
}

std::string idName(std::string_view s) {
	if (auto name = placeholderName(s)) {
		std::string w = words(*name);
		// Only word-character placeholders lend their own name ("{user_id}" gives "User Id");
		// digits, hex ids, UUIDs and other double-brace forms all read "Id".
		return pipeline::asciiLower(w) == "id" ? "Id" : w;
	}
	return "Id";
}

std::vector<std::string> pathSegments(std::string_view url) {
	// The fragment and query are cut before the scheme is looked for, so neither can leak into a
	// segment.
	url = url.substr(0, url.find('#'));
	url = url.substr(0, url.find('?'));
	std::string_view path;
	size_t scheme_end = 0;
	if (!url.empty() && isAsciiAlpha(url[0])) {
		size_t i = 1;
		while (i < url.size() && (isAsciiAlpha(url[i]) || isAsciiDigit(url[i]) || url[i] == '+' || url[i] == '.' || url[i] == '-')) {
			++i;
		}
		if (url.substr(i, 3) == "://") {
			scheme_end = i + 3;
		}
	}
	// With a scheme, the path starts at the first slash after the authority, or is empty. A URL
	// opening with a "{{…}}" base keeps what follows the first "}}"; anything else is taken as the
	// path itself.
	if (scheme_end > 0) {
		size_t slash = url.find('/', scheme_end);
		path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
	} else if (url.substr(0, 2) == "{{" && url.find("}}", 2) != std::string_view::npos) {
		path = url.substr(url.find("}}", 2) + 2);
	} else {
		path = url;
	}
	std::vector<std::string> segments;
	size_t start = 0;
	// The `<=` lets the loop read the empty piece after a trailing slash; empty pieces are
	// dropped, and a malformed escape keeps its raw text.
	while (start <= path.size()) {
		size_t end = std::min(path.find('/', start), path.size());
		std::string raw(path.substr(start, end - start));
		std::string decoded = decodeUriComponent(raw).value_or(raw);
		std::string segment(pipeline::trimJs(decoded));
		if (!segment.empty() && !isGenericSegment(segment)) {
			segments.push_back(std::move(segment));
		}
		start = end + 1;
	}
	return segments;
}

} // namespace

std::string suggestRequestName(std::string_view name, std::string_view method, std::string_view url) {
	std::string placeholder = pipeline::asciiLower(pipeline::trimJs(name));
	// Any other name comes back exactly as given, untrimmed.
	if (!placeholder.empty() && placeholder != "new request" && placeholder != "untitled request") {
		return std::string(name);
	}
	std::string verb = capitalised(pipeline::trimJs(method));
	if (verb.empty()) {
		verb = "Get";
	}
	std::vector<std::string> segments = pathSegments(url);
	if (segments.empty()) {
		// A URL with no resource segments returns the name unchanged, even when it is a
		// placeholder.
		return std::string(name);
	}
	if (segments.size() == 1) {
		return verb + " " + words(segments[0]);
	}
	const std::string &last = segments.back();
	const std::string &previous = segments[segments.size() - 2];
	if (isIdentifierSegment(last)) {
		return verb + " " + words(previous) + " by " + idName(last);
	}
	return verb + " " + words(last) + " by " + words(previous);
}

} // namespace zephra::interchange
