/*
 * Wraps the invitation remote procedures and the invite e-mail function. Each wrapper first checks
 * config.enabled() and, when cloud is off, answers with CLOUD_OFF (or, for e-mail, a skipped
 * outcome) without any network call. Otherwise it calls rpc or callFunction through the given
 * client, copies the backend's error text on failure, and reads the answer row with the row_fields
 * helpers. The e-mail step hands its answer to emailOutcomeFromAnswer, and the two JSON builders
 * turn results into camelCase objects.
 */
#include "cloud/invitation_backend.hpp"

#include "base/text.hpp"
#include "cloud/row_fields.hpp"
#include "cloud/team_backend.hpp"

namespace zephra::cloud {

using nlohmann::json;

namespace {

using row_fields::str;
using row_fields::optStr;

// Maps a missing optional to JSON null, so the key is still present in the object.
json opt(const std::optional<std::string> &v) {
	return v ? json(*v) : json(nullptr);
}

// A function returning one row may answer with the row or with a one-row list.
json firstRow(const json &data) {
	// An empty list yields null, and a single object passes through unchanged.
	if (data.is_array()) return data.empty() ? json(nullptr) : data[0];
	return data;
}

} // namespace

CreatedInvitation createInvitation(const BackendClient &client, const std::string &workspace_id, Role role,
                                   const std::optional<std::string> &email) {
	CreatedInvitation c;
	if (!client.config.enabled()) {
		c.error = CLOUD_OFF;
		return c;
	}
	// A whitespace-only address is sent as null, the same as no address.
	std::string address = email ? base::trimmed(*email) : std::string();
	auto r = rpc(client, "create_workspace_invitation",
	             {{"ws_id", workspace_id},
	              {"member_role", std::string(roleName(role))},
	              {"member_email", address.empty() ? json(nullptr) : json(address)}});
	if (!r.ok()) {
		c.error = r.error;
		return c;
	}
	json row = firstRow(r.data);
	c.invitation_id = str(row, "invitation_id");
	c.invite_token = str(row, "invite_token");
	c.workspace_id = str(row, "workspace_id");
	c.workspace_name = str(row, "workspace_name");
	c.email = optStr(row, "email");
	c.role = str(row, "role");
	c.expires_at = str(row, "expires_at");
	// A successful call whose row has no token still counts as a failure, since there is nothing
	// to share without it.
	if (c.invite_token.empty()) c.error = INVITATION_NOT_CREATED;
	return c;
}

InvitationList listInvitations(const BackendClient &client, const std::string &workspace_id) {
	if (!client.config.enabled()) return {{}, CLOUD_OFF};
	auto r = rpc(client, "list_workspace_invitations", {{"ws_id", workspace_id}});
	if (!r.ok()) return {{}, r.error};
	InvitationList list;
	// An answer that is not a list yields an empty list with no error.
	if (!r.data.is_array()) return list;
	for (const auto &row : r.data) {
		// parseRole receives the optional role text, and the brace list follows InvitationEntry's
		// member order.
		list.invitations.push_back({str(row, "id"), optStr(row, "email"), parseRole(optStr(row, "role")), str(row, "created_at"),
		                            str(row, "expires_at"), optStr(row, "invited_by_email")});
	}
	return list;
}

std::string revokeInvitation(const BackendClient &client, const std::string &invitation_id) {
	if (!client.config.enabled()) return CLOUD_OFF;
	// The rpc error text is the whole answer, and it is empty on success.
	return rpc(client, "revoke_workspace_invitation", {{"invitation_id", invitation_id}}).error;
}

RefreshedToken refreshInvitationToken(const BackendClient &client, const std::string &invitation_id) {
	if (!client.config.enabled()) return {"", "", CLOUD_OFF};
	auto r = rpc(client, "refresh_workspace_invitation_token", {{"invitation_id", invitation_id}});
	if (!r.ok()) return {"", "", r.error};
	json row = firstRow(r.data);
	RefreshedToken t{str(row, "invite_token"), str(row, "expires_at"), ""};
	if (t.invite_token.empty()) t.error = "Could not refresh link";
	return t;
}

AcceptedInvitation acceptInvitation(const BackendClient &client, bool has_session, const std::string &token) {
	AcceptedInvitation a;
	if (!client.config.enabled()) {
		a.error = CLOUD_OFF;
		return a;
	}
	// This runs after the cloud check, so with cloud off the error is CLOUD_OFF even without a
	// session; without a session no call is made.
	if (!has_session) {
		a.error = NOT_AUTHENTICATED;
		return a;
	}
	// The token is trimmed here as well because it may come straight from pasted text.
	auto r = rpc(client, "accept_workspace_invitation", {{"invite_token", base::trimmed(token)}});
	if (!r.ok()) {
		a.error = r.error;
		return a;
	}
	json row = firstRow(r.data);
	a.workspace_id = str(row, "workspace_id");
	a.workspace_name = str(row, "workspace_name");
	a.role = str(row, "role");
	return a;
}

EmailOutcome sendInviteEmail(const BackendClient &client, const InviteEmail &email,
                             const std::function<void()> &refresh_session,
                             const std::function<void(const std::string &)> &log) {
	// With cloud off, the outcome is skipped with reason cloud_off, so inviteOutcomeNotice shows
	// the not-connected text.
	if (!client.config.enabled()) return {false, true, "cloud_off", ""};
	if (refresh_session) refresh_session();
	json body = {{"to", base::trimmed(email.to)},
	             {"workspaceName", email.workspace_name},
	             {"inviteUrl", email.invite_url},
	             {"inviteWebUrl", email.invite_web_url},
	             {"role", email.role}};
	// When the inviter is unknown, inviterEmail is left out entirely rather than sent empty.
	if (!email.inviter_email.empty()) body["inviterEmail"] = email.inviter_email;
	auto answer = callFunction(client, "send-workspace-invite", body);
	// The trimmed plain-text body is the fallback error detail when the answer has no JSON error
	// or reason.
	EmailOutcome outcome = emailOutcomeFromAnswer(answer, base::trimmed(answer.text));
	// Logging is only a side record; the returned outcome already carries the user-facing result.
	if (!answer.ok() && log) log("Invite email failed (status " + std::to_string(answer.status) + "): " + answer.error);
	return outcome;
}

json createdInvitationToJson(const CreatedInvitation &c) {
	return {{"invitationId", c.invitation_id},
	        {"inviteToken", c.invite_token},
	        {"workspaceId", c.workspace_id},
	        {"workspaceName", c.workspace_name},
	        {"email", opt(c.email)},
	        {"role", c.role},
	        {"expiresAt", c.expires_at},
	        {"error", c.error.empty() ? json(nullptr) : json(c.error)}};
}

json invitationToJson(const InvitationEntry &e) {
	return {{"id", e.id},
	        {"email", opt(e.email)},
	        {"role", roleName(e.role)},
	        {"createdAt", e.created_at},
	        {"expiresAt", e.expires_at},
	        {"invitedByEmail", opt(e.invited_by_email)}};
}

} // namespace zephra::cloud
