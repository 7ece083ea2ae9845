// Invitation rules without a backend: links built and read back, expiry labels, the friendly
// forms of errors, the e-mail step's outcome for every answer, and the acceptance verdicts.
#include "cloud/invitation_backend.hpp"
#include "cloud/invitation_links.hpp"
#include "cloud/invitation_texts.hpp"

#include <gtest/gtest.h>

using namespace zephra::cloud;
using nlohmann::json;

namespace {

// The web form trims the token, drops the base's trailing slash and adds the functions path. An
// empty base or a blank token gives an empty string rather than a half-built link. The app form
// trims the token and percent-encodes it, so "+", "/" and "=" become %2B, %2F and %3D.
// shareInviteLink prefers the web form and falls back to the app scheme only when the base is
// empty.
TEST(InvitationLinks, AppAndWebLinks) {
	EXPECT_EQ(appInviteLink("  ab+c/d=  "), "orvane-api://invite?token=ab%2Bc%2Fd%3D");
	EXPECT_EQ(webInviteLink("https://cloud.example.com/", " tok "),
	          "https://cloud.example.com/functions/v1/invite-open?token=tok");
	EXPECT_EQ(webInviteLink("", "tok"), "");
	EXPECT_EQ(webInviteLink("https://x", "  "), "");
	EXPECT_EQ(shareInviteLink("http://127.0.0.1:9", "t-1"), "http://127.0.0.1:9/functions/v1/invite-open?token=t-1");
	EXPECT_EQ(shareInviteLink("", "t-1"), "orvane-api://invite?token=t-1");
}

// The app scheme matches in any case and with one slash or two. Web links count only when the path
// or the text mentions invite, so a bare join or reset link gives nothing. Free text needs
// "invite" somewhere and "token=" right after "?" or "&". The value is trimmed and
// percent-decoded, and an empty value counts as no token.
TEST(InvitationLinks, TokenFromEveryKindOfLink) {
	struct Case {
		const char *url;
		std::optional<std::string> token;
	} cases[] = {
	    {"orvane-api://invite?token=abc", "abc"},
	    {"  orvane-api://invite?token=%20abc%2B1%20  ", "abc+1"},
	    {"orvane-api:/invite?token=abc", "abc"},          // a launcher dropped one slash
	    {"ORVANE-API:/invite?token=abc", "abc"},
	    {"orvane-api://invite?token=", std::nullopt},
	    {"orvane-api://invite", std::nullopt},
	    {"orvane-api://auth/callback?code=xyz", std::nullopt}, // the OAuth path
	    {"https://cloud.example.com/functions/v1/invite-open?token=w1", "w1"},
	    {"http://127.0.0.1:5/functions/v1/invite-open?x=1&token=w2#frag", "w2"},
	    {"https://app.example.com/invite?token=p1", "p1"},
	    {"https://app.example.com/join/invite?token=p2", "p2"},
	    {"https://app.example.com/join?token=p3&kind=invite", "p3"}, // the text mentions invite
	    {"https://app.example.com/join?token=p4", std::nullopt},       // nothing about invitations
	    {"https://example.com/reset?token=zzz", std::nullopt},
	    {"", std::nullopt},
	    {"   ", std::nullopt},
	    // pasted text that is not a URL
	    {"Join my team: https://x.example/functions/v1/invite-open?token=q%2F1&utm=a", "q/1"},
	    {"invite ?TOKEN=up&x", "up"},
	    {"invite here ?token=%E0%A4%A", "%E0%A4%A"}, // undecodable text is taken as it is
	    {"please invite me token=abc", std::nullopt}, // no "?" or "&" before it
	    {"hello ?token=abc", std::nullopt},           // no invite in the text
	};
	// The URL is streamed into each failure so a broken case names itself.
	for (const auto &c : cases) EXPECT_EQ(inviteTokenFromUrl(c.url), c.token) << c.url;
}

TEST(InvitationLinks, ExpiryLabels) {
	// A fixed instant in milliseconds, so the labels never depend on the real clock.
	const std::int64_t now = 1'800'000'000'000;
	const std::int64_t minute = 60'000, hour = 60 * minute, day = 24 * hour;
	struct Case {
		std::int64_t left;
		const char *label;
	} cases[] = {{-5 * minute, "Expired"}, {0, "Expired"}, {30'000, "1m left"}, {59 * minute, "59m left"},
	             {90 * minute, "1h left"}, {23 * hour + 59 * minute, "23h left"}, {day, "1d left"},
	             {6 * day + 23 * hour, "6d left"}};
	// Zero or less left reads Expired. Below an hour minutes are shown, and even 30 000 ms shows
	// as 1m. From an hour whole hours are dropped down: 90 minutes gives 1h and 23h59m gives 23h.
	// From a day whole days are dropped down, so six days and 23 hours still reads 6d.
	for (const auto &c : cases) EXPECT_EQ(inviteExpiryLabel(now + c.left, now), c.label) << c.left;
}

// Server errors are matched without regard to case, so "ALREADY A MEMBER" and "You can't Invite
// Yourself" are recognised. When the e-mail is empty the message falls back to "This person" or
// "that email". An unrecognised error, like the invalid address case, comes back unchanged.
TEST(InvitationTexts, FriendlyInviteErrors) {
	struct Case {
		const char *error, *email, *friendly;
	} cases[] = {
	    {"cannot invite yourself", "me@x.io",
	     "You\u2019re already in \u201cAcme\u201d. Use a teammate\u2019s email to invite someone else."},
	    {"You can't Invite Yourself", "", "You\u2019re already in \u201cAcme\u201d. Use a teammate\u2019s email to invite someone else."},
	    {"ALREADY A MEMBER", "b@x.io", "b@x.io is already a member of \u201cAcme\u201d."},
	    {"already a member", "", "This person is already a member of \u201cAcme\u201d."},
	    {"already pending", "c@x.io", "An invitation is already pending for c@x.io. Check Pending or revoke the old invite."},
	    {"already pending", "", "An invitation is already pending for that email. Check Pending or revoke the old invite."},
	    {"not allowed: only owners and admins can invite people", "c@x.io",
	     "You don\u2019t have permission to invite people to this workspace."},
	    {"invalid email address", "nope", "invalid email address"},
	};
	for (const auto &c : cases) EXPECT_EQ(friendlyInviteError(c.error, "Acme", c.email), c.friendly) << c.error;
}

TEST(InvitationTexts, FriendlyEmailErrors) {
	// Key problems are only checked for a hint word, Resend or redeploy, not for their whole text.
	EXPECT_NE(friendlyEmailError("API key is invalid: Invalid API Key").find("Resend"), std::string::npos);
	EXPECT_NE(friendlyEmailError("Unauthorized (resend)").find("redeploy"), std::string::npos);
	// rfind with position 0 can only match at index 0, so comparing with 0 means the result starts
	// with this prefix. The part after the "(" is not checked.
	EXPECT_EQ(friendlyEmailError("You are not authorized to send emails from this domain")
	              .rfind("Resend does not allow sending from this address yet. Set INVITE_FROM_EMAIL to an address "
	                     "on your verified domain (",
	                     0),
	          0u);
	EXPECT_EQ(friendlyEmailError("Please verify your domain").rfind("Resend does not allow", 0), 0u);
	EXPECT_EQ(friendlyEmailError("Invalid `from` field").rfind(
	              "Invalid From address. Set INVITE_FROM_EMAIL to your verified domain in Supabase secrets (", 0),
	          0u);
	EXPECT_EQ(friendlyEmailError("invalid from field").rfind("Invalid From address.", 0), 0u);
	// The generic non-2xx wording is replaced whole by a pointer to the function's logs.
	EXPECT_EQ(friendlyEmailError("Edge Function returned a non-2xx status code"),
	          "Invite email service returned an error. Check Supabase \u2192 Edge Functions \u2192 "
	          "send-workspace-invite \u2192 Logs.");
	// 300 characters are longer than the 280 limit, so the text is cut to 277 characters plus one
	// ellipsis.
	std::string long_text(300, 'x');
	std::string cut = friendlyEmailError(long_text);
	EXPECT_EQ(cut, std::string(277, 'x') + "\u2026");
	// Exactly 280 characters is still within the limit and passes unchanged.
	std::string exactly(280, 'y');
	EXPECT_EQ(friendlyEmailError(exactly), exactly);
	EXPECT_EQ(friendlyEmailError("SMTP refused"), "SMTP refused");
}

// Builds a BackendResult with a status, a JSON body and the client's own error text, which
// defaults to empty.
BackendResult answer(int status, json data, std::string error = {}) {
	BackendResult r;
	r.status = status;
	r.data = std::move(data);
	r.error = std::move(error);
	return r;
}

// A 200 answer without "sent" counts as sent. A skipped answer always reports
// resend_not_configured, whatever reason it carries. Status 404, 503, 0 (no connection), or a
// reason mentioning a missing function, is skipped as edge_unavailable. 401 and 403 become a
// sign-in-again error. An error in the body wins over the client's text. A non-empty plain text
// argument is read as the detail. With nothing at all the error is "Unknown error".
TEST(InvitationTexts, EmailOutcomeForEveryAnswer) {
	struct Case {
		const char *label;
		BackendResult result;
		std::string plain;
		bool sent, skipped;
		std::string reason, error;
	} cases[] = {
	    {"sent", answer(200, {{"sent", true}, {"skipped", false}, {"error", nullptr}}), "", true, false, "", ""},
	    {"sent absent means sent", answer(200, json::object()), "", true, false, "", ""},
	    {"sent false", answer(200, {{"sent", false}}), "", false, false, "", ""},
	    {"skipped", answer(200, {{"sent", false}, {"skipped", true}, {"reason", "whatever"}}), "", false, true,
	     "resend_not_configured", ""},
	    {"answer error", answer(200, {{"sent", false}, {"error", "mailbox full"}}), "", false, false, "", "mailbox full"},
	    {"404", answer(404, {{"error", "Function not found"}}, "Function not found"), "", false, true, "edge_unavailable", ""},
	    {"503", answer(503, nullptr, "The backend answered with status 503"), "", false, true, "edge_unavailable", ""},
	    {"401", answer(401, {{"error", "Not authenticated"}}, "Not authenticated"), "", false, false, "",
	     "Could not authorize invite email. Sign out, sign in again, then resend."},
	    {"403", answer(403, nullptr, "x"), "", false, false, "", "Could not authorize invite email. Sign out, sign in again, then resend."},
	    {"network", answer(0, nullptr, "Failed to fetch"), "", false, true, "edge_unavailable", ""},
	    {"reason text", answer(500, {{"reason", "function not found here"}}, "x"), "", false, true, "edge_unavailable", ""},
	    {"non-2xx is an error", answer(500, {{"error", "Edge Function returned a non-2xx status code: not found"}}, "x"), "",
	     false, false, "",
	     "Invite email service returned an error. Check Supabase \u2192 Edge Functions \u2192 send-workspace-invite \u2192 Logs."},
	    {"plain text", answer(500, nullptr, "The backend answered with status 500"), "Invalid API key", false, false, "",
	     friendlyEmailError("Invalid API key")},
	    {"delivery failed", answer(502, {{"sent", false}, {"error", "SMTP refused the message"}}, "SMTP refused the message"),
	     "", false, false, "", "SMTP refused the message"},
	    {"no message at all", answer(500, nullptr, ""), "", false, false, "", "Unknown error"},
	};
	for (const auto &c : cases) {
		auto o = emailOutcomeFromAnswer(c.result, c.plain);
		EXPECT_EQ(o.sent, c.sent) << c.label;
		EXPECT_EQ(o.skipped, c.skipped) << c.label;
		EXPECT_EQ(o.reason, c.reason) << c.label;
		EXPECT_EQ(o.error, c.error) << c.label;
	}
	// A default BackendClient has no URL, so the e-mail step is skipped as cloud_off.
	BackendClient off;
	auto o = sendInviteEmail(off, {"b@x.io", "Acme", "orvane-api://invite?token=t", "", "", "member"}, nullptr, nullptr);
	EXPECT_TRUE(o.skipped);
	EXPECT_EQ(o.reason, "cloud_off");
}

// With the second argument true, a sent outcome stays for 14000 ms. A skipped outcome gets a
// message for its reason. An unskipped error still suggests sharing the link.
TEST(InvitationTexts, OutcomeNotices) {
	auto sent = inviteOutcomeNotice({true, false, "", ""}, true);
	EXPECT_EQ(sent.title, "Invitation sent");
	EXPECT_EQ(sent.message, "We emailed the invite and copied the link to your clipboard.");
	EXPECT_EQ(sent.duration_ms, 14000);
	auto skipped = inviteOutcomeNotice({false, true, "resend_not_configured", ""}, true);
	EXPECT_EQ(skipped.title, "Invite ready \u2014 link copied");
	EXPECT_EQ(skipped.message, "Email delivery isn\u2019t fully configured on the server. Paste the invite link for your "
	                           "teammate for now. Admin: set RESEND_API_KEY on Supabase Edge Function secrets.");
	EXPECT_EQ(inviteOutcomeNotice({false, true, "cloud_off", ""}, true).message,
	          "This build isn\u2019t connected to cloud sign-in.");
	EXPECT_EQ(inviteOutcomeNotice({false, true, "edge_unavailable", ""}, true).message,
	          "Email isn\u2019t enabled on your Zephra cloud yet. Paste the link into Slack, Teams, or any email app for "
	          "your teammate. Admin: deploy send-workspace-invite (docs/ZEPHRA-9-TEST.md).");
	EXPECT_EQ(inviteOutcomeNotice({false, false, "", "boom"}, true).message,
	          "Share the link with your teammate. It opens Zephra directly.");
	// With the flag false, a skipped outcome turns into the shorter "Invitation created" notice
	// for 10000 ms. A sent outcome keeps its title either way.
	auto refused = inviteOutcomeNotice({false, true, "edge_unavailable", ""}, false);
	EXPECT_EQ(refused.title, "Invitation created");
	EXPECT_EQ(refused.message, "Copy the invite link from Pending invitations (Copy link).");
	EXPECT_EQ(refused.duration_ms, 10000);
	EXPECT_EQ(inviteOutcomeNotice({true, false, "", ""}, false).title, "Invitation sent");
	// The failure text is joined to the sentence with one space.
	EXPECT_EQ(emailFailedNotice("SMTP refused").message, "SMTP refused The invite link was still copied.");
}

// Only an empty error joins. Sign-in problems give "Wrong account" and keep the token so the link
// can be retried. A bare "Not authenticated" is replaced by guidance, while longer texts are shown
// as they are. Any other error fails and drops the token.
TEST(InvitationTexts, AcceptanceVerdicts) {
	struct Case {
		const char *error;
		bool joined, keep;
		const char *title, *message;
	} cases[] = {
	    {"", true, false, "You're in", "Welcome to \u201cAcme\u201d."},
	    {"Not authenticated", false, true, "Wrong account", "Sign in with the invited email, then open the invite link again."},
	    {"Sign in with b@x.io to accept this invitation.", false, true, "Wrong account",
	     "Sign in with b@x.io to accept this invitation."},
	    {"JWT: not authenticated anymore", false, true, "Wrong account", "JWT: not authenticated anymore"},
	    {"Invitation has expired. Ask for a new invite link.", false, false, "Invitation failed",
	     "Invitation has expired. Ask for a new invite link."},
	};
	for (const auto &c : cases) {
		auto v = acceptVerdict(c.error, "Acme");
		EXPECT_EQ(v.joined, c.joined) << c.error;
		EXPECT_EQ(v.keep_token, c.keep) << c.error;
		EXPECT_EQ(v.notice.title, c.title) << c.error;
		EXPECT_EQ(v.notice.message, c.message) << c.error;
	}
	// With no workspace name the welcome falls back to a sentence that names none.
	EXPECT_EQ(acceptVerdict("", "").notice.message, "Workspace invitation accepted.");
}

TEST(InvitationBackend, CloudOffAndNoSession) {
	BackendClient off;
	EXPECT_EQ(createInvitation(off, "w", Role::Member, std::nullopt).error, "Cloud is not configured");
	EXPECT_EQ(listInvitations(off, "w").error, "Cloud is not configured");
	// Revoking returns the error string itself instead of a result struct.
	EXPECT_EQ(revokeInvitation(off, "i"), "Cloud is not configured");
	EXPECT_EQ(refreshInvitationToken(off, "i").error, "Cloud is not configured");
	// A URL and a key are set but there is no access token, so accepting fails with "Not
	// authenticated".
	BackendClient on;
	on.config.url = "http://127.0.0.1:1";
	on.config.anon_key = "k";
	EXPECT_EQ(acceptInvitation(on, false, "tok").error, "Not authenticated");
}

} // namespace
