#pragma once

// Cookies as the engine keeps them between the hops of one send: the jar the caller hands in,
// libcurl's cookie engine parsing `Set-Cookie` and choosing what each hop sends, and the jar
// handed back. Also the same matching rules for callers that need the cookies of a URL
// without sending (scripts, copied cURL commands).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::http {

struct HttpCookie {
	std::string domain;      // lower case, no leading dot
	bool host_only = true;   // false: subdomains of `domain` get it too (a `Domain` attribute)
	std::string path = "/";
	std::string name;
	std::string value;
	std::int64_t expires = 0; // seconds since the epoch; 0 = a session cookie
	bool secure = false;
	bool http_only = false;
	std::string same_site;    // "Strict", "Lax", "None" or "" (not given)
};

// libcurl's Netscape cookie-file line for `CURLOPT_COOKIELIST`, and back from the lines of
// `CURLINFO_COOKIELIST`. A line that is not one gives nullopt.
std::string toNetscapeLine(const HttpCookie &cookie);
std::optional<HttpCookie> fromNetscapeLine(std::string_view line);

// "Strict", "Lax", "None" or "" from one `Set-Cookie` value, and the cookie's name.
std::string sameSiteOfSetCookie(std::string_view set_cookie);
std::string nameOfSetCookie(std::string_view set_cookie);

// Scheme plus registrable domain ("https://example.co.uk"); an IP address or a single label
// is its own site. Two requests of one site may share SameSite=Strict cookies.
std::string siteOf(std::string_view url);

// The cookies a request to `url` carries: domain and path match, not expired at `now`, Secure
// ones only over https or to the machine itself. In the order libcurl sends them.
std::vector<HttpCookie> cookiesForUrl(const std::vector<HttpCookie> &jar, std::string_view url, std::int64_t now);

// "a=1; b=2": the value of a `Cookie` header for these cookies ("" for none).
std::string cookieHeaderValue(const std::vector<HttpCookie> &cookies);

// Whether the cookie has expired at `now` (a session cookie never does).
bool isExpired(const HttpCookie &cookie, std::int64_t now);

std::int64_t unixNow();

// Applies to `jar` what one exchange changed between `before` (the jar it was sent with) and
// `after` (the jar it returned): cookies it dropped go, new and changed ones are set; cookies
// others added to `jar` meanwhile stay. For jars shared by exchanges that run side by side.
void mergeCookieChanges(std::vector<HttpCookie> &jar, const std::vector<HttpCookie> &before, const std::vector<HttpCookie> &after);

} // namespace zephra::http
