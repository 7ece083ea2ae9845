/*
 * Builds invitation links from a token and reads a token back from whatever a user opens or
 * pastes. Link building trims the token and base URL and percent-encodes the token. Reading first
 * restores a folded custom-scheme prefix, then tries a small absolute-URL parser and its query
 * pairs, and only when that fails scans the raw text for a token= parameter. A separate helper
 * turns an expiry time into a short countdown label.
 */
#include "cloud/invitation_links.hpp"

#include "base/text.hpp"
#include "base/url_text.hpp"
#include "cloud/backend_client.hpp"
#include "cloud/row_fields.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace zephra::cloud {

namespace {

bool contains(const std::string &text, const std::string &part) {
	return text.find(part) != std::string::npos;
}

// The parts of a URL the token rules need. Only absolute URLs with a scheme parse, the way a
// URL parser given no base behaves.
struct ParsedUrl {
	std::string host;
	std::string path;
	std::multimap<std::string, std::string> query;
};

// Only text whose scheme is a letter followed by letters, digits, '+', '-' or '.', with no
// whitespace anywhere, is accepted; everything else falls through to the pasted-text scan.
std::optional<ParsedUrl> parseUrl(const std::string &text) {
	size_t colon = text.find(':');
	if (colon == std::string::npos || colon == 0) return std::nullopt;
	if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
	for (size_t i = 0; i < colon; ++i) {
		char c = text[i];
		if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
	}
	for (char c : text)
		if (std::isspace(static_cast<unsigned char>(c))) return std::nullopt;
	ParsedUrl url;
	auto pieces = base::splitUrl(std::string_view(text).substr(colon + 1));
	std::string rest = std::move(pieces.base);
	std::string query = std::move(pieces.query);
	if (rest.rfind("//", 0) == 0) {
		rest = rest.substr(2);
		size_t slash = rest.find('/');
		std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
		url.path = slash == std::string::npos ? "" : rest.substr(slash);
		size_t at = authority.rfind('@');
		if (at != std::string::npos) authority = authority.substr(at + 1);
		size_t port = authority.rfind(':');
		if (port != std::string::npos && authority.find(']') == std::string::npos) authority = authority.substr(0, port);
		url.host = base::asciiLower(authority);
	} else {
		// Without "//" the whole remainder becomes the path, and the host stays empty.
		url.path = rest;
	}
	size_t start = 0;
	while (start <= query.size() && !query.empty()) {
		size_t amp = query.find('&', start);
		std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
		if (!pair.empty()) {
			size_t eq = pair.find('=');
			std::string key = pair.substr(0, eq);
			std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
			// A part that fails to decode is kept in its raw form, and a key with no '=' gets an
			// empty value.
			auto k = base::percentDecode(key, true), v = base::percentDecode(value, true);
			url.query.emplace(k ? *k : key, v ? *v : value);
		}
		if (amp == std::string::npos) break;
		start = amp + 1;
	}
	return url;
}

} // namespace

std::string appInviteLink(const std::string &token) {
	return "orvane-api://invite?token=" + base::percentEncode(base::trimmed(token), base::URI_UNRESERVED);
}

std::string webInviteLink(const std::string &base_url, const std::string &token) {
	std::string base = base::trimmed(base_url);
	while (!base.empty() && base.back() == '/') base.pop_back();
	std::string clean = base::trimmed(token);
	if (base.empty() || clean.empty()) return "";
	return base + "/functions/v1/invite-open?token=" + base::percentEncode(clean, base::URI_UNRESERVED);
}

std::string shareInviteLink(const std::string &base_url, const std::string &token) {
	std::string web = webInviteLink(base_url, token);
	return web.empty() ? appInviteLink(token) : web;
}

std::optional<std::string> inviteTokenFromUrl(const std::string &input) {
	std::string text = base::trimmed(input);
	if (text.empty()) return std::nullopt;
	// Some launchers fold the double slash of a custom scheme into one.
	std::string low = base::asciiLower(text);
	if (low.rfind("orvane-api:/", 0) == 0 && low.rfind("orvane-api://", 0) != 0)
		text = "orvane-api://" + text.substr(std::string("orvane-api:/").size());
	bool mentions_invite = contains(base::asciiLower(text), "invite");

	if (auto url = parseUrl(text)) {
		std::optional<std::string> token;
		if (auto it = url->query.find("token"); it != url->query.end()) {
			std::string t = base::trimmed(it->second);
			if (!t.empty()) token = t;
		}
		// A web-page link returns its token, or nothing, without the other checks.
		if (contains(url->path, "invite-open")) return token;
		bool invite_target = url->host == "invite" || url->path == "/invite" ||
		                     (url->path.size() >= 7 && url->path.compare(url->path.size() - 7, 7, "/invite") == 0);
		if (!invite_target) {
			if (token && (mentions_invite || contains(url->path, "invite"))) return token;
			if (!mentions_invite) return std::nullopt;
		}
		return token;
	}

	if (!mentions_invite) return std::nullopt;
	// Pasted text that is not a URL: the first `token=` after "?" or "&".
	std::string lowered = base::asciiLower(text);
	for (size_t at = lowered.find("token="); at != std::string::npos; at = lowered.find("token=", at + 1)) {
		// A '?' or '&' must come just before, so a word such as "mytoken=" is skipped and the
		// search moves on.
		if (at == 0 || (text[at - 1] != '?' && text[at - 1] != '&')) continue;
		size_t start = at + 6;
		size_t end = text.find_first_of("&#", start);
		std::string raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
		auto decoded = base::percentDecode(raw, false);
		std::string value = base::trimmed(decoded ? *decoded : raw);
		// An empty value stops the search instead of trying a later token=.
		if (value.empty()) return std::nullopt;
		return value;
	}
	return std::nullopt;
}

std::string inviteExpiryLabel(std::int64_t expires_at_ms, std::int64_t now_ms) {
	std::int64_t left = expires_at_ms - now_ms;
	if (left <= 0) return "Expired";
	const std::int64_t minute = 60 * 1000, hour = 60 * minute, day = 24 * hour;
	// Counts are truncated, so 90 minutes (5,400,000 ms) gives "1h left" and 30 seconds gives "1m
	// left" through the max with 1.
	if (left >= day) return std::to_string(left / day) + "d left";
	if (left >= hour) return std::to_string(left / hour) + "h left";
	return std::to_string(std::max<std::int64_t>(1, left / minute)) + "m left";
}

} // namespace zephra::cloud
