#pragma once

// What the user reads about invitations: the friendly forms of backend errors, the e-mail
// step's outcome (sent, skipped with a reason, or an error) and the notices around them.

#include "cloud/backend_client.hpp"
#include "cloud/team_notices.hpp"

#include <string>

namespace zephra::cloud {

// Backend errors of creating an invitation, for the workspace and the invited address.
std::string friendlyInviteError(const std::string &error, const std::string &workspace, const std::string &email);
// Errors of the e-mail delivery behind `send-workspace-invite`.
std::string friendlyEmailError(const std::string &error);

struct EmailOutcome {
	bool sent = false;
	bool skipped = false;
	std::string reason; // cloud_off, edge_unavailable, resend_not_configured
	std::string error;  // "" unless the e-mail failed
};
nlohmann::json emailOutcomeToJson(const EmailOutcome &outcome);

// The outcome of one invocation of the function, from its answer (status, JSON body, error).
// `plain_text` is the answer's body when it was not JSON.
EmailOutcome emailOutcomeFromAnswer(const BackendResult &answer, const std::string &plain_text = {});

// The notice after inviting by e-mail; `copied` false when the clipboard refused the link.
Notice inviteOutcomeNotice(const EmailOutcome &outcome, bool copied);
// "Email failed" with the error and " The invite link was still copied.".
Notice emailFailedNotice(const std::string &error);
Notice inviteSelfNotice(const std::string &workspace);
Notice alreadyOnTeamNotice(const std::string &email, const std::string &workspace);

// Accepting a token: a wrong account keeps it pending, any other error drops it.
struct AcceptVerdict {
	bool joined = false;
	bool keep_token = false;
	Notice notice;
};
AcceptVerdict acceptVerdict(const std::string &error, const std::string &workspace_name);

} // namespace zephra::cloud
