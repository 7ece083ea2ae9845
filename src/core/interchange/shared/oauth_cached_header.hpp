#pragma once

// The `Authorization` value an OAuth 2.0 block with a grant would send now: its token cached in
// the keychain, with the block's header prefix (or the token type the server named, "Bearer"
// for bearer tokens). Copied commands and snippets show what the send would carry.

#include "data/records.hpp"

#include <optional>
#include <string>

namespace zephra::secrets {
class SecretStore;
}

namespace zephra::interchange {

// `owner_kind` "req" with the request's id for its own block, "col" with the collection's id
// for an inherited one. Nullopt for another auth type, a block without a grant, or no token.
std::optional<std::string> cachedOAuthAuthorization(secrets::SecretStore &store, const data::AuthConfig &auth,
                                                    const char *owner_kind, const std::string &owner_id);

} // namespace zephra::interchange
