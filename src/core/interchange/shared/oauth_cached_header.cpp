/*
 * Builds the Authorization value a granted OAuth 2.0 block would send, from the token cached in
 * the secret store under a key made from the owner kind and id. It returns nullopt when the block
 * is not oauth2 with a grant type, the owner id is empty, or no access token is cached.
 */
#include "interchange/shared/oauth_cached_header.hpp"

#include "oauth/oauth2_session.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::interchange {

std::optional<std::string> cachedOAuthAuthorization(secrets::SecretStore &store, const data::AuthConfig &auth,
                                                    const char *owner_kind, const std::string &owner_id) {
	if (auth.type != "oauth2" || auth.oauth2GrantType.value_or("").empty() || owner_id.empty()) {
		return std::nullopt;
	}
	oauth::CachedToken cached = oauth::loadCachedToken(store, oauth::tokenCacheKey(owner_kind, owner_id));
	if (!cached.token || cached.token->accessToken.empty()) {
		return std::nullopt;
	}
	std::string prefix = auth.oauth2HeaderPrefix.value_or("");
	if (prefix.empty()) {
		std::string type = cached.token->tokenType;
		std::string lower(type);
		std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
		// A token type of "bearer" in any letter case, or no type at all, becomes "Bearer"; any
		// other type is used as the server wrote it.
		prefix = type.empty() || lower == "bearer" ? "Bearer" : type;
	}
	return prefix + " " + cached.token->accessToken;
}

} // namespace zephra::interchange
