/*
 * Validates, stores and loads this machine's network settings, keeping the settings JSON in the
 * database and each secret in the keychain under its own key. A save checks certificate ids, the
 * settings and the named files before any secret is written. It then writes the given secrets,
 * replaces the stored JSON, drops the passphrases of certificates that are gone, and answers the
 * same secret-free view that `get_network_settings` gives. A send uses `networkSettingsForSend`,
 * which joins the stored settings with their secrets.
 */
#include "pipeline/network_profile.hpp"

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"

#include <filesystem>
#include <set>
#include <unistd.h>

namespace zephra::pipeline {

using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

namespace {

// A path the engine will open must name a readable file now, or the user hears about it only
// at the first send to that host.
std::optional<std::string> checkFile(const std::string &path) {
	std::error_code ec;
	// An empty path means no file is set and passes. A directory fails the regular-file test, and
	// any filesystem error lands in `ec`, so it reads as "not found".
	if (!path.empty() && (!std::filesystem::is_regular_file(path, ec) || ::access(path.c_str(), R_OK) != 0)) {
		return "File not found or not readable: " + path;
	}
	return std::nullopt;
}

// The first problem wins, checked in this order: the CA file, then each certificate's cert, key
// and pfx paths. Unset paths are skipped by `checkFile`.
std::optional<std::string> checkFiles(const http::NetworkSettings &s) {
	if (auto problem = checkFile(s.caFile)) {
		return problem;
	}
	for (const auto &c : s.clientCertificates) {
		for (const auto *path : {&c.certPath, &c.keyPath, &c.pfxPath}) {
			if (auto problem = checkFile(*path)) {
				return problem;
			}
		}
	}
	return std::nullopt;
}

// The id becomes part of a keychain key, so only 1 to 64 letters, digits, '-' and '_' are allowed.
// For example, "cert 1" fails on its space.
bool validId(const std::string &id) {
	return !id.empty() && id.size() <= 64 &&
	       std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// The settings for the screen: no secret, but whether each one is kept.
json viewOf(const http::NetworkSettings &s, secrets::SecretStore &store) {
	json out = s;
	std::string error;
	// A failed read does not stop the view. Its error text is kept, with the last failure winning,
	// and reported once as `secretsError`. An empty stored value counts as not kept.
	auto has = [&](const std::string &key) {
		secrets::SecretRead read = store.get(key);
		if (!read.ok()) {
			error = read.error;
		}
		return read.value.has_value() && !read.value->empty();
	};
	for (size_t i = 0; i < s.clientCertificates.size(); i++) {
		out["clientCertificates"][i]["hasPassphrase"] = has(certificatePassphraseKey(s.clientCertificates[i].id));
	}
	out["proxy"]["hasPassword"] = has(PROXY_PASSWORD_KEY);
	if (!error.empty()) {
		out["secretsError"] = error;
	}
	return out;
}

// Stores the settings; each certificate's `passphrase` and the proxy's `password`, when
// given, replace the keychain item ("" removes it); when absent the kept one stays.
Outcome save(data::LocalData &local, const json &given) {
	// Malformed input throws here. The command's catch turns that into a failure before anything
	// is written.
	http::NetworkSettings next = given.get<http::NetworkSettings>();
	for (size_t i = 0; i < next.clientCertificates.size(); i++) {
		auto &c = next.clientCertificates[i];
		if (c.id.empty()) {
			// A new certificate gets its id here, so the passphrase at the same index below is
			// stored under that fresh id.
			c.id = data::newUuid();
		} else if (!validId(c.id)) {
			return Outcome::failure("Invalid certificate id");
		}
	}
	// Both checks run before any keychain write, so rejected settings leave the keychain as it
	// was.
	if (auto problem = http::checkNetworkSettings(next)) {
		return Outcome::failure(*problem);
	}
	if (auto problem = checkFiles(next)) {
		return Outcome::failure(*problem);
	}
	secrets::SecretStore &store = local.secrets();
	// Returns the store's error text, where empty means success. A non-string value, such as null,
	// touches nothing and reports no error.
	auto keep = [&store](const std::string &key, const json &value) -> std::string {
		if (!value.is_string()) {
			return {};
		}
		std::string text = value.get<std::string>();
		return text.empty() ? store.remove(key) : store.set(key, text);
	};
	// Without `clientCertificates` the loop runs zero times. It is bounded by both lists, pairing
	// each parsed certificate with the given entry at its index.
	const json &given_certificates = given.contains("clientCertificates") ? given["clientCertificates"] : json::array();
	for (size_t i = 0; i < next.clientCertificates.size() && i < given_certificates.size(); i++) {
		if (given_certificates[i].is_object() && given_certificates[i].contains("passphrase")) {
			// Secrets are written before the database. A keychain failure here returns with the
			// earlier items already written and the stored settings unchanged.
			if (std::string error = keep(certificatePassphraseKey(next.clientCertificates[i].id), given_certificates[i]["passphrase"]);
			    !error.empty()) {
				return Outcome::failure(error);
			}
		}
	}
	if (given.contains("proxy") && given["proxy"].is_object() && given["proxy"].contains("password")) {
		if (std::string error = keep(PROXY_PASSWORD_KEY, given["proxy"]["password"]); !error.empty()) {
			return Outcome::failure(error);
		}
	}
	// The old settings are read before being overwritten, because they are the only record of
	// which certificate ids are disappearing. `.get()` waits for the data executor.
	http::NetworkSettings before = local.run([](data::Repository &repo) { return storedNetworkSettings(repo); }).get();
	local.run([&](data::Repository &repo) { data::setMeta(repo, NETWORK_SETTINGS_META, json(next).dump()); }).get();
	// The passphrases of certificates that are gone go with them.
	std::set<std::string> kept;
	for (const auto &c : next.clientCertificates) {
		kept.insert(c.id);
	}
	for (const auto &c : before.clientCertificates) {
		// `validId` keeps a malformed stored id from being turned into a keychain key. The result
		// of each removal does not change the outcome.
		if (!kept.count(c.id) && validId(c.id)) {
			store.remove(certificatePassphraseKey(c.id));
		}
	}
	// The view is built from `next`, so the caller learns the ids assigned to new certificates.
	return Outcome::success(viewOf(next, store));
}

} // namespace

std::string certificatePassphraseKey(const std::string &certificate_id) {
	// For example, id "a1" gives the key "netcert:a1".
	return "netcert:" + certificate_id;
}

http::NetworkSettings storedNetworkSettings(data::Repository &repo) {
	data::OptString text = data::getMeta(repo, NETWORK_SETTINGS_META);
	if (!text) {
		return {};
	}
	// Parsing with exceptions off turns unreadable text into a discarded value, which is not an
	// object and so yields the defaults.
	json parsed = json::parse(*text, nullptr, false);
	if (!parsed.is_object()) {
		return {};
	}
	return parsed.get<http::NetworkSettings>();
}

NetworkForSend networkSettingsForSend(data::Repository &repo, secrets::SecretStore &store) {
	NetworkForSend out {storedNetworkSettings(repo), {}};
	// A failed read records its error, with the last one winning, and leaves the field as loaded.
	// A missing item also leaves the field as loaded.
	auto fill = [&](const std::string &key, std::string &into) {
		secrets::SecretRead read = store.get(key);
		if (!read.ok()) {
			out.error = read.error;
		} else if (read.value) {
			into = *read.value;
		}
	};
	for (auto &c : out.settings.clientCertificates) {
		fill(certificatePassphraseKey(c.id), c.passphrase);
	}
	// The proxy password is read only for a manual proxy with a username, so in any other mode a
	// keychain failure for it cannot set `error`.
	if (out.settings.proxy.mode == http::PROXY_MANUAL && !out.settings.proxy.username.empty()) {
		fill(PROXY_PASSWORD_KEY, out.settings.proxy.password);
	}
	return out;
}

void registerNetworkCommands(bridge::CommandTable &table, data::LocalData &local) {
	table.add(bridge::asyncCommand("get_network_settings", {}, [&local](const json &, const CallContext &) {
		try {
			// Blocks this async command until the data executor has read the settings. Any
			// exception becomes the command's failure.
			http::NetworkSettings s = local.run([](data::Repository &repo) { return storedNetworkSettings(repo); }).get();
			return Outcome::success(viewOf(s, local.secrets()));
		} catch (const std::exception &e) {
			return Outcome::failure(e.what());
		}
	}));
	// The argument spec only checks the top-level field types. `save` checks the contents.
	table.add(bridge::asyncCommand(
	    "save_network_settings",
	    {ArgSpec::required_("settings", JsonType::Object)
	         .withFields({ArgSpec::optional_("caFile", JsonType::String), ArgSpec::optional_("proxy", JsonType::Object),
	                      ArgSpec::optional_("clientCertificates", JsonType::Array)})},
	    [&local](const json &args, const CallContext &) {
		    try {
			    return save(local, args["settings"]);
		    } catch (const std::exception &e) {
			    return Outcome::failure(e.what());
		    }
	    }));
}

} // namespace zephra::pipeline
