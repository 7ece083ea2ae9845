#pragma once

// The invitation calls: create (by e-mail or as a link), list the pending ones, revoke, refresh
// a token, accept; and the e-mail step through `send-workspace-invite`. Every wrapper returns
// its data with an `error` text and never throws; with cloud off the error is "Cloud is not
// configured" and the e-mail step is skipped with reason `cloud_off`.

#include "cloud/backend_client.hpp"
#include "cloud/invitation_texts.hpp"
#include "cloud/team_roles.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

inline constexpr const char *NOT_AUTHENTICATED = "Not authenticated";
inline constexpr const char *INVITATION_NOT_CREATED = "Invitation could not be created";
inline constexpr const char *PENDING_INVITE_PREF = "orvane:pending-workspace-invite";

struct CreatedInvitation {
	std::string invitation_id;
	std::string invite_token;
	std::string workspace_id;
	std::string workspace_name;
	std::optional<std::string> email;
	std::string role;
	std::string expires_at;
	std::string error;
};
// `email` blank or absent creates a shareable link.
CreatedInvitation createInvitation(const BackendClient &client, const std::string &workspace_id, Role role,
                                   const std::optional<std::string> &email);

struct InvitationEntry {
	std::string id;
	std::optional<std::string> email; // none for a shareable link
	Role role = Role::Member;
	std::string created_at;
	std::string expires_at;
	std::optional<std::string> invited_by_email;
};
struct InvitationList {
	std::vector<InvitationEntry> invitations;
	std::string error;
};
InvitationList listInvitations(const BackendClient &client, const std::string &workspace_id);
std::string revokeInvitation(const BackendClient &client, const std::string &invitation_id);

struct RefreshedToken {
	std::string invite_token;
	std::string expires_at;
	std::string error;
};
RefreshedToken refreshInvitationToken(const BackendClient &client, const std::string &invitation_id);

struct AcceptedInvitation {
	std::string workspace_id;
	std::string workspace_name;
	std::string role;
	std::string error;
};
// Needs a session (`has_session`); without one the error is "Not authenticated".
AcceptedInvitation acceptInvitation(const BackendClient &client, bool has_session, const std::string &token);

struct InviteEmail {
	std::string to;
	std::string workspace_name;
	std::string invite_url;     // the app link
	std::string invite_web_url; // the web link
	std::string inviter_email;  // "" when unknown
	std::string role;
};
// `refresh_session` runs first (the function needs a fresh token); a failed invocation is
// reported through `log`.
EmailOutcome sendInviteEmail(const BackendClient &client, const InviteEmail &email,
                             const std::function<void()> &refresh_session,
                             const std::function<void(const std::string &)> &log);

nlohmann::json createdInvitationToJson(const CreatedInvitation &c);
nlohmann::json invitationToJson(const InvitationEntry &e);

} // namespace zephra::cloud
