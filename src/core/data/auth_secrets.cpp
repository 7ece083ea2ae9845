/*
 * Moves the secret fields of an AuthConfig between the record and a SecretStore, keyed per scope,
 * owner and field. authSecretFields is the one table of JSON names and member pointers that
 * stripping, saving, loading and deleting all walk, so a field added there is covered by all four.
 * Each keychain function stops at the first store error and returns it.
 */
#include "data/auth_secrets.hpp"

#include "secrets/secret_store.hpp"

namespace zephra::data {

namespace {

// Example: scope "reqauth", owner "r1", field "digestPassword" gives "reqauth:r1:digestPassword".
std::string itemKey(std::string_view scope, const std::string &owner_id, const char *field) {
	std::string key;
	key.append(scope).append(":").append(owner_id).append(":").append(field);
	return key;
}

// Only the fields an auth type uses are read back: a request without such auth costs no
// keychain round trip when the tree loads.
bool typeUses(const std::string &type, std::string_view field) {
	// An unknown or empty type matches no field, so its secrets are never read back.
	if (type == "awsv4") {
		return field == "awsSecretKey" || field == "awsSessionToken";
	}
	if (type == "digest") {
		return field == "digestPassword";
	}
	if (type == "oauth2") {
		return field == "oauth2AccessToken" || field == "oauth2ClientSecret" || field == "oauth2Password";
	}
	return false;
}

} // namespace

const std::vector<AuthSecretField> &authSecretFields() {
	// Built once on first call; the member pointers let one loop read or reset any field through
	// `auth.*member`.
	static const std::vector<AuthSecretField> fields = {
	    {"awsSecretKey", &AuthConfig::awsSecretKey},
	    {"awsSessionToken", &AuthConfig::awsSessionToken},
	    {"digestPassword", &AuthConfig::digestPassword},
	    {"oauth2AccessToken", &AuthConfig::oauth2AccessToken},
	    {"oauth2ClientSecret", &AuthConfig::oauth2ClientSecret},
	    {"oauth2Password", &AuthConfig::oauth2Password},
	};
	return fields;
}

AuthConfig withoutAuthSecrets(AuthConfig auth) {
	for (const auto &field : authSecretFields()) {
		(auth.*field.member).reset();
	}
	return auth;
}

std::string moveAuthSecretsToKeychain(secrets::SecretStore &store, std::string_view scope, const std::string &owner_id,
                                      AuthConfig &auth) {
	for (const auto &field : authSecretFields()) {
		OptString &value = auth.*field.member;
		if (!value) {
			continue;
		}
		std::string key = itemKey(scope, owner_id, field.name);
		// On an error, fields already handled stay reset in `auth` while the failing one keeps its
		// value. That partial state is why the caller must write nothing.
		std::string error = value->empty() ? store.remove(key) : store.set(key, *value);
		if (!error.empty()) {
			return error;
		}
		value.reset();
	}
	return {};
}

std::string loadAuthSecretsFromKeychain(secrets::SecretStore &store, std::string_view scope, const std::string &owner_id,
                                        AuthConfig &auth) {
	for (const auto &field : authSecretFields()) {
		OptString &value = auth.*field.member;
		// A present value or a field the type does not use is skipped, so no store call is made
		// for it.
		if (value || !typeUses(auth.type, field.name)) {
			continue;
		}
		secrets::SecretRead read = store.get(itemKey(scope, owner_id, field.name));
		if (!read.ok()) {
			return read.error;
		}
		// A store item that does not exist leaves the field absent rather than empty.
		if (read.value) {
			value = std::move(read.value);
		}
	}
	return {};
}

// Removes all six keys whatever the auth type was, since the owner's type at save time is not
// known here.
std::string deleteAuthSecrets(secrets::SecretStore &store, std::string_view scope, const std::string &owner_id) {
	for (const auto &field : authSecretFields()) {
		if (std::string error = store.remove(itemKey(scope, owner_id, field.name)); !error.empty()) {
			return error;
		}
	}
	return {};
}

} // namespace zephra::data
