#pragma once

#include "oauth/oauth2_authorize.hpp"
#include "pipeline/network_profile.hpp"

#include <functional>

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::secrets {
class SecretStore;
}

namespace zephra::pipeline {

// The auth tab's OAuth 2.0 actions, each with `auth` (the block), `ownerKind` (`req` or `col`),
// `ownerId` and an optional variable `scope`:
//   oauth2_get_token     runs the grant ("Get new access token") and caches the token;
//                        answers the token's status, never the token
//   oauth2_token_status  whether a token is cached and until when
//   oauth2_clear_token   forgets the cached token ("Clear token")
// `open_url` sends the user's browser to the authorization page. The token requests go out
// with the settings `network` loads (this machine's certificates, CA file and proxy) and the
// optional `verifyTls` argument (default true), like a send.
using NetworkLoader = std::function<NetworkForSend()>;
void registerOAuth2Commands(bridge::CommandTable &table, secrets::SecretStore &store, oauth::OpenUrl open_url,
                            NetworkLoader network);

} // namespace zephra::pipeline
