#pragma once

// Invitation links: the app link and the web link built from a token, the token read back from
// any link a user may open or paste, and the expiry label of a pending invitation.

#include <cstdint>
#include <optional>
#include <string>

namespace zephra::cloud {

// `orvane-api://invite?token=` + the trimmed token, URI-component encoded.
std::string appInviteLink(const std::string &token);
// `{base}/functions/v1/invite-open?token=…`; "" without a base URL or with an empty token.
std::string webInviteLink(const std::string &base_url, const std::string &token);
// The link that is copied and shown: the web link, else the app link.
std::string shareInviteLink(const std::string &base_url, const std::string &token);

// The invitation token a URL carries, if any (app links, the web page, pasted text).
std::optional<std::string> inviteTokenFromUrl(const std::string &text);

// "Expired", "{d}d left", "{h}h left" or "{m}m left" (at least 1), from milliseconds since the epoch.
std::string inviteExpiryLabel(std::int64_t expires_at_ms, std::int64_t now_ms);

} // namespace zephra::cloud
