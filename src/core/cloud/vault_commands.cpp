/*
 * Registers eight vault commands on the bridge. Each command reads its arguments first; all but
 * `vault_forget` then run their backend work through `s->worker().call`. Backend failures are
 * returned in an `error` field of a successful outcome, via errorOrNull, not as a failed outcome.
 * After a successful save with an id, delete or revoke, the command drops this device's keychain
 * copy of that secret, so the next refresh fetches it again or finds it denied. Arguments are
 * copied into the worker lambdas by value.
 */
#include "cloud/vault_commands.hpp"

#include "cloud/account_service.hpp"
#include "cloud/command_args.hpp"
#include "cloud/vault_cache.hpp"

namespace zephra::cloud {

void registerVaultCommands(bridge::CommandTable &table, AccountService &service, secrets::SecretStore &secrets) {
	// The lambdas capture these raw pointers and own nothing, so the service and the store must
	// outlive the command table.
	AccountService *s = &service;
	secrets::SecretStore *store = &secrets;
	const auto ws_arg = ArgSpec::required_("workspaceId", JsonType::String);
	const auto secret_arg = ArgSpec::required_("secretId", JsonType::String);

	table.add(bridge::asyncCommand(
	    "vault_refresh", {ArgSpec::optional_("workspaceId", JsonType::String).orNull(), ArgSpec::optional_("personal", JsonType::Boolean)},
	    [s, store](const json &args, const bridge::CallContext &) {
		    VaultScope scope;
		    scope.workspace_id = textArg(args, "workspaceId");
		    // Set explicitly so that an absent or non-boolean `personal` means false, overriding
		    // VaultScope's default of true.
		    scope.personal = args.contains("personal") && args["personal"].is_boolean() && args["personal"].get<bool>();
		    return Outcome::success(s->worker().call([s, store, scope]() mutable {
			    // The session is checked inside the worker call, so the refresh sees the sign-in
			    // state at the moment it runs, not when the command arrived.
			    scope.signed_in = s->auth().session.has_value();
			    return vaultStateToJson(refreshVault(s->auth().client, *store, scope));
		    }));
	    }));
	table.add(bridge::asyncCommand("vault_reveal", {secret_arg}, [s](const json &args, const bridge::CallContext &) {
		std::string id = textArg(args, "secretId");
		// The revealed value goes straight back to the caller; the keychain cache is neither read
		// nor updated.
		return Outcome::success(s->worker().call([s, id] {
			auto revealed = revealWorkspaceSecret(s->auth().client, id);
			return json {{"value", revealed.value ? json(*revealed.value) : json(nullptr)},
			             {"error", errorOrNull(revealed.error)}};
		}));
	}));
	// Saving with a secret id is a rotation: this device's cached copy goes at once.
	table.add(bridge::asyncCommand(
	    "vault_save",
	    {ws_arg, ArgSpec::required_("name", JsonType::String), ArgSpec::required_("value", JsonType::String),
	     ArgSpec::optional_("secretId", JsonType::String).orNull()},
	    [s, store](const json &args, const bridge::CallContext &) {
		    // The name is normalized before saving, so "db pass" is stored as "db_pass", the same
		    // form `{{…}}` references use.
		    std::string ws = textArg(args, "workspaceId"), name = vaultSecretName(textArg(args, "name"));
		    std::string value = textArg(args, "value"), id = textArg(args, "secretId");
		    return Outcome::success(s->worker().call([s, store, ws, name, value, id] {
			    auto saved = upsertWorkspaceSecret(s->auth().client, ws, name, value, id);
			    // Only a successful rotation with an existing id clears the cache; a new secret
			    // has nothing cached yet. Any keychain error from forgetting is ignored.
			    if (saved.error.empty() && !id.empty()) forgetCachedSecrets(*store, ws, {id});
			    return json {{"id", saved.id.empty() ? json(nullptr) : json(saved.id)}, {"error", errorOrNull(saved.error)}};
		    }));
	    }));
	table.add(
	    bridge::asyncCommand("vault_delete", {ws_arg, secret_arg}, [s, store](const json &args, const bridge::CallContext &) {
		    std::string ws = textArg(args, "workspaceId"), id = textArg(args, "secretId");
		    return Outcome::success(s->worker().call([s, store, ws, id] {
			    // The workspace id is not sent to the backend; it is needed only to build this
			    // device's keychain keys.
			    std::string error = deleteWorkspaceSecret(s->auth().client, id);
			    if (error.empty())
				    forgetCachedSecrets(*store, ws, {id});
			    return json {{"error", errorOrNull(error)}};
		    }));
	    }));
	table.add(
	    bridge::asyncCommand("vault_grant", {ws_arg, secret_arg, ArgSpec::required_("userId", JsonType::String)},
	                         [s](const json &args, const bridge::CallContext &) {
		                         std::string id = textArg(args, "secretId"), user = textArg(args, "userId");
		                         return Outcome::success(s->worker().call([s, id, user] {
			                         // Granting access leaves this device's cache untouched.
			                         return json {{"error", errorOrNull(grantWorkspaceSecretAccess(s->auth().client, id, user))}};
		                         }));
	                         }));
	table.add(bridge::asyncCommand(
	    "vault_revoke", {ws_arg, secret_arg, ArgSpec::required_("userId", JsonType::String)},
	    [s, store](const json &args, const bridge::CallContext &) {
		    std::string ws = textArg(args, "workspaceId"), id = textArg(args, "secretId"), user = textArg(args, "userId");
		    return Outcome::success(s->worker().call([s, store, ws, id, user] {
			    std::string error = revokeWorkspaceSecretAccess(s->auth().client, id, user);
			    // After any successful revoke, whichever user lost access, this device's copy is
			    // dropped, so the next refresh checks `can_read` again before reusing a value.
			    if (error.empty()) forgetCachedSecrets(*store, ws, {id});
			    return json {{"error", errorOrNull(error)}};
		    }));
	    }));
	table.add(bridge::asyncCommand("vault_access", {secret_arg}, [s](const json &args, const bridge::CallContext &) {
		std::string id = textArg(args, "secretId");
		return Outcome::success(s->worker().call([s, id] {
			auto list = listWorkspaceSecretAccess(s->auth().client, id);
			json entries = json::array();
			// Each entry is converted with accessEntryToJson; a failed listing gives an empty
			// array next to the error.
			for (const auto &e : list.entries) entries.push_back(accessEntryToJson(e));
			return json {{"entries", entries}, {"error", errorOrNull(list.error)}};
		}));
	}));
	table.add(bridge::asyncCommand(
	    "vault_forget", {ws_arg, ArgSpec::required_("secretIds", JsonType::Array)},
	    [store](const json &args, const bridge::CallContext &) {
		    // Runs on the calling thread without the worker, and skips non-string ids silently.
		    // The result carries the first keychain error, if any.
		    std::vector<std::string> ids;
		    for (const auto &id : args["secretIds"])
			    if (id.is_string()) ids.push_back(id.get<std::string>());
		    return Outcome::success({{"error", errorOrNull(forgetCachedSecrets(*store, textArg(args, "workspaceId"), ids))}});
	    }));
}

} // namespace zephra::cloud
