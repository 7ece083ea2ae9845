/*
 * Ties the OAuth 2.0 auth block to a token cache in the secret store. configOf turns the block's
 * fields into an OAuth2Config, and load, save and clear map an OAuth2Token to and from a JSON
 * string under a tokenCacheKey. runGrant picks the grant by grantType, and cacheOutcome stores any
 * token a grant or refresh returns. getNewAccessToken always runs the grant, while tokenForSend
 * prefers a fresh cached token, then a refresh, then a silent re-run.
 */
#include "oauth/oauth2_session.hpp"

#include "secrets/secret_store.hpp"

#include <nlohmann/json.hpp>

namespace zephra::oauth {

using nlohmann::json;

std::string tokenCacheKey(std::string_view owner_kind, const std::string &owner_id) {
	std::string key = "oauth2token:";
	key.append(owner_kind).append(":").append(owner_id);
	return key;
}

OAuth2Config configOf(const data::AuthConfig &auth, const std::function<std::string(std::string_view)> &substitute) {
	// An unset field becomes "" before substitution.
	auto text = [&](const data::OptString &value) { return substitute(value.value_or("")); };
	OAuth2Config c;
	std::string grant = text(auth.oauth2GrantType);
	// An empty grant keeps the default, the authorization-code grant.
	if (!grant.empty()) {
		c.grantType = grant;
	}
	c.authUrl = text(auth.oauth2AuthUrl);
	c.tokenUrl = text(auth.oauth2TokenUrl);
	c.clientId = text(auth.oauth2ClientId);
	c.clientSecret = text(auth.oauth2ClientSecret);
	c.scope = text(auth.oauth2Scope);
	c.username = text(auth.oauth2Username);
	c.password = text(auth.oauth2Password);
	// clientAuth is not substituted, and any value other than "body" falls back to "header".
	c.clientAuth = auth.oauth2ClientAuth.value_or("") == "body" ? "body" : "header";
	return c;
}

CachedToken loadCachedToken(secrets::SecretStore &store, const std::string &key) {
	secrets::SecretRead read = store.get(key);
	if (!read.ok()) {
		return {std::nullopt, read.error};
	}
	if (!read.value) {
		return {};
	}
	// Parses without throwing. A store failure is reported, while an absent or malformed entry
	// simply reads as no token.
	json stored = json::parse(*read.value, nullptr, false);
	if (stored.is_discarded() || !stored.is_object() || !stored.value("accessToken", json()).is_string()) {
		return {}; // unreadable: as if none were cached
	}
	OAuth2Token token;
	token.accessToken = stored.value("accessToken", "");
	token.tokenType = stored.value("tokenType", "Bearer");
	token.refreshToken = stored.value("refreshToken", "");
	token.scope = stored.value("scope", "");
	token.expiresAtMs = stored.value("expiresAt", std::int64_t {0});
	return {std::move(token), {}};
}

std::string saveCachedToken(secrets::SecretStore &store, const std::string &key, const OAuth2Token &token) {
	json stored = {{"accessToken", token.accessToken},
	               {"tokenType", token.tokenType},
	               {"refreshToken", token.refreshToken},
	               {"scope", token.scope},
	               {"expiresAt", token.expiresAtMs}};
	// Writes the same keys loadCachedToken reads, with expiresAt in epoch milliseconds.
	return store.set(key, stored.dump());
}

std::string clearCachedToken(secrets::SecretStore &store, const std::string &key) {
	return store.remove(key);
}

namespace {

TokenOutcome runGrant(const OAuth2Config &config, const OpenUrl *open_url, std::chrono::milliseconds wait,
                      std::int64_t now_ms) {
	if (config.grantType == GRANT_CLIENT_CREDENTIALS) {
		return clientCredentialsToken(config, now_ms);
	}
	if (config.grantType == GRANT_PASSWORD) {
		return passwordToken(config, now_ms);
	}
	if (config.grantType == GRANT_AUTHORIZATION_CODE) {
		// The send path passes no OpenUrl, so an authorization-code grant that would need the
		// browser reports an expired token instead.
		if (!open_url) {
			return {std::nullopt, TOKEN_EXPIRED};
		}
		return authorizationCodeToken(config, *open_url, wait, now_ms);
	}
	return {std::nullopt, "Unknown grant type \u201c" + config.grantType + "\u201d"};
}

TokenOutcome cacheOutcome(secrets::SecretStore &store, const std::string &key, TokenOutcome outcome) {
	if (outcome.token) {
		// A token that cannot be saved is reported as the store's error rather than returned.
		if (std::string error = saveCachedToken(store, key, *outcome.token); !error.empty()) {
			return {std::nullopt, error};
		}
	}
	return outcome;
}

} // namespace

TokenOutcome getNewAccessToken(secrets::SecretStore &store, const std::string &key, const OAuth2Config &config,
                               const OpenUrl &open_url, std::chrono::milliseconds wait) {
	return cacheOutcome(store, key, runGrant(config, &open_url, wait, nowMs()));
}

TokenOutcome tokenForSend(secrets::SecretStore &store, const std::string &key, const OAuth2Config &config,
                          std::int64_t now_ms) {
	CachedToken cached = loadCachedToken(store, key);
	if (!cached.error.empty()) {
		return {std::nullopt, cached.error};
	}
	// An expiry of 0 never goes stale. Otherwise a token expiring at now+20000 ms fails the check
	// (20000 − 30000 < 0) and moves on to a refresh.
	if (cached.token && (cached.token->expiresAtMs == 0 || cached.token->expiresAtMs - REFRESH_MARGIN_MS > now_ms)) {
		return {std::move(cached.token), {}};
	}
	if (cached.token && !cached.token->refreshToken.empty()) {
		TokenOutcome refreshed = refreshAccessToken(config, cached.token->refreshToken, now_ms);
		// For the authorization-code grant, a failed refresh ends here with its error. The other
		// grants fall through and are run again.
		if (refreshed.token || config.grantType == GRANT_AUTHORIZATION_CODE) {
			return cacheOutcome(store, key, std::move(refreshed));
		}
	}
	// Grants that need no one at the browser are simply run again.
	if (config.grantType == GRANT_CLIENT_CREDENTIALS || config.grantType == GRANT_PASSWORD) {
		return cacheOutcome(store, key, runGrant(config, nullptr, {}, now_ms));
	}
	// Reached with a cached but unrefreshable token only for the authorization-code grant (or an
	// unknown grant).
	return {std::nullopt, cached.token ? TOKEN_EXPIRED : NO_TOKEN_YET};
}

json tokenStatusJson(const std::optional<OAuth2Token> &token) {
	if (!token) {
		return {{"hasToken", false}};
	}
	json out = {{"hasToken", true}, {"tokenType", token->tokenType}, {"hasRefreshToken", !token->refreshToken.empty()}};
	// expiresAt is null when the server gave no lifetime.
	out["expiresAt"] = token->expiresAtMs > 0 ? json(token->expiresAtMs) : json(nullptr);
	if (!token->scope.empty()) {
		out["scope"] = token->scope;
	}
	return out;
}

} // namespace zephra::oauth
