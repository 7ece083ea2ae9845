/*
 * Registers the OAuth 2.0 token commands, each addressing the token cache through a key built from
 * `ownerKind` and `ownerId`. `oauth2_get_token` resolves variables in the auth block, then rejects
 * the call over denied secrets or unresolved names before anything goes out. Only after that does
 * it start a detached thread that loads the network settings and runs the grant. The status and
 * clear commands work directly on the cached token in `store`.
 */
#include "pipeline/oauth2_commands.hpp"

#include "bridge/command_table.hpp"
#include "oauth/oauth2_session.hpp"
#include "pipeline/send_cycle.hpp"
#include "pipeline/variables.hpp"
#include "secrets/secret_store.hpp"

#include <thread>

namespace zephra::pipeline {

using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

// The user has this long to finish signing in at the authorization server.
constexpr std::chrono::minutes AUTHORIZATION_WAIT {5};

std::vector<ArgSpec> ownerArgs() {
	// These two arguments are shared by all three commands, and `keyOf` reads them.
	return {ArgSpec::required_("ownerKind", JsonType::String), ArgSpec::required_("ownerId", JsonType::String)};
}

// The cache key, or the error for an owner kind that is neither.
std::optional<std::string> keyOf(const json &args) {
	std::string kind = args["ownerKind"].get<std::string>();
	// Only the exact strings "req" and "col" are accepted. For anything else, each command answers
	// `INVALID_ARGS` before touching the cache.
	if (kind != "req" && kind != "col") {
		return std::nullopt;
	}
	return oauth::tokenCacheKey(kind, args["ownerId"].get<std::string>());
}

} // namespace

void registerOAuth2Commands(bridge::CommandTable &table, secrets::SecretStore &store, oauth::OpenUrl open_url,
                            NetworkLoader network) {
	std::vector<ArgSpec> get_args = ownerArgs();
	get_args.push_back(ArgSpec::required_("auth", JsonType::Object));
	get_args.push_back(ArgSpec::optional_("scope", JsonType::Object));
	get_args.push_back(ArgSpec::optional_("verifyTls", JsonType::Boolean));
	table.add(bridge::callbackCommand(
	    "oauth2_get_token", get_args, [&store, open_url, network](const json &args, const CallContext &, bridge::Reply reply) {
		    auto key = keyOf(args);
		    if (!key) {
			    reply(Outcome::failure("invalid args `ownerKind` for command `oauth2_get_token`: expected \"req\" or \"col\"",
			                           bridge::error_code::INVALID_ARGS));
			    return;
		    }
		    auto auth = args["auth"].get<data::AuthConfig>();
		    VariableScope scope;
		    // Without an object `scope`, the default-constructed scope is used.
		    if (auto it = args.find("scope"); it != args.end() && it->is_object()) {
			    scope = it->get<VariableScope>();
		    }
		    VariableIndex index(scope);
		    ReferenceReport report;
		    // Each text field of the auth block goes through substitution, which collects denied
		    // secrets and unresolved names in `report`.
		    oauth::OAuth2Config config =
		        oauth::configOf(auth, [&](std::string_view text) { return substituteInto(text, index, report); });
		    // Denied secrets are checked first, so a block with both problems fails with
		    // `SECRET_DENIED`.
		    if (!report.deniedSecrets.empty()) {
			    reply(Outcome::failure(deniedMessage(report.deniedSecrets), bridge::error_code::SECRET_DENIED));
			    return;
		    }
		    if (!report.unresolved.empty()) {
			    reply(Outcome::failure(unresolvedMessage(report.unresolved), bridge::error_code::UNRESOLVED));
			    return;
		    }
		    // Set after `configOf`, so the argument decides TLS verification, defaulting to true.
		    config.verifyTls = args.value("verifyTls", true);
		    // The authorization-code grant waits for the user at the browser: its own thread,
		    // so neither the caller nor the shared pool waits with it.
		    std::thread([&store, open_url, network, key = *key, config = std::move(config), reply]() mutable {
			    // The settings load inside the thread, since the loader can wait on the data
			    // executor.
			    NetworkForSend settings = network();
			    if (!settings.error.empty()) {
				    reply(Outcome::failure(settings.error));
				    return;
			    }
			    config.network = std::move(settings.settings);
			    // The grant gives up after `AUTHORIZATION_WAIT`, and its error then becomes the
			    // failure below.
			    oauth::TokenOutcome outcome = oauth::getNewAccessToken(store, key, config, open_url, AUTHORIZATION_WAIT);
			    reply(outcome.token ? Outcome::success(oauth::tokenStatusJson(outcome.token)) : Outcome::failure(outcome.error));
		    }).detach();
	    }));
	table.add(
	    bridge::asyncCommand("oauth2_token_status", ownerArgs(), [&store](const json &args, const CallContext &) {
		    auto key = keyOf(args);
		    if (!key) {
			    return Outcome::failure("invalid args `ownerKind` for command `oauth2_token_status`: expected \"req\" or \"col\"",
			                            bridge::error_code::INVALID_ARGS);
		    }
		    // A cache read error fails the command. Otherwise the status is answered, even for an
		    // empty token.
		    oauth::CachedToken cached = oauth::loadCachedToken(store, *key);
		    if (!cached.error.empty()) {
			    return Outcome::failure(cached.error);
		    }
		    return Outcome::success(oauth::tokenStatusJson(cached.token));
	    }));
	table.add(
	    bridge::asyncCommand("oauth2_clear_token", ownerArgs(), [&store](const json &args, const CallContext &) {
		    auto key = keyOf(args);
		    if (!key) {
			    return Outcome::failure("invalid args `ownerKind` for command `oauth2_clear_token`: expected \"req\" or \"col\"",
			                            bridge::error_code::INVALID_ARGS);
		    }
		    // An empty error string means the token was cleared. Success answers null.
		    if (std::string error = oauth::clearCachedToken(store, *key); !error.empty()) {
			    return Outcome::failure(error);
		    }
		    return Outcome::success(nullptr);
	    }));
}

} // namespace zephra::pipeline
