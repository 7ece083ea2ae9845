/*
 * Registers the bridge commands for team workspaces, members, invitations and pending invite
 * tokens, then the vault commands. Most commands are async: each reads its arguments on the
 * calling thread, copies them into a job, and runs that job on the account's worker, where the
 * session and backend client are read. The answers are JSON with an error field, so transport or
 * backend failures never become command failures. A pending invite token is kept in the
 * preferences until invite_process_pending accepts it or it fails. An atomic flag shared by all
 * calls of that command lets only one acceptance run at a time.
 */
#include "cloud/team_commands.hpp"

#include "base/text.hpp"
#include "cloud/account_service.hpp"
#include "cloud/command_args.hpp"
#include "cloud/invitation_backend.hpp"
#include "cloud/invitation_links.hpp"
#include "cloud/row_fields.hpp"
#include "cloud/team_backend.hpp"
#include "cloud/vault_commands.hpp"
#include "cloud/workspace_list.hpp"
#include "data/records.hpp"
#include "prefs/preference_store.hpp"

#include <atomic>

namespace zephra::cloud {

namespace {

// Only on the worker: the signed-in user (empty id when signed out).
SelfIdentity selfOf(AccountService &service) {
	// With no session the identity keeps an empty user id; the e-mail is taken only when the
	// session user holds it as a string.
	SelfIdentity self;
	if (!service.auth().session) return self;
	self.user_id = service.auth().session->userId();
	const json &user = service.auth().session->user;
	if (user.contains("email") && user["email"].is_string()) self.email = user["email"].get<std::string>();
	return self;
}

json invitationsJson(const std::vector<InvitationEntry> &entries) {
	json out = json::array();
	// One time is taken before the loop, so every label uses the same reference time; an
	// expires_at that does not parse gives an empty label.
	std::int64_t now = data::nowEpochMs();
	for (const auto &e : entries) {
		json j = invitationToJson(e);
		auto expires = data::parseIso(e.expires_at);
		j["expiryLabel"] = expires ? inviteExpiryLabel(*expires, now) : std::string();
		out.push_back(std::move(j));
	}
	return out;
}

// Always reports success with the job's JSON, so errors reach the UI inside the answer;
// worker().call blocks until the job has run.
template <typename F>
Outcome onWorker(AccountService &service, F job) {
	return Outcome::success(service.worker().call(std::move(job)));
}

} // namespace

void registerTeamCommands(bridge::CommandTable &table, AccountService &service, prefs::PreferenceStore &preferences,
                          secrets::SecretStore &secrets) {
	// The commands keep these raw pointers, so the service and the preferences must outlive the
	// table's use of them.
	AccountService *s = &service;
	const auto ws_arg = ArgSpec::required_("workspaceId", JsonType::String);

	table.add(bridge::asyncCommand("team_workspaces", {}, [s](const json &, const bridge::CallContext &) {
		return onWorker(*s, [s] {
			SelfIdentity self = selfOf(*s);
			// The cloud-off answer takes priority over the not-signed-in answer; both return the
			// same empty shape so the UI can read workspaces and roles either way.
			if (!s->enabled()) return json{{"workspaces", json::array()}, {"roles", json::object()}, {"error", CLOUD_OFF}};
			if (self.user_id.empty()) return json{{"workspaces", json::array()}, {"roles", json::object()}, {"error", "Not signed in"}};
			// The same list `workspaces_load` reads, without its choice and local steps.
			auto loaded = loadWorkspaceList(s->auth().client, self.user_id);
			json answer = workspaceListJson(loaded.list);
			answer["error"] = errorOrNull(loaded.error);
			return answer;
		});
	}));
	table.add(bridge::asyncCommand("team_own_role", {ws_arg}, [s](const json &args, const bridge::CallContext &) {
		// Arguments are copied into the job by value, so the job never reads the request after the
		// command returns.
		std::string ws = textArg(args, "workspaceId");
		return onWorker(*s, [s, ws] {
			SelfIdentity self = selfOf(*s);
			// A signed-out caller passes an empty user id on to loadOwnRole.
			auto own = loadOwnRole(s->auth().client, ws, self.user_id);
			return json {{"role", own.role ? json(roleName(*own.role)) : json(nullptr)}, {"error", errorOrNull(own.error)}};
		});
	}));
	table.add(bridge::asyncCommand("team_create_workspace", {ArgSpec::required_("name", JsonType::String)},
	                               [s](const json &args, const bridge::CallContext &) {
		                               std::string name = textArg(args, "name");
		                               return onWorker(*s, [s, name] {
			                               auto created = createSharedWorkspace(s->auth().client, name);
			                               // The empty id of a failed or non-string reply is sent
			                               // as null.
			                               return json {{"id", created.id.empty() ? json(nullptr) : json(created.id)},
			                                            {"error", errorOrNull(created.error)}};
		                               });
	                               }));
	table.add(
	    bridge::asyncCommand("team_rename_workspace", {ws_arg, ArgSpec::required_("name", JsonType::String)},
	                         [s](const json &args, const bridge::CallContext &) {
		                         std::string ws = textArg(args, "workspaceId"), name = textArg(args, "name");
		                         return onWorker(*s, [s, ws, name] {
			                         return json {{"error", errorOrNull(renameSharedWorkspace(s->auth().client, ws, name))}};
		                         });
	                         }));
	table.add(bridge::asyncCommand("team_delete_workspace", {ws_arg}, [s](const json &args, const bridge::CallContext &) {
		std::string ws = textArg(args, "workspaceId");
		return onWorker(*s, [s, ws] { return json {{"error", errorOrNull(deleteSharedWorkspace(s->auth().client, ws))}}; });
	}));
	table.add(bridge::asyncCommand("team_members", {ws_arg}, [s](const json &args, const bridge::CallContext &) {
		std::string ws = textArg(args, "workspaceId");
		return onWorker(*s, [s, ws] {
			SelfIdentity self = selfOf(*s);
			auto answer = listWorkspaceMembers(s->auth().client, ws);
			json members = json::array();
			for (const auto &m : answer.members) members.push_back(memberToJson(m, self));
			return json {{"members", members}, {"fromFallback", answer.from_fallback}, {"error", errorOrNull(answer.error)}};
		});
	}));
	table.add(bridge::asyncCommand(
	    "team_set_role", {ws_arg, ArgSpec::required_("userId", JsonType::String), ArgSpec::required_("role", JsonType::String)},
	    [s](const json &args, const bridge::CallContext &) {
		    std::string ws = textArg(args, "workspaceId"), user = textArg(args, "userId"), role = textArg(args, "role");
		    return onWorker(*s, [s, ws, user, role] {
			    // The role text goes through parseRole, so unknown text takes whatever role
			    // parseRole returns.
			    return json {{"error", errorOrNull(setWorkspaceMemberRole(s->auth().client, ws, user, parseRole(role)))}};
		    });
	    }));
	table.add(
	    bridge::asyncCommand("team_remove_member", {ws_arg, ArgSpec::required_("userId", JsonType::String)},
	                         [s](const json &args, const bridge::CallContext &) {
		                         std::string ws = textArg(args, "workspaceId"), user = textArg(args, "userId");
		                         return onWorker(*s, [s, ws, user] {
			                         return json {{"error", errorOrNull(removeWorkspaceMember(s->auth().client, ws, user))}};
		                         });
	                         }));
	table.add(bridge::asyncCommand("team_shared_collections_count", {ws_arg}, [s](const json &args, const bridge::CallContext &) {
		std::string ws = textArg(args, "workspaceId");
		return onWorker(*s, [s, ws] {
			auto count = countSharedCollections(s->auth().client, ws);
			return json {{"count", count.count}, {"error", errorOrNull(count.error)}};
		});
	}));

	// ---- invitations ----

	table.add(bridge::asyncCommand(
	    "invite_by_email",
	    {ws_arg, ArgSpec::required_("workspaceName", JsonType::String), ArgSpec::required_("email", JsonType::String),
	     ArgSpec::required_("role", JsonType::String)},
	    [s](const json &args, const bridge::CallContext &) {
		    std::string ws = textArg(args, "workspaceId"), name = textArg(args, "workspaceName");
		    std::string email = base::trimmed(textArg(args, "email")), role = textArg(args, "role");
		    return onWorker(*s, [s, ws, name, email, role] {
			    SelfIdentity self = selfOf(*s);
			    // The self check is skipped when the session has no e-mail.
			    if (!self.email.empty() && base::asciiLower(self.email) == base::asciiLower(email))
				    return json{{"error", nullptr}, {"notice", noticeToJson(inviteSelfNotice(name))}};
			    auto created = createInvitation(s->auth().client, ws, parseRole(role), email);
			    if (!created.error.empty()) {
				    // The raw error stays in error; the notice shown for 9000 ms carries the
				    // friendlier text.
				    Notice failed{"danger", "", friendlyInviteError(created.error, name, email), 9000};
				    return json{{"error", created.error}, {"notice", noticeToJson(failed)}};
			    }
			    // The backend URL is the base of the web and share links built below.
			    std::string base = s->auth().client.config.url;
			    InviteEmail mail {email,
			                      name,
			                      appInviteLink(created.invite_token),
			                      webInviteLink(base, created.invite_token),
			                      self.email,
			                      std::string(roleName(parseRole(role)))};
			    // The session refresh is passed as a callback so that sending can renew the token
			    // on the worker.
			    auto outcome = sendInviteEmail(s->auth().client, mail, [s] { ensureFreshSession(s->auth()); },
			                                   s->auth().log);
			    json failed = nullptr;
			    // The failure notice is set only when the mail was neither sent nor skipped;
			    // otherwise it is null.
			    if (!outcome.sent && !outcome.skipped) failed = noticeToJson(emailFailedNotice(outcome.error));
			    // The invitation already exists here, so error is null even when the mail failed.
			    // Both notices come from inviteOutcomeNotice, called with true and with false, so
			    // the UI can choose one without another call.
			    return json{{"error", nullptr},
			                {"invitation", createdInvitationToJson(created)},
			                {"link", shareInviteLink(base, created.invite_token)},
			                {"email", emailOutcomeToJson(outcome)},
			                {"emailFailedNotice", failed},
			                {"notice", noticeToJson(inviteOutcomeNotice(outcome, true))},
			                {"noticeIfNotCopied", noticeToJson(inviteOutcomeNotice(outcome, false))}};
		    });
	    }));
	table.add(bridge::asyncCommand("invite_create_link", {ws_arg, ArgSpec::required_("role", JsonType::String)},
	                               [s](const json &args, const bridge::CallContext &) {
		                               std::string ws = textArg(args, "workspaceId"), role = textArg(args, "role");
		                               return onWorker(*s, [s, ws, role] {
			                               // No e-mail makes this a link-only invitation.
			                               auto created = createInvitation(s->auth().client, ws, parseRole(role), std::nullopt);
			                               if (!created.error.empty())
				                               return json {{"error", created.error}, {"link", nullptr}};
			                               return json{{"error", nullptr},
			                                           {"invitation", createdInvitationToJson(created)},
			                                           {"link", shareInviteLink(s->auth().client.config.url, created.invite_token)}};
		                               });
	                               }));
	table.add(bridge::asyncCommand("invite_list", {ws_arg}, [s](const json &args, const bridge::CallContext &) {
		std::string ws = textArg(args, "workspaceId");
		return onWorker(*s, [s, ws] {
			auto list = listInvitations(s->auth().client, ws);
			return json {{"invitations", invitationsJson(list.invitations)}, {"error", errorOrNull(list.error)}};
		});
	}));
	table.add(bridge::asyncCommand("invite_revoke", {ArgSpec::required_("invitationId", JsonType::String)},
	                               [s](const json &args, const bridge::CallContext &) {
		                               std::string id = textArg(args, "invitationId");
		                               return onWorker(*s, [s, id] {
			                               return json {{"error", errorOrNull(revokeInvitation(s->auth().client, id))}};
		                               });
	                               }));
	table.add(bridge::asyncCommand("invite_refresh_link", {ArgSpec::required_("invitationId", JsonType::String)},
	                               [s](const json &args, const bridge::CallContext &) {
		                               std::string id = textArg(args, "invitationId");
		                               return onWorker(*s, [s, id] {
			                               auto fresh = refreshInvitationToken(s->auth().client, id);
			                               // On failure no link is built from an empty token.
			                               if (!fresh.error.empty()) return json{{"error", fresh.error}, {"link", nullptr}};
			                               return json{{"error", nullptr},
			                                           {"link", shareInviteLink(s->auth().client.config.url, fresh.invite_token)},
			                                           {"expiresAt", fresh.expires_at}};
		                               });
	                               }));
	// A synchronous command: it parses the URL on the calling thread with no worker and no
	// request.
	table.add(bridge::syncCommand("invite_token_from_url", {ArgSpec::required_("url", JsonType::String)},
	                              [](const json &args, const bridge::CallContext &) {
		                              auto token = inviteTokenFromUrl(textArg(args, "url"));
		                              return Outcome::success({{"token", token ? json(*token) : json(nullptr)}});
	                              }));

	// The pending token lives in the preference file, so it outlasts a restart until the
	// right account accepts it (or it fails for another reason).
	prefs::PreferenceStore *p = &preferences;
	table.add(bridge::syncCommand("invite_queue_token", {ArgSpec::required_("token", JsonType::String)},
	                              [p](const json &args, const bridge::CallContext &) {
		                              // The token is trimmed, and a blank one is not stored
		                              // (queued false).
		                              std::string token = base::trimmed(textArg(args, "token"));
		                              if (token.empty())
			                              return Outcome::success({{"queued", false}});
		                              p->set(PENDING_INVITE_PREF, token);
		                              // flush writes the token to the preference file now, so it
		                              // survives a restart.
		                              p->flush();
		                              return Outcome::success({{"queued", true}});
	                              }));
	table.add(bridge::syncCommand("invite_pending", {}, [p](const json &, const bridge::CallContext &) {
		auto token = p->get(PENDING_INVITE_PREF);
		// A stored empty token counts as none.
		return Outcome::success({{"token", token && !token->empty() ? json(*token) : json(nullptr)}});
	}));
	auto processing = std::make_shared<std::atomic<bool>>(false);
	table.add(bridge::asyncCommand("invite_process_pending", {}, [s, p, processing](const json &, const bridge::CallContext &) {
		// exchange returns the previous value, so a call made while another runs gets "ignored" at
		// once instead of waiting.
		if (processing->exchange(true)) return Outcome::success({{"state", "ignored"}});
		json answer = s->worker().call([s, p] {
			auto token = p->get(PENDING_INVITE_PREF);
			if (!token || token->empty()) return json{{"state", "none"}};
			if (!s->enabled()) return json{{"state", "none"}};
			// The session is refreshed first; if refreshing leaves no session, the answer is
			// needsSignIn and the token stays stored.
			if (s->auth().session) ensureFreshSession(s->auth());
			if (!s->auth().session) {
				// The UI shows `expiredNotice` when it knew a user before, else `notice`.
				return json{{"state", "needsSignIn"},
				            {"notice", noticeToJson({"info", "Workspace invitation",
				                                     "Sign in with the invited email to join the team workspace.", 12000})},
				            {"expiredNotice",
				             noticeToJson({"danger", "Sign in again",
				                           "Your session expired. Sign in with the invited email, then open the invite link again.",
				                           12000})}};
			}
			auto accepted = acceptInvitation(s->auth().client, true, *token);
			auto verdict = acceptVerdict(accepted.error, accepted.workspace_name);
			// The token is removed unless the verdict keeps it, so a kept token is tried again on
			// a later call, for example after signing in with another account.
			if (!verdict.keep_token) {
				p->remove(PENDING_INVITE_PREF);
				p->flush();
			}
			// joined wins; otherwise a kept token means wrongAccount, and anything else is failed.
			return json {{"state", verdict.joined       ? "joined"
			                       : verdict.keep_token ? "wrongAccount"
			                                            : "failed"},
			             {"workspaceId", accepted.workspace_id.empty() ? json(nullptr) : json(accepted.workspace_id)},
			             {"workspaceName", accepted.workspace_name},
			             {"role", accepted.role},
			             {"error", errorOrNull(accepted.error)},
			             {"notice", noticeToJson(verdict.notice)}};
		});
		*processing = false;
		// The flag is cleared only after the worker has answered, so the next call can run.
		return Outcome::success(answer);
	}));

	// The vault commands go into the same table with the same service.
	registerVaultCommands(table, service, secrets);
}

} // namespace zephra::cloud
