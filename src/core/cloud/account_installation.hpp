#pragma once

// This installation's id and its registration with the backend, so the team can see which
// devices run the program and whose they are. Every failure is logged and otherwise ignored.

#include "cloud/account_profile.hpp"
#include "cloud/backend_client.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zephra::secrets {
class SecretStore;
}

namespace zephra::cloud {

inline constexpr const char *INSTALLATION_KEY = "install:installation_id:v1";
inline constexpr const char *INSTALLATION_META = "installation_id";

// The local database's `meta` row, reached through the data module by the caller.
struct InstallationMeta {
	std::function<std::optional<std::string>()> read;
	std::function<void(const std::string &)> write;
};

// The keychain's id when it is a UUID; else the meta row's (copied to the keychain); else a new
// random one written to both. `log` gets failures.
std::string resolveInstallationId(secrets::SecretStore &secrets, const InstallationMeta &meta,
                                  const std::function<void(const std::string &)> &log = {});
std::string newInstallationId(); // random, version 4

// What the UI knows about where it runs.
struct ClientInfo {
	std::optional<std::string> app_version;
	std::string platform = "web"; // macos, windows, linux or web
	std::optional<std::string> arch;
};
// From the web view's user agent and platform string; `in_desktop` false gives "web".
ClientInfo clientInfoFrom(bool in_desktop, const std::string &user_agent, const std::string &platform_string,
                          const std::optional<std::string> &app_version);

// register_app_installation, then (with a user) link_app_installation_to_user. Returns the
// first error ("" when all calls worked).
std::string registerInstallation(const BackendClient &client, const std::string &installation_id,
                                 const ClientInfo &info, const std::optional<AccountProfile> &user);
// At sign-out: mark_app_installation_guest, then register_app_installation.
std::string markInstallationGuest(const BackendClient &client, const std::string &installation_id,
                                  const ClientInfo &info);

} // namespace zephra::cloud
