#pragma once

// A stored request written back as a cURL command line ("Copy" in a request's menu).

#include "data/records.hpp"
#include "http/network_settings.hpp"

#include <optional>

#include <string>
#include <string_view>

namespace zephra::interchange {

// What the command needs beyond the request itself.
struct CurlContext {
	// This machine's network settings: the proxy as `-x` (its user as `-U user`, so curl asks
	// for the password: no secret is written), `--noproxy '*'` where the request goes direct,
	// the host's client certificate as `--cert`/`--key` or `--cert-type P12 --cert`, the added
	// CA file as `--cacert`. Passphrases are never written either.
	std::optional<http::NetworkSettings> network;
	// "Bearer abc…": the cached OAuth 2.0 token an `oauth2` block would send now.
	std::optional<std::string> oauthAuthorization;
};

// Variables stay unresolved. Every flag and every value starts a continuation line; values
// are quoted for a POSIX shell. HEAD is written as -I.
std::string curlFromRequest(const data::RequestRecord &request, const CurlContext &context = {});

// Bare when made only of letters, digits and _ . / : = % + -; otherwise single-quoted with
// each ' written as '\''.
std::string shellQuote(std::string_view value);

} // namespace zephra::interchange
