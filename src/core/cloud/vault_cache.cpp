/*
 * Keeps a keychain copy of each readable workspace secret under a value key and a stamp key, both
 * built from the workspace and secret ids. refreshVault lists the catalog and reuses a cached
 * value only when its stored stamp equals the entry's `updated_at`. Otherwise it reveals the value
 * from the backend and writes the value, then the stamp. Entries the user may not read are
 * recorded as denied and their cached copies are removed. vaultStateToJson shapes the result for a
 * send, and the notice builders produce the texts shown after vault actions.
 */
#include "cloud/vault_cache.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::cloud {

using nlohmann::json;

// The stamp key is this key plus ":updated_at", so both entries of one secret share a prefix.
std::string vaultValueKey(const std::string &workspace_id, const std::string &secret_id) {
	return "wsecret:" + workspace_id + ":" + secret_id;
}

std::string vaultStampKey(const std::string &workspace_id, const std::string &secret_id) {
	return vaultValueKey(workspace_id, secret_id) + ":updated_at";
}

// Keeps going after a failed removal. `first` takes each error until one is non-empty, then keeps
// that one: errors "", "E1", "E2" return "E1".
std::string forgetCachedSecrets(secrets::SecretStore &store, const std::string &workspace_id,
                                const std::vector<std::string> &secret_ids) {
	std::string first;
	for (const auto &id : secret_ids) {
		for (const auto &key : {vaultValueKey(workspace_id, id), vaultStampKey(workspace_id, id)}) {
			std::string error = store.remove(key);
			if (first.empty()) first = error;
		}
	}
	return first;
}

VaultState refreshVault(const BackendClient &client, secrets::SecretStore &store, const VaultScope &scope) {
	VaultState state;
	// These cases return an empty state with no notice, so a signed-out or personal view shows no
	// vault rather than an error.
	if (scope.workspace_id.empty() || scope.personal || !scope.signed_in) return state;
	auto catalog = listWorkspaceSecrets(client, scope.workspace_id);
	if (!catalog.error.empty()) {
		state.notice = vaultLoadFailed(catalog.error);
		return state;
	}
	for (const auto &entry : catalog.entries) {
		// A secret that became unreadable also loses its cached copy here, so the value does not
		// linger on this device. Errors from removing it are ignored.
		if (!entry.can_read) {
			state.denied_names.push_back(entry.name);
			forgetCachedSecrets(store, scope.workspace_id, {entry.id});
			continue;
		}
		// A keychain that cannot be read is treated as an empty cache: the value is fetched again.
		auto cached = store.get(vaultValueKey(scope.workspace_id, entry.id));
		auto stamp = store.get(vaultStampKey(scope.workspace_id, entry.id));
		// Every part must hold: both keychain reads succeed, both entries exist, and the stamps
		// match. For example, a cached stamp "t1" against a catalog "t2" after a rotation forces a
		// new reveal.
		if (cached.ok() && stamp.ok() && cached.value && stamp.value && *stamp.value == entry.updated_at) {
			state.values_by_name[entry.name] = *cached.value;
			continue;
		}
		auto revealed = revealWorkspaceSecret(client, entry.id);
		// Counted before the outcome is known, so failed reveals are included too.
		++state.reveals;
		if (!revealed.error.empty() || !revealed.value) {
			// The match ignores case. Any other reveal error skips the entry, so it appears
			// neither in the values nor among the denied names.
			std::string low = revealed.error;
			std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
			if (low.find("no access") != std::string::npos) state.denied_names.push_back(entry.name);
			continue;
		}
		// Value first, then its stamp: a stamp never vouches for a value that was not written.
		// A keychain that refuses the write still lets this refresh use the value.
		if (store.set(vaultValueKey(scope.workspace_id, entry.id), *revealed.value).empty())
			store.set(vaultStampKey(scope.workspace_id, entry.id), entry.updated_at);
		state.values_by_name[entry.name] = *revealed.value;
	}
	// Denied entries stay in the catalog. A failed listing returns earlier, leaving the catalog
	// empty.
	state.catalog = catalog.entries;
	return state;
}

std::string vaultSecretName(const std::string &typed) {
	std::string out;
	// Each white-space character is replaced on its own and nothing is trimmed: "db  pass\t1"
	// becomes "db__pass_1".
	for (char c : typed) out += std::isspace(static_cast<unsigned char>(c)) ? '_' : c;
	return out;
}

json vaultStateToJson(const VaultState &state) {
	json catalog = json::array();
	for (const auto &e : state.catalog) catalog.push_back(catalogEntryToJson(e));
	json values = json::object();
	json variables = json::array();
	// values_by_name is a std::map, so the variables come out sorted by name. Each one is marked
	// secret and enabled, with the id "vault:" plus the name.
	for (const auto &[name, value] : state.values_by_name) {
		values[name] = value;
		variables.push_back({{"id", "vault:" + name}, {"key", name}, {"value", value}, {"secret", true}, {"enabled", true}});
	}
	return {{"catalog", catalog},
	        {"valuesByName", values},
	        {"deniedNames", state.denied_names},
	        {"variables", variables},
	        {"notice", state.notice ? noticeToJson(*state.notice) : json(nullptr)}};
}

namespace {
std::string quoted(const std::string &name) {
	// Wraps the name in typographic double quotes for the notice texts.
	return "\u201c" + name + "\u201d";
}
} // namespace

Notice vaultLoadFailed(const std::string &error) {
	return {"danger", "", "Could not load workspace secrets: " + error, 8000};
}

Notice secretSaved(const std::string &name) {
	return {"success", "Secret saved", quoted(name) + " is encrypted in the vault. Grant teammates who need it.", 8000};
}

Notice secretUpdated(const std::string &name) {
	return {"success", "Secret updated",
	        "New value saved for " + quoted(name) + ". Teammates pick it up on the next request send (same {{" + name +
	            "}}).",
	        9000};
}

Notice secretRemoved(const std::string &name) {
	return {"success", "", "Removed shared secret " + quoted(name) + ".", 5000};
}

Notice secretAccessGranted(const std::string &member, const std::string &name) {
	return {"success", "Access granted",
	        member + " can use {{" + name + "}} in requests. Use Revoke on their row to remove access.", 9000};
}

Notice secretAccessRevoked(const std::string &member) {
	return {"success", "Access revoked", member + " can no longer use this secret in requests.", 6000};
}

} // namespace zephra::cloud
