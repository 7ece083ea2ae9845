/*
 * Registers the account commands, each a thin adapter that reads its checked arguments and calls
 * AccountService. Only cloud_status is a sync command; the rest are async, so the service's
 * blocking work runs off the caller's thread. Every handler captures the service by reference, so
 * the service must outlive the table's use of these commands.
 */
#include "cloud/account_commands.hpp"

#include "cloud/account_service.hpp"
#include "cloud/command_args.hpp"

namespace zephra::cloud {

void registerAccountCommands(bridge::CommandTable &table, AccountService &service) {
	table.add(bridge::syncCommand("cloud_status", {}, [&service](const json &, const bridge::CallContext &) {
		return Outcome::success({{"enabled", service.enabled()}});
	}));
	table.add(bridge::asyncCommand("auth_user", {}, [&service](const json &, const bridge::CallContext &) {
		return Outcome::success(service.user());
	}));
	table.add(bridge::asyncCommand(
	    "auth_restore",
	    {ArgSpec::optional_("inDesktop", JsonType::Boolean), ArgSpec::optional_("userAgent", JsonType::String),
	     ArgSpec::optional_("platform", JsonType::String), ArgSpec::optional_("appVersion", JsonType::String).orNull()},
	    [&service](const json &args, const bridge::CallContext &) {
		    std::optional<std::string> version;
		    // appVersion is taken only when it is a string, so a null or absent value leaves the
		    // version unset.
		    if (args.contains("appVersion") && args["appVersion"].is_string()) version = textArg(args, "appVersion");
		    // Desktop mode needs a literal true; an absent, non-boolean or false value counts as
		    // web.
		    bool desktop = args.contains("inDesktop") && args["inDesktop"].is_boolean() && args["inDesktop"].get<bool>();
		    return Outcome::success(
		        service.restore(clientInfoFrom(desktop, textArg(args, "userAgent"), textArg(args, "platform"), version)));
	    }));
	table.add(bridge::asyncCommand(
	    "auth_sign_in", {ArgSpec::required_("email", JsonType::String), ArgSpec::required_("password", JsonType::String)},
	    [&service](const json &args, const bridge::CallContext &) {
		    // Sign-in failures come back inside a successful Outcome, so the page reads `ok` from
		    // the answer's JSON, not from the command's error.
		    return Outcome::success(service.signIn(textArg(args, "email"), textArg(args, "password")).toJson());
	    }));
	table.add(bridge::asyncCommand(
	    "auth_sign_up",
	    {ArgSpec::required_("email", JsonType::String), ArgSpec::required_("password", JsonType::String),
	     ArgSpec::optional_("name", JsonType::String).orNull()},
	    [&service](const json &args, const bridge::CallContext &) {
		    return Outcome::success(
		        service.signUp(textArg(args, "email"), textArg(args, "password"), textArg(args, "name")).toJson());
	    }));
	table.add(bridge::asyncCommand("auth_oauth_start", {ArgSpec::required_("provider", JsonType::String)},
	                               [&service](const json &args, const bridge::CallContext &) {
		                               auto start = service.oauthStart(textArg(args, "provider"));
		                               // Only an OAuth start error becomes a command failure, and
		                               // it carries the default `failed` code.
		                               if (!start.error.empty()) return Outcome::failure(start.error);
		                               return Outcome::success({{"url", start.url}});
	                               }));
	table.add(bridge::asyncCommand(
	    "auth_oauth_complete",
	    {ArgSpec::optional_("code", JsonType::String), ArgSpec::optional_("url", JsonType::String)},
	    [&service](const json &args, const bridge::CallContext &) {
		    std::string code = textArg(args, "code");
		    // An explicit code wins; otherwise the code is pulled from the redirect link.
		    if (code.empty()) code = oauthCodeFromLink(textArg(args, "url"));
		    // With neither a code nor a usable link, the command fails with a generic message.
		    if (code.empty()) return Outcome::failure("Sign-in failed");
		    return Outcome::success(service.oauthComplete(code).toJson());
	    }));
	table.add(bridge::asyncCommand("auth_sign_out", {}, [&service](const json &, const bridge::CallContext &) {
		auto report = service.signOut();
		// A null report means another sign-out was already running, so this call did nothing.
		if (!report) return Outcome::success({{"ignored", true}});
		return Outcome::success({{"ignored", false}, {"finalPushFinished", report->final_push_finished}});
	}));
}

} // namespace zephra::cloud
