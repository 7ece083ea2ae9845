#pragma once

// The one place a libcurl handle gets this machine's way out: the proxy for the URL (chosen
// by the settings, never by libcurl's own reading of the environment), the added CA file,
// TLS verification for the origin and the proxy, and the client certificate for the host.
// The engine's sends, OAuth 2.0 token requests and script requests all go through it, so a
// token endpoint behind a proxy or demanding a certificate is reached like any other server.

#include "http/network_settings.hpp"

#include <curl/curl.h>

#include <optional>
#include <string>

namespace zephra::http {

// Scheme (lower case), host and port (the scheme's default when the URL names none) of a
// URL; empty parts when it does not parse.
struct UrlTarget {
	std::string scheme;
	std::string host;
	int port = 0;
};
UrlTarget urlTarget(const std::string &url);

// What was put on the handle that the caller needs afterwards.
struct AppliedNetwork {
	bool proxyAuth = false;     // credentials go to a proxy (a 407 may come before the answer)
	std::string certificateFor; // host pattern of the client certificate presented, "" for none
};

// Sets the options on `handle` for one exchange with `url`. Without settings the
// environment's proxy variables apply, as in "system" mode; `no_proxy` connects directly.
// libcurl copies option strings, so nothing here must outlive the call.
AppliedNetwork applyNetworkSettings(CURL *handle, const std::string &url, const std::optional<NetworkSettings> &network,
                                    bool verify_tls, bool no_proxy);

// The message for a client certificate libcurl could not load; `cause` is libcurl's text.
std::string certificateLoadError(const std::string &host_pattern, const std::string &cause);

} // namespace zephra::http
