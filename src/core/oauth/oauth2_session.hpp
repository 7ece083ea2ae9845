#pragma once

// The token an OAuth 2.0 auth block sends: cached in the keychain per request or per
// collection (key `oauth2token:{req|col}:{owner id}`, a JSON object), refreshed before it
// expires, fetched anew on "Get new access token" and dropped on "Clear token".

#include "data/records.hpp"
#include "oauth/oauth2_authorize.hpp"
#include "oauth/oauth2_token.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace zephra::secrets {
class SecretStore;
}

namespace zephra::oauth {

// A token this close to its expiry is refreshed before a send rather than sent to fail.
inline constexpr std::int64_t REFRESH_MARGIN_MS = 30000;

inline constexpr const char *NO_TOKEN_YET = "No access token yet: use \u201cGet new access token\u201d";
inline constexpr const char *TOKEN_EXPIRED = "The access token has expired: use \u201cGet new access token\u201d";

// `owner_kind` is `req` (the request's own auth) or `col` (its collection's, inherited).
std::string tokenCacheKey(std::string_view owner_kind, const std::string &owner_id);

// The block's settings with each text passed through `substitute` (variable references).
OAuth2Config configOf(const data::AuthConfig &auth, const std::function<std::string(std::string_view)> &substitute);

struct CachedToken {
	std::optional<OAuth2Token> token;
	std::string error; // the keychain's
};
CachedToken loadCachedToken(secrets::SecretStore &store, const std::string &key);
std::string saveCachedToken(secrets::SecretStore &store, const std::string &key, const OAuth2Token &token);
std::string clearCachedToken(secrets::SecretStore &store, const std::string &key);

// "Get new access token": runs the block's grant and caches what it gives.
TokenOutcome getNewAccessToken(secrets::SecretStore &store, const std::string &key, const OAuth2Config &config,
                               const OpenUrl &open_url, std::chrono::milliseconds wait);

// The token to send now: the cached one while it is fresh; refreshed (or, for the grants that
// need no user, fetched anew) when it is about to expire; the error when neither works.
TokenOutcome tokenForSend(secrets::SecretStore &store, const std::string &key, const OAuth2Config &config,
                          std::int64_t now_ms);

// `{accessToken?, tokenType, expiresAt, hasRefreshToken}` for the auth tab: whether a token is
// cached and until when. The token itself is never part of it.
nlohmann::json tokenStatusJson(const std::optional<OAuth2Token> &token);

} // namespace zephra::oauth
