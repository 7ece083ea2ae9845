#pragma once

// The workspace vault's backend calls. Values travel only over the backend's connection and
// back to the caller; nothing here logs or stores them. Each wrapper returns an `error` text
// ("" on success) and never throws; signed out, the error is "Not signed in".

#include "cloud/backend_client.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

inline constexpr const char *VAULT_NOT_SIGNED_IN = "Not signed in";

struct SecretCatalogEntry {
	std::string id;
	std::string name;
	std::string updated_at;
	bool can_read = false;
	bool can_manage = false;
};
struct SecretCatalog {
	std::vector<SecretCatalogEntry> entries;
	std::string error;
};
SecretCatalog listWorkspaceSecrets(const BackendClient &client, const std::string &workspace_id);

struct RevealedSecret {
	std::optional<std::string> value;
	std::string error;
};
RevealedSecret revealWorkspaceSecret(const BackendClient &client, const std::string &secret_id);

struct SecretIdAnswer {
	std::string id;
	std::string error;
};
// `secret_id` empty creates the secret; the name is sent trimmed.
SecretIdAnswer upsertWorkspaceSecret(const BackendClient &client, const std::string &workspace_id,
                                     const std::string &name, const std::string &value, const std::string &secret_id);
std::string deleteWorkspaceSecret(const BackendClient &client, const std::string &secret_id);
std::string grantWorkspaceSecretAccess(const BackendClient &client, const std::string &secret_id,
                                       const std::string &user_id);
std::string revokeWorkspaceSecretAccess(const BackendClient &client, const std::string &secret_id,
                                        const std::string &user_id);

struct SecretAccessEntry {
	std::string user_id;
	std::optional<std::string> email;
	std::optional<std::string> display_name;
	std::string granted_at;
};
struct SecretAccessList {
	std::vector<SecretAccessEntry> entries;
	std::string error;
};
SecretAccessList listWorkspaceSecretAccess(const BackendClient &client, const std::string &secret_id);

nlohmann::json catalogEntryToJson(const SecretCatalogEntry &e);
nlohmann::json accessEntryToJson(const SecretAccessEntry &e);

} // namespace zephra::cloud
