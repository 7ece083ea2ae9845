#include "cloud/invitation_links.hpp"

#include "cloud/backend_client.hpp"
#include "cloud/row_fields.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace zephra::cloud {

namespace {

using row_fields::trim;

std::string lower(std::string text) {
	for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return text;
}

bool contains(const std::string &text, const std::string &part) {
	return text.find(part) != std::string::npos;
}

int hexValue(char c) {
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

// decodeURIComponent: nullopt when an escape is malformed.
std::optional<std::string> uriDecode(const std::string &text, bool plus_is_space) {
	std::string out;
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '%') {
			if (i + 2 >= text.size()) return std::nullopt;
			int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
			if (hi < 0 || lo < 0) return std::nullopt;
			out += static_cast<char>(hi * 16 + lo);
			i += 2;
		} else if (plus_is_space && text[i] == '+') {
			out += ' ';
		} else {
			out += text[i];
		}
	}
	return out;
}

// The parts of a URL the token rules need. Only absolute URLs with a scheme parse, the way a
// URL parser given no base behaves.
struct ParsedUrl {
	std::string host;
	std::string path;
	std::multimap<std::string, std::string> query;
};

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
	std::string rest = text.substr(colon + 1);
	size_t hash = rest.find('#');
	if (hash != std::string::npos) rest = rest.substr(0, hash);
	std::string query;
	size_t q = rest.find('?');
	if (q != std::string::npos) {
		query = rest.substr(q + 1);
		rest = rest.substr(0, q);
	}
	if (rest.rfind("//", 0) == 0) {
		rest = rest.substr(2);
		size_t slash = rest.find('/');
		std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
		url.path = slash == std::string::npos ? "" : rest.substr(slash);
		size_t at = authority.rfind('@');
		if (at != std::string::npos) authority = authority.substr(at + 1);
		size_t port = authority.rfind(':');
		if (port != std::string::npos && authority.find(']') == std::string::npos) authority = authority.substr(0, port);
		url.host = lower(authority);
	} else {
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
			auto k = uriDecode(key, true), v = uriDecode(value, true);
			url.query.emplace(k ? *k : key, v ? *v : value);
		}
		if (amp == std::string::npos) break;
		start = amp + 1;
	}
	return url;
}

} // namespace

std::string appInviteLink(const std::string &token) {
	return "orvane-api://invite?token=" + percentEncode(trim(token));
}

std::string webInviteLink(const std::string &base_url, const std::string &token) {
	std::string base = trim(base_url);
	while (!base.empty() && base.back() == '/') base.pop_back();
	std::string clean = trim(token);
	if (base.empty() || clean.empty()) return "";
	return base + "/functions/v1/invite-open?token=" + percentEncode(clean);
}

std::string shareInviteLink(const std::string &base_url, const std::string &token) {
	std::string web = webInviteLink(base_url, token);
	return web.empty() ? appInviteLink(token) : web;
}

std::optional<std::string> inviteTokenFromUrl(const std::string &input) {
	std::string text = trim(input);
	if (text.empty()) return std::nullopt;
	// Some launchers fold the double slash of a custom scheme into one.
	std::string low = lower(text);
	if (low.rfind("orvane-api:/", 0) == 0 && low.rfind("orvane-api://", 0) != 0)
		text = "orvane-api://" + text.substr(std::string("orvane-api:/").size());
	bool mentions_invite = contains(lower(text), "invite");

	if (auto url = parseUrl(text)) {
		std::optional<std::string> token;
		if (auto it = url->query.find("token"); it != url->query.end()) {
			std::string t = trim(it->second);
			if (!t.empty()) token = t;
		}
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
	std::string lowered = lower(text);
	for (size_t at = lowered.find("token="); at != std::string::npos; at = lowered.find("token=", at + 1)) {
		if (at == 0 || (text[at - 1] != '?' && text[at - 1] != '&')) continue;
		size_t start = at + 6;
		size_t end = text.find_first_of("&#", start);
		std::string raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
		auto decoded = uriDecode(raw, false);
		std::string value = trim(decoded ? *decoded : raw);
		if (value.empty()) return std::nullopt;
		return value;
	}
	return std::nullopt;
}

std::string inviteExpiryLabel(std::int64_t expires_at_ms, std::int64_t now_ms) {
	std::int64_t left = expires_at_ms - now_ms;
	if (left <= 0) return "Expired";
	const std::int64_t minute = 60 * 1000, hour = 60 * minute, day = 24 * hour;
	if (left >= day) return std::to_string(left / day) + "d left";
	if (left >= hour) return std::to_string(left / hour) + "h left";
	return std::to_string(std::max<std::int64_t>(1, left / minute)) + "m left";
}

} // namespace zephra::cloud
