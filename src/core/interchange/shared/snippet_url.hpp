#pragma once

// The part of the web platform's URL parsing that imports and snippets need: absolute URLs with
// a host (http, https, ws, wss, ftp) and opaque ones (`mailto:x`), the origin, relative
// references against an origin, and the host/port/path split that several snippet templates use.

#include <optional>
#include <string>
#include <string_view>

namespace zephra::interchange {

struct WebUrl {
	std::string scheme;   // lower case, without ":"
	bool special = false; // has an authority (http, https, ws, wss, ftp, file)
	std::string host;     // lower case; "[…]" for IPv6; empty for opaque URLs
	std::string port;     // digits, empty when none or the scheme's default
	std::string path;     // "/…" for special URLs (dot segments removed); as written otherwise
	std::string query;    // with its "?" when present
	std::string fragment; // with its "#" when present

	// "scheme://host[:port]" for special schemes, "null" otherwise.
	std::string origin() const;
	// The whole URL as the platform serialises it (userinfo dropped).
	std::string href() const;
};

// Parses an absolute URL; nullopt when the text is not one (no scheme, or a special scheme
// without a host, or a bad port).
std::optional<WebUrl> parseWebUrl(std::string_view text);

// Resolves `reference` against `base` ("/v2", "v2", "//h/x", "https://…").
std::optional<WebUrl> resolveUrl(std::string_view reference, const WebUrl &base);

// Host, port and path of a request URL for templates that write them apart. `{{…}}`
// references survive the parse; a URL without a scheme is read as https; unparsable text
// gives protocol https, the whole text as host and path "/".
struct SnippetUrlParts {
	std::string protocol; // "http" or "https"
	std::string host;
	std::string port;
	std::string path; // path and query, or "/"
};
SnippetUrlParts splitSnippetUrl(std::string_view url);

} // namespace zephra::interchange
