#pragma once

// Getting OAuth 2.0 access tokens from a token endpoint: client credentials, resource-owner
// password, refresh, and the exchange of an authorization code (with its PKCE verifier).

#include "http/network_settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::oauth {

inline constexpr const char *GRANT_AUTHORIZATION_CODE = "authorization_code";
inline constexpr const char *GRANT_CLIENT_CREDENTIALS = "client_credentials";
inline constexpr const char *GRANT_PASSWORD = "password";

// The settings of one OAuth 2.0 auth block, variables already substituted.
struct OAuth2Config {
	std::string grantType = GRANT_AUTHORIZATION_CODE;
	std::string authUrl;
	std::string tokenUrl;
	std::string clientId;
	std::string clientSecret;
	std::string scope;
	std::string username;
	std::string password;
	std::string clientAuth = "header"; // `header`: HTTP Basic; `body`: client_id/client_secret fields
	bool verifyTls = true;
	long timeoutMs = 30000;
	// This machine's certificates, CA file and proxy, secrets filled in: the token endpoint is
	// reached the way sends reach servers. Unset: the environment's proxy, nothing else.
	std::optional<http::NetworkSettings> network;
};

struct OAuth2Token {
	std::string accessToken;
	std::string tokenType; // as issued; "Bearer" when the server named none
	std::string refreshToken;
	std::string scope;
	std::int64_t expiresAtMs = 0; // 0: the server gave no lifetime
};

// `error` empty on success.
struct TokenOutcome {
	std::optional<OAuth2Token> token;
	std::string error;
};

// POSTs the grant's fields to the token endpoint, with the client authenticated the way the
// config says, and reads the JSON answer. `now_ms` dates the expiry.
TokenOutcome requestToken(const OAuth2Config &config, std::vector<std::pair<std::string, std::string>> fields,
                          std::int64_t now_ms);

TokenOutcome clientCredentialsToken(const OAuth2Config &config, std::int64_t now_ms);
TokenOutcome passwordToken(const OAuth2Config &config, std::int64_t now_ms);
// A server that issues no new refresh token keeps the old one valid: it is carried over.
TokenOutcome refreshAccessToken(const OAuth2Config &config, const std::string &refresh_token, std::int64_t now_ms);
TokenOutcome exchangeAuthorizationCode(const OAuth2Config &config, const std::string &code,
                                       const std::string &redirect_uri, const std::string &code_verifier,
                                       std::int64_t now_ms);

// Reads a token endpoint's answer: the token on a 2xx with `access_token`, otherwise the
// message "Token request failed: …" naming the server's `error` and `error_description`.
TokenOutcome parseTokenResponse(long status, const std::string &body, std::int64_t now_ms);

std::int64_t nowMs();

} // namespace zephra::oauth
