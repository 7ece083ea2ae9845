#pragma once

// The secret fields of an authentication block (signing keys, passwords, client secrets,
// tokens) live in the keychain, not in the database, the cloud payloads or the history. The
// key is `{scope}:{owner}:{field}` with scope `reqauth` (owner: the request) or `colauth`
// (owner: the collection), the same shape as the keys of secret variables.

#include "data/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zephra::secrets {
class SecretStore;
}

namespace zephra::data {

inline constexpr std::string_view REQUEST_AUTH_SCOPE = "reqauth";
inline constexpr std::string_view COLLECTION_AUTH_SCOPE = "colauth";

struct AuthSecretField {
	const char *name; // the record's JSON key, also the last part of the keychain key
	OptString AuthConfig::*member;
};
// Every field of AuthConfig that holds a secret.
const std::vector<AuthSecretField> &authSecretFields();

// The block with every secret field removed (absent, not empty).
AuthConfig withoutAuthSecrets(AuthConfig auth);

// Moves the secret fields into the keychain and returns the block to store. A non-empty value
// is stored; an empty one (the user cleared it) deletes the item; an absent one leaves the
// item as it was, so a record that arrives without its secrets (a pull from the cloud, a
// session restored without them) keeps the secret the keychain holds. Returns "" or the
// keychain's error; on an error nothing is to be written.
std::string moveAuthSecretsToKeychain(secrets::SecretStore &store, std::string_view scope, const std::string &owner_id,
                                      AuthConfig &auth);

// Fills each absent secret field from the keychain. A value already present (a record written
// before secrets moved out of the database) is kept as it is, so old records stay usable until
// their next save moves it. Returns "" or the keychain's error.
std::string loadAuthSecretsFromKeychain(secrets::SecretStore &store, std::string_view scope, const std::string &owner_id,
                                        AuthConfig &auth);

// Removes every keychain item of the block's owner.
std::string deleteAuthSecrets(secrets::SecretStore &store, std::string_view scope, const std::string &owner_id);

} // namespace zephra::data
