/*
 * Implements the jar's cookie rules. libcurl's URL parser splits each URL into a lower-cased
 * scheme and host plus a path that defaults to "/", and those parts drive the domain, path and
 * Secure matching in cookiesForUrl. Cookies pass to and from libcurl as Netscape cookie-file
 * lines. SameSite, which those lines cannot hold, is read separately from raw Set-Cookie values.
 * siteOf groups hosts by registrable domain through libpsl's built-in list, and mergeCookieChanges
 * replays one exchange's before/after difference onto a shared jar.
 */
#include "http/cookie_jar.hpp"

#include "base/text.hpp"

#include <curl/curl.h>
#include <libpsl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

namespace zephra::http {

namespace {

// Keeps empty pieces, so "a\t\tb" gives three fields and a trailing separator gives an empty last
// one; fromNetscapeLine relies on this to count an empty value as a seventh field.
std::vector<std::string_view> split(std::string_view text, char sep) {
	std::vector<std::string_view> out;
	size_t start = 0;
	while (true) {
		size_t end = text.find(sep, start);
		if (end == std::string_view::npos) {
			out.push_back(text.substr(start));
			return out;
		}
		out.push_back(text.substr(start, end - start));
		start = end + 1;
	}
}

struct UrlFree {
	void operator()(CURLU *u) const { curl_url_cleanup(u); }
};

// Any failure, including a part the URL lacks, yields an empty string, so callers cannot tell a
// missing part from an empty one.
std::string part(CURLU *url, CURLUPart which) {
	char *text = nullptr;
	if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) {
		return {};
	}
	std::string out(text);
	curl_free(text);
	return out;
}

struct UrlParts {
	std::string scheme, host, path;
};

std::optional<UrlParts> partsOf(std::string_view url) {
	std::unique_ptr<CURLU, UrlFree> u(curl_url());
	if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
		return std::nullopt;
	}
	UrlParts p {base::asciiLower(part(u.get(), CURLUPART_SCHEME)), base::asciiLower(part(u.get(), CURLUPART_HOST)),
	            part(u.get(), CURLUPART_PATH)};
	// Brackets are stripped so "[::1]" compares equal to "::1" in isSecureContext and is caught by
	// isIpAddress through its colon.
	if (!p.host.empty() && p.host.front() == '[' && p.host.back() == ']') {
		p.host = p.host.substr(1, p.host.size() - 2);
	}
	if (p.path.empty()) {
		p.path = "/";
	}
	return p;
}

bool isIpAddress(std::string_view host) {
	if (host.find(':') != std::string_view::npos) {
		return true;
	}
	return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

// A non-host-only cookie for "example.com" matches "api.example.com": the host ends in the domain
// and the byte before it is a dot, so "badexample.com" fails. The size check guarantees that byte
// exists.
bool domainMatches(const HttpCookie &c, const std::string &host) {
	if (host == c.domain) {
		return true;
	}
	if (c.host_only || isIpAddress(host) || host.size() <= c.domain.size()) {
		return false;
	}
	return host.compare(host.size() - c.domain.size(), c.domain.size(), c.domain) == 0 &&
	       host[host.size() - c.domain.size() - 1] == '.';
}

// Prefix match on a segment boundary: cookie path "/docs" matches "/docs/a" because the next byte
// is "/", but not "/docsx"; "/docs/" matches "/docs/x" because it ends in the slash.
bool pathMatches(const std::string &cookie_path, const std::string &request_path) {
	if (request_path == cookie_path) {
		return true;
	}
	if (request_path.compare(0, cookie_path.size(), cookie_path) != 0) {
		return false;
	}
	return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

// What libcurl treats as a secure context besides https: the machine itself.
bool isSecureContext(const UrlParts &p) {
	return p.scheme == "https" || p.host == "localhost" || p.host == "127.0.0.1" || p.host == "::1";
}

} // namespace

std::int64_t unixNow() {
	return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool isExpired(const HttpCookie &cookie, std::int64_t now) {
	// An expiry of 0 marks a session cookie, which never expires here; any other value expires
	// once now reaches it.
	return cookie.expires != 0 && cookie.expires <= now;
}

std::string toNetscapeLine(const HttpCookie &c) {
	// Fields are domain, subdomain flag, path, secure, expiry, name and value, tab-separated; a
	// non-host-only cookie gets its leading dot back.
	std::string line = c.http_only ? "#HttpOnly_" : "";
	line += (c.host_only ? "" : ".") + c.domain;
	line += c.host_only ? "\tFALSE\t" : "\tTRUE\t";
	line += c.path.empty() ? std::string("/") : c.path;
	line += c.secure ? "\tTRUE\t" : "\tFALSE\t";
	line += std::to_string(c.expires) + "\t" + c.name + "\t" + c.value;
	return line;
}

std::optional<HttpCookie> fromNetscapeLine(std::string_view line) {
	HttpCookie c;
	constexpr std::string_view HTTP_ONLY = "#HttpOnly_";
	// Checked first because this prefix also starts with '#'; any other line beginning with '#' is
	// a comment.
	if (line.substr(0, HTTP_ONLY.size()) == HTTP_ONLY) {
		c.http_only = true;
		line.remove_prefix(HTTP_ONLY.size());
	} else if (!line.empty() && line.front() == '#') {
		return std::nullopt;
	}
	while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
		line.remove_suffix(1);
	}
	auto fields = split(line, '\t');
	// Six fields means the value and its tab are absent, read as an empty value.
	if (fields.size() < 6 || fields.size() > 7) {
		return std::nullopt;
	}
	std::string_view domain = fields[0];
	// Leading dots go so the domain is stored bare; host_only comes from the second field instead.
	while (!domain.empty() && domain.front() == '.') {
		domain.remove_prefix(1);
	}
	if (domain.empty()) {
		return std::nullopt;
	}
	c.domain = base::asciiLower(domain);
	c.host_only = fields[1] != "TRUE";
	c.path = fields[2].empty() ? std::string("/") : std::string(fields[2]);
	c.secure = fields[3] == "TRUE";
	try {
		// stoll throws on a non-numeric expiry, and that rejects the whole line.
		c.expires = std::stoll(std::string(fields[4]));
	} catch (const std::exception &) {
		return std::nullopt;
	}
	c.name = std::string(fields[5]);
	c.value = fields.size() == 7 ? std::string(fields[6]) : std::string();
	return c;
}

std::string nameOfSetCookie(std::string_view set_cookie) {
	// Only the first name=value pair names the cookie; without '=' the name is empty.
	std::string_view first = set_cookie.substr(0, set_cookie.find(';'));
	size_t eq = first.find('=');
	return base::trimmedFieldValue(eq == std::string_view::npos ? std::string_view() : first.substr(0, eq));
}

std::string sameSiteOfSetCookie(std::string_view set_cookie) {
	auto parts = split(set_cookie, ';');
	std::string found;
	// Index 0 is the name=value pair, so attributes start at 1.
	for (size_t i = 1; i < parts.size(); i++) {
		std::string attr = base::trimmedFieldValue(parts[i]);
		size_t eq = attr.find('=');
		if (base::asciiLower(base::trimmedFieldValue(attr.substr(0, eq))) != "samesite" || eq == std::string_view::npos) {
			continue;
		}
		std::string value = base::asciiLower(base::trimmedFieldValue(attr.substr(eq + 1)));
		// The last one counts; an unknown value is as if none was given.
		found = value == "strict" ? "Strict" : value == "lax" ? "Lax" : value == "none" ? "None" : "";
	}
	return found;
}

std::string siteOf(std::string_view url) {
	auto p = partsOf(url);
	if (!p) {
		return {};
	}
	if (isIpAddress(p->host) || p->host.find('.') == std::string::npos) {
		return p->scheme + "://" + p->host;
	}
	const char *registrable = psl_registrable_domain(psl_builtin(), p->host.c_str());
	return p->scheme + "://" + (registrable ? std::string(registrable) : p->host);
}

std::vector<HttpCookie> cookiesForUrl(const std::vector<HttpCookie> &jar, std::string_view url, std::int64_t now) {
	std::vector<HttpCookie> out;
	auto p = partsOf(url);
	// Unparsable or non-HTTP(S) URLs carry no cookies.
	if (!p || (p->scheme != "http" && p->scheme != "https")) {
		return out;
	}
	bool secure = isSecureContext(*p);
	for (const auto &c : jar) {
		if (isExpired(c, now) || (c.secure && !secure) || !domainMatches(c, p->host) || !pathMatches(c.path, p->path)) {
			continue;
		}
		out.push_back(c);
	}
	// libcurl's order on the wire: longer paths, then longer domains, then longer names first.
	std::stable_sort(out.begin(), out.end(), [](const HttpCookie &a, const HttpCookie &b) {
		// stable_sort keeps the jar's order among cookies equal in all three lengths.
		if (a.path.size() != b.path.size()) {
			return a.path.size() > b.path.size();
		}
		if (a.domain.size() != b.domain.size()) {
			return a.domain.size() > b.domain.size();
		}
		return a.name.size() > b.name.size();
	});
	return out;
}

namespace {
// Identity of a cookie: two copies with different values or attributes are still the same cookie.
bool sameCookie(const HttpCookie &a, const HttpCookie &b) {
	return a.domain == b.domain && a.host_only == b.host_only && a.path == b.path && a.name == b.name;
}
} // namespace

void mergeCookieChanges(std::vector<HttpCookie> &jar, const std::vector<HttpCookie> &before, const std::vector<HttpCookie> &after) {
	// Only cookies this exchange saw and dropped are removed, so one another exchange added to jar
	// meanwhile survives.
	for (const auto &old : before) {
		bool kept = std::any_of(after.begin(), after.end(), [&](const HttpCookie &c) { return sameCookie(c, old); });
		if (!kept) {
			jar.erase(std::remove_if(jar.begin(), jar.end(), [&](const HttpCookie &c) { return sameCookie(c, old); }), jar.end());
		}
	}
	for (const auto &now : after) {
		auto was = std::find_if(before.begin(), before.end(), [&](const HttpCookie &c) { return sameCookie(c, now); });
		// Unchanged by this exchange: skipped, which leaves any newer copy another exchange wrote
		// into jar.
		if (was != before.end() && was->value == now.value && was->expires == now.expires && was->secure == now.secure &&
		    was->http_only == now.http_only && was->same_site == now.same_site) {
			continue;
		}
		auto in = std::find_if(jar.begin(), jar.end(), [&](const HttpCookie &c) { return sameCookie(c, now); });
		if (in != jar.end()) {
			*in = now;
		} else {
			jar.push_back(now);
		}
	}
}

// Joined in the order given, so passing cookiesForUrl's result reproduces libcurl's sending order.
std::string cookieHeaderValue(const std::vector<HttpCookie> &cookies) {
	std::string out;
	for (const auto &c : cookies) {
		out += (out.empty() ? "" : "; ") + c.name + "=" + c.value;
	}
	return out;
}

} // namespace zephra::http
