/*
 * Turns backend and e-mail-function answers into user-facing text. The friendly*Error functions
 * match lowercase substrings of raw errors and swap in clearer sentences. emailOutcomeFromAnswer
 * classifies a send-workspace-invite answer as sent, skipped with a reason, or failed. The notice
 * builders turn an outcome, a self-invite, an existing member or an accept result into a Notice.
 * The reasons set here (edge_unavailable, resend_not_configured), together with cloud_off from the
 * backend wrapper, pick the texts in reasonText and reasonHint.
 */
#include "cloud/invitation_texts.hpp"

#include "base/text.hpp"

#include <cctype>

namespace zephra::cloud {

using nlohmann::json;

namespace {

bool has(const std::string &text, const char *part) {
	return text.find(part) != std::string::npos;
}

std::string quoted(const std::string &name) {
	return "\u201c" + name + "\u201d";
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx), so a curly quote counts as
// one character.
size_t characterCount(const std::string &text) {
	size_t n = 0;
	for (unsigned char c : text)
		if ((c & 0xC0) != 0x80) ++n;
	return n;
}

// The byte offset of the `count`-th character.
size_t characterOffset(const std::string &text, size_t count) {
	// Past the last character the offset is the string's size, so substr then takes the whole
	// text.
	size_t n = 0;
	for (size_t i = 0; i < text.size(); ++i) {
		if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
			if (n == count) return i;
			++n;
		}
	}
	return text.size();
}

// Any unknown or empty reason falls back to the generic paste-the-link sentence.
std::string reasonText(const std::string &reason) {
	if (reason == "edge_unavailable")
		return "Email isn\u2019t enabled on your Zephra cloud yet. Paste the link into Slack, Teams, or any email app "
		       "for your teammate.";
	if (reason == "resend_not_configured")
		return "Email delivery isn\u2019t fully configured on the server. Paste the invite link for your teammate for "
		       "now.";
	if (reason == "cloud_off") return "This build isn\u2019t connected to cloud sign-in.";
	return "Paste the invite link for your teammate.";
}

// Only the two server-side reasons have an admin hint; others give "" and nothing is appended.
std::string reasonHint(const std::string &reason) {
	if (reason == "edge_unavailable") return "Admin: deploy send-workspace-invite (docs/ZEPHRA-9-TEST.md).";
	if (reason == "resend_not_configured") return "Admin: set RESEND_API_KEY on Supabase Edge Function secrets.";
	return "";
}

std::string jsonText(const json &body, const char *key) {
	// A missing key, a non-string value or a non-object body all give "", which callers treat as
	// absent.
	if (body.is_object() && body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
	return "";
}

} // namespace

std::string friendlyInviteError(const std::string &error, const std::string &workspace, const std::string &email) {
	std::string low = base::asciiLower(error);
	// Matching runs on the lowercased error so that wording in any case is caught; unmatched
	// errors pass through unchanged.
	if (has(low, "cannot invite yourself") || has(low, "invite yourself"))
		return "You\u2019re already in " + quoted(workspace) + ". Use a teammate\u2019s email to invite someone else.";
	if (has(low, "already a member"))
		return (email.empty() ? std::string("This person") : email) + " is already a member of " + quoted(workspace) +
		       ".";
	if (has(low, "already pending"))
		return "An invitation is already pending for " + (email.empty() ? std::string("that email") : email) +
		       ". Check Pending or revoke the old invite.";
	if (has(low, "not allowed")) return "You don\u2019t have permission to invite people to this workspace.";
	return error;
}

std::string friendlyEmailError(const std::string &error) {
	std::string low = base::asciiLower(error);
	// The checks run in this order and the first match wins, so an error naming both an invalid
	// API key and a domain gets the key text.
	if (has(low, "invalid api key") || (has(low, "unauthorized") && has(low, "resend")))
		return "Resend rejected the API key. Set the send-workspace-invite function's RESEND_API_KEY secret again to "
		       "your real Resend key, then redeploy the function.";
	if (has(low, "not authorized to send") || (has(low, "domain") && has(low, "verify")))
		return "Resend does not allow sending from this address yet. Set INVITE_FROM_EMAIL to an address on your "
		       "verified domain (for example invites@yourdomain.com).";
	if (has(low, "invalid from") || has(low, "invalid `from`"))
		return "Invalid From address. Set INVITE_FROM_EMAIL to your verified domain in Supabase secrets (for example "
		       "Zephra <invites@yourdomain.com>).";
	if (has(low, "edge function returned a non-2xx status code"))
		return "Invite email service returned an error. Check Supabase \u2192 Edge Functions \u2192 "
		       "send-workspace-invite \u2192 Logs.";
	// A message over 280 characters keeps its first 277 characters plus an ellipsis; counting
	// characters rather than bytes keeps a multi-byte character from being split.
	if (characterCount(error) > 280) return error.substr(0, characterOffset(error, 277)) + "\u2026";
	return error;
}

json emailOutcomeToJson(const EmailOutcome &o) {
	return {{"sent", o.sent},
	        {"skipped", o.skipped},
	        {"reason", o.reason.empty() ? json(nullptr) : json(o.reason)},
	        {"error", o.error.empty() ? json(nullptr) : json(o.error)}};
}

EmailOutcome emailOutcomeFromAnswer(const BackendResult &answer, const std::string &plain_text) {
	EmailOutcome out;
	// A 2xx status with an error text still fails through ok(), while status 0 fails only through
	// the error text.
	bool failed = !answer.ok() || (answer.status != 0 && (answer.status < 200 || answer.status >= 300));
	if (failed) {
		std::string detail = jsonText(answer.data, "error");
		if (detail.empty()) detail = jsonText(answer.data, "reason");
		if (detail.empty()) detail = plain_text;
		if (detail.empty()) detail = answer.error.empty() ? "Unknown error" : answer.error;
		detail = friendlyEmailError(detail);
		// 404 and 503 are treated as the function being unavailable, so the send is skipped with
		// edge_unavailable rather than reported as an error.
		if (answer.status == 404 || answer.status == 503) {
			out.skipped = true;
			out.reason = "edge_unavailable";
			return out;
		}
		if (answer.status == 401 || answer.status == 403) {
			out.error = "Could not authorize invite email. Sign out, sign in again, then resend.";
			return out;
		}
		std::string low = base::asciiLower(detail);
		bool unavailable = has(low, "failed to send a request to the edge function") || has(low, "function not found") ||
		                   has(low, "failed to fetch") || has(low, "networkerror") || has(low, "404") ||
		                   has(low, "not found") || has(low, "503");
		// Substring hints in the detail also count as unavailable; for example, a detail of
		// "Function not found" gives a skipped outcome.
		if (unavailable && !has(low, "edge function returned a non-2xx status code")) {
			out.skipped = true;
			out.reason = "edge_unavailable";
			return out;
		}
		out.error = detail;
		return out;
	}
	const json &body = answer.data;
	// A 2xx body with skipped set to true means the function answered without sending mail, and
	// this is reported as resend_not_configured.
	if (body.is_object() && body.contains("skipped") && body["skipped"] == true) {
		out.skipped = true;
		out.reason = "resend_not_configured";
		return out;
	}
	if (std::string error = jsonText(body, "error"); !error.empty()) {
		out.error = error;
		return out;
	}
	// The send counts as sent unless the body has a boolean sent set to false, so {} and a
	// non-JSON body count as sent while {"sent":false} does not.
	out.sent = !(body.is_object() && body.contains("sent") && body["sent"].is_boolean()) || body["sent"].get<bool>();
	return out;
}

Notice inviteOutcomeNotice(const EmailOutcome &o, bool copied) {
	// Without a copied link, the message points to Pending invitations instead.
	if (!copied) {
		if (o.sent) return {"success", "Invitation sent", "Copy the invite link from Pending invitations (Copy link).", 10000};
		return {"info", "Invitation created", "Copy the invite link from Pending invitations (Copy link).", 10000};
	}
	if (o.sent) return {"success", "Invitation sent", "We emailed the invite and copied the link to your clipboard.", 14000};
	// A skipped send explains its reason and adds an admin hint when one exists.
	if (o.skipped) {
		std::string message = reasonText(o.reason);
		if (std::string hint = reasonHint(o.reason); !hint.empty()) message += " " + hint;
		return {"info", "Invite ready \u2014 link copied", message, 14000};
	}
	return {"info", "Invite ready \u2014 link copied", "Share the link with your teammate. It opens Zephra directly.",
	        14000};
}

Notice emailFailedNotice(const std::string &error) {
	return {"danger", "Email failed", error + " The invite link was still copied.", 12000};
}

Notice inviteSelfNotice(const std::string &workspace) {
	return {"danger", "That\u2019s your email",
	        "You\u2019re already in " + quoted(workspace) + ". Enter a teammate\u2019s email to send an invite.", 9000};
}

Notice alreadyOnTeamNotice(const std::string &email, const std::string &workspace) {
	return {"danger", "Already on the team", email + " is already a member of " + quoted(workspace) + ".", 9000};
}

AcceptVerdict acceptVerdict(const std::string &error, const std::string &workspace_name) {
	AcceptVerdict v;
	if (error.empty()) {
		v.joined = true;
		v.notice = {"success", "You're in",
		            workspace_name.empty() ? std::string("Workspace invitation accepted.")
		                                   : "Welcome to " + quoted(workspace_name) + ".",
		            8000};
		return v;
	}
	// "Sign in with" is matched case-sensitively and "not authenticated" in any case; both set
	// keep_token.
	if (has(error, "Sign in with") || has(base::asciiLower(error), "not authenticated")) {
		v.keep_token = true;
		// Only the exact NOT_AUTHENTICATED text is replaced with the sign-in instruction; other
		// matches show the backend's own message.
		v.notice = {"danger", "Wrong account",
		            error == "Not authenticated" ? std::string("Sign in with the invited email, then open the invite link again.")
		                                         : error,
		            12000};
		return v;
	}
	v.notice = {"danger", "Invitation failed", error, 10000};
	return v;
}

} // namespace zephra::cloud
