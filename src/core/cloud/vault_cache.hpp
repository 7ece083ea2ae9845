#pragma once

// The device's side of the vault: each readable value cached in the keychain with the
// `updated_at` it belongs to, so it is fetched again only after it changed; the refresh that
// builds the vault state (catalog, name → value, denied names); forgetting cached values.

#include "cloud/backend_client.hpp"
#include "cloud/team_notices.hpp"
#include "cloud/vault_backend.hpp"
#include "secrets/secret_store.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

std::string vaultValueKey(const std::string &workspace_id, const std::string &secret_id);   // wsecret:W:S
std::string vaultStampKey(const std::string &workspace_id, const std::string &secret_id);   // wsecret:W:S:updated_at

struct VaultState {
	std::vector<SecretCatalogEntry> catalog;
	std::map<std::string, std::string> values_by_name; // readable secrets only
	std::vector<std::string> denied_names;
	std::optional<Notice> notice; // "Could not load workspace secrets: …"
	int reveals = 0;              // values fetched from the backend (the rest came from the cache)
};

// Where the refresh runs: without a workspace, in a personal one, or signed out, the state is empty.
struct VaultScope {
	std::string workspace_id;
	bool personal = true;
	bool signed_in = false;
};

VaultState refreshVault(const BackendClient &client, secrets::SecretStore &store, const VaultScope &scope);

// Deletes both keychain entries of each secret; returns the first keychain error or "".
std::string forgetCachedSecrets(secrets::SecretStore &store, const std::string &workspace_id,
                                const std::vector<std::string> &secret_ids);

// The name field's rule: every white-space character becomes "_".
std::string vaultSecretName(const std::string &typed);

// The variables handed to a send (`id` vault:NAME, secret, enabled) and the denied names.
nlohmann::json vaultStateToJson(const VaultState &state);

Notice vaultLoadFailed(const std::string &error);
Notice secretSaved(const std::string &name);
Notice secretUpdated(const std::string &name);
Notice secretRemoved(const std::string &name);
Notice secretAccessGranted(const std::string &member, const std::string &name);
Notice secretAccessRevoked(const std::string &member);

} // namespace zephra::cloud
