#pragma once

// The authorization-code grant with PKCE: a one-shot listener on 127.0.0.1 catches the
// redirect from the authorization server, the browser is sent to the authorization URL, and
// the code is exchanged for a token.

#include "oauth/oauth2_token.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace zephra::oauth {

// A PKCE pair: a random verifier (43 characters of base64url) and its S256 challenge.
struct Pkce {
	std::string verifier;
	std::string challenge;
};
Pkce newPkce();
std::string pkceChallengeOf(const std::string &verifier);

// The authorization URL with response_type, client_id, redirect_uri, scope, state and the
// challenge appended to the query the user wrote.
std::string authorizationUrl(const OAuth2Config &config, const std::string &redirect_uri, const std::string &state,
                             const std::string &challenge);

// Opens the URL in the user's browser; returns "" or why it could not.
using OpenUrl = std::function<std::string(const std::string &url)>;
// The desktop's way: `xdg-open URL` (or `$BROWSER URL`), started without a shell.
std::string openInSystemBrowser(const std::string &url);

// Runs the whole grant: listener, browser, wait (up to `wait`), exchange. The error texts
// are "Authorization failed: {error}" when the server sends the user back with an error,
// "Authorization timed out" and the token endpoint's own.
TokenOutcome authorizationCodeToken(const OAuth2Config &config, const OpenUrl &open_url, std::chrono::milliseconds wait,
                                    std::int64_t now_ms);

} // namespace zephra::oauth
