/*
 * Wraps each workspace-vault backend procedure in a function that first checks the client is
 * signed in, calls `rpc` with that procedure's argument names, and turns the reply into a small
 * result struct whose `error` is empty on success. Array replies are read row by row through the
 * `row_fields` helpers. A reply of an unexpected JSON shape gives an empty result with no error
 * rather than a failure. The two converters at the end rename fields to camelCase for the page.
 */
#include "cloud/vault_backend.hpp"

#include "base/text.hpp"
#include "cloud/row_fields.hpp"

namespace zephra::cloud {

using nlohmann::json;

namespace {

using row_fields::str;
using row_fields::optStr;

// Only a JSON boolean `true` counts. A missing key, a non-object row, the string "true" or the
// number 1 all read as false, so an entry whose permission is unclear is treated as not readable
// and not manageable.
bool flag(const json &row, const char *key) {
	return row.is_object() && row.contains(key) && row[key].is_boolean() && row[key].get<bool>();
}

// Needs cloud config enabled, a token getter that is set, and a non-empty token from it. Any of
// the three failing makes every wrapper return VAULT_NOT_SIGNED_IN without calling the backend.
bool signedIn(const BackendClient &client) {
	return client.config.enabled() && client.access_token && !client.access_token().empty();
}

// An absent optional becomes JSON null rather than a missing key, so the page always receives both
// `email` and `displayName`.
json opt(const std::optional<std::string> &v) {
	return v ? json(*v) : json(nullptr);
}

} // namespace

SecretCatalog listWorkspaceSecrets(const BackendClient &client, const std::string &workspace_id) {
	if (!signedIn(client)) return {{}, VAULT_NOT_SIGNED_IN};
	auto r = rpc(client, "list_workspace_secrets", {{"ws_id", workspace_id}});
	// An rpc failure passes its error text through unchanged, with no entries.
	if (!r.ok()) return {{}, r.error};
	SecretCatalog catalog;
	if (!r.data.is_array()) return catalog;
	for (const auto &row : r.data) {
		SecretCatalogEntry e{str(row, "id"), str(row, "name"), str(row, "updated_at"), flag(row, "can_read"),
		                     flag(row, "can_manage")};
		// Rows lacking an id or a name are dropped silently, so the catalog may hold fewer entries
		// than the backend returned.
		if (!e.id.empty() && !e.name.empty()) catalog.entries.push_back(std::move(e));
	}
	return catalog;
}

RevealedSecret revealWorkspaceSecret(const BackendClient &client, const std::string &secret_id) {
	if (!signedIn(client)) return {std::nullopt, VAULT_NOT_SIGNED_IN};
	auto r = rpc(client, "reveal_workspace_secret", {{"target_id", secret_id}});
	if (!r.ok()) return {std::nullopt, r.error};
	// A successful call whose reply is not a string yields no value and an empty error.
	// refreshVault treats a missing value like a failed reveal and skips the entry.
	if (!r.data.is_string()) return {std::nullopt, ""};
	return {r.data.get<std::string>(), ""};
}

SecretIdAnswer upsertWorkspaceSecret(const BackendClient &client, const std::string &workspace_id,
                                     const std::string &name, const std::string &value, const std::string &secret_id) {
	if (!signedIn(client)) return {"", VAULT_NOT_SIGNED_IN};
	auto r = rpc(client, "upsert_workspace_secret",
	             {{"ws_id", workspace_id},
	              {"secret_name", base::trimmed(name)},
	              {"plain_value", value},
	              {"secret_id", secret_id.empty() ? json(nullptr) : json(secret_id)}});
	if (!r.ok()) return {"", r.error};
	// Even on success the id is empty when the reply is not a string. The vault_save command then
	// reports the id as null.
	return {r.data.is_string() ? r.data.get<std::string>() : std::string(), ""};
}

std::string deleteWorkspaceSecret(const BackendClient &client, const std::string &secret_id) {
	if (!signedIn(client)) return VAULT_NOT_SIGNED_IN;
	// The rpc error text is the whole result, so an empty string means the delete succeeded.
	return rpc(client, "delete_workspace_secret", {{"target_id", secret_id}}).error;
}

std::string grantWorkspaceSecretAccess(const BackendClient &client, const std::string &secret_id,
                                       const std::string &user_id) {
	if (!signedIn(client)) return VAULT_NOT_SIGNED_IN;
	return rpc(client, "grant_workspace_secret_access", {{"target_secret_id", secret_id}, {"target_user_id", user_id}})
	    .error;
}

std::string revokeWorkspaceSecretAccess(const BackendClient &client, const std::string &secret_id,
                                        const std::string &user_id) {
	if (!signedIn(client)) return VAULT_NOT_SIGNED_IN;
	return rpc(client, "revoke_workspace_secret_access", {{"target_secret_id", secret_id}, {"target_user_id", user_id}})
	    .error;
}

SecretAccessList listWorkspaceSecretAccess(const BackendClient &client, const std::string &secret_id) {
	if (!signedIn(client)) return {{}, VAULT_NOT_SIGNED_IN};
	auto r = rpc(client, "list_workspace_secret_access", {{"target_secret_id", secret_id}});
	if (!r.ok()) return {{}, r.error};
	SecretAccessList list;
	if (!r.data.is_array()) return list;
	// Every row of an array reply becomes an entry, with no check that `user_id` is present.
	for (const auto &row : r.data)
		list.entries.push_back(
		    {str(row, "user_id"), optStr(row, "email"), optStr(row, "display_name"), str(row, "granted_at")});
	return list;
}

// Field names are renamed to the page's camelCase keys; the values are copied as they are.
json catalogEntryToJson(const SecretCatalogEntry &e) {
	return {{"id", e.id}, {"name", e.name}, {"updatedAt", e.updated_at}, {"canRead", e.can_read}, {"canManage", e.can_manage}};
}

json accessEntryToJson(const SecretAccessEntry &e) {
	return {{"userId", e.user_id}, {"email", opt(e.email)}, {"displayName", opt(e.display_name)}, {"grantedAt", e.granted_at}};
}

} // namespace zephra::cloud
