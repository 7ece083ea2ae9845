#pragma once

// This machine's network settings between the database, the keychain and the engine: client
// certificates, the added CA file and the proxy are one JSON value in the database's `meta`
// table (key `network_settings`, local only: never synced, exported or put in history);
// certificate passphrases and the proxy password are keychain items (`netcert:{id}`,
// `netproxy:password`). The settings screen's commands `get_network_settings` and
// `save_network_settings`.

#include "http/network_settings.hpp"

#include <string>

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::data {
class LocalData;
struct Repository;
}
namespace zephra::secrets {
class SecretStore;
}

namespace zephra::pipeline {

inline constexpr const char *NETWORK_SETTINGS_META = "network_settings";
inline constexpr const char *PROXY_PASSWORD_KEY = "netproxy:password";
std::string certificatePassphraseKey(const std::string &certificate_id);

// The stored settings without their secrets; nothing stored (or a value this build cannot
// read) gives the defaults: the environment's proxy, no certificate, no added CA.
http::NetworkSettings storedNetworkSettings(data::Repository &repo);

// The settings a send uses, with the passphrases and the proxy password from the keychain.
// `error` is the keychain's failure when a secret the settings need could not be read.
struct NetworkForSend {
	http::NetworkSettings settings;
	std::string error;
};
NetworkForSend networkSettingsForSend(data::Repository &repo, secrets::SecretStore &store);

void registerNetworkCommands(bridge::CommandTable &table, data::LocalData &local);

} // namespace zephra::pipeline
