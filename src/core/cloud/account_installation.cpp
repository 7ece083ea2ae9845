/*
 * Produces and keeps this installation's id and reports it to the backend. resolveInstallationId
 * prefers the keychain copy and falls back to the database meta row. Otherwise it generates a
 * fresh version 4 UUID and writes it to the stores that lacked one. registerInstallation and
 * markInstallationGuest make the backend calls and return the first error as a string.
 */
#include "cloud/account_installation.hpp"

#include "base/text.hpp"
#include "secrets/secret_store.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

namespace zephra::cloud {

using nlohmann::json;

namespace {

// Absent optional text is sent as JSON null.
json optText(const std::optional<std::string> &v) {
	return v ? json(*v) : json(nullptr);
}

} // namespace

std::string newInstallationId() {
	unsigned char b[16];
	// A failed random draw gives an empty string instead of an id.
	if (RAND_bytes(b, sizeof b) != 1) return {};
	// Forces the version nibble to 4 and the top two variant bits to 10, as isInstallationId's
	// pattern requires.
	b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
	b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
	static const char *hex = "0123456789abcdef";
	std::string out;
	for (int i = 0; i < 16; ++i) {
		// Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex groups, 36 characters in all.
		if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
		out += hex[b[i] >> 4];
		out += hex[b[i] & 15];
	}
	return out;
}

std::string resolveInstallationId(secrets::SecretStore &secrets, const InstallationMeta &meta,
                                  const std::function<void(const std::string &)> &log) {
	auto note = [&log](const std::string &line) {
		if (log) log(line);
	};
	auto stored = secrets.get(INSTALLATION_KEY);
	// A failed keychain read is logged and then treated like a missing value.
	if (!stored.ok()) note("Keychain read of the installation id failed: " + stored.error);
	// The value is trimmed before it is checked, and the trimmed form is what gets returned.
	if (stored.ok() && stored.value && isInstallationId(base::trimmed(*stored.value)))
		return base::trimmed(*stored.value);

	std::optional<std::string> from_meta;
	try {
		// An exception from the meta reader is logged and leaves no value, so a new id is
		// generated.
		if (meta.read) from_meta = meta.read();
	} catch (const std::exception &e) {
		note(std::string("Reading the installation id from the database failed: ") + e.what());
	}
	if (from_meta && isInstallationId(base::trimmed(*from_meta))) {
		std::string id = base::trimmed(*from_meta);
		// Copies the database id back to the keychain; a failed write is logged, but the id is
		// still used.
		std::string error = secrets.set(INSTALLATION_KEY, id);
		if (!error.empty()) note("Could not store the installation id: " + error);
		return id;
	}
	std::string id = newInstallationId();
	std::string error = secrets.set(INSTALLATION_KEY, id);
	if (!error.empty()) note("Could not store the installation id: " + error);
	// The new id is returned even if neither store accepted it.
	try {
		if (meta.write) meta.write(id);
	} catch (const std::exception &e) {
		note(std::string("Writing the installation id to the database failed: ") + e.what());
	}
	return id;
}

ClientInfo clientInfoFrom(bool in_desktop, const std::string &user_agent, const std::string &platform_string,
                          const std::optional<std::string> &app_version) {
	ClientInfo info;
	info.app_version = app_version;
	// The platform string is kept only as the arch, after trimming; an empty result means no arch.
	std::string arch = base::trimmed(platform_string);
	if (!arch.empty()) info.arch = arch;
	if (!in_desktop) {
		info.platform = "web";
		return info;
	}
	std::string ua = base::asciiLower(user_agent);
	// Mac markers are tested before Windows, and any other user agent counts as linux. For
	// example, a user agent containing `Macintosh; Intel Mac OS X` gives macos.
	if (ua.find("mac os") != std::string::npos || ua.find("macintosh") != std::string::npos)
		info.platform = "macos";
	else if (ua.find("windows") != std::string::npos)
		info.platform = "windows";
	else
		info.platform = "linux";
	return info;
}

std::string registerInstallation(const BackendClient &client, const std::string &installation_id,
                                 const ClientInfo &info, const std::optional<AccountProfile> &user) {
	auto r = rpc(client, "register_app_installation",
	             {{"installation_id", installation_id},
	              {"app_version", optText(info.app_version)},
	              {"platform", info.platform},
	              {"arch", optText(info.arch)},
	              {"os_version", nullptr}});
	if (!r.ok()) return r.error;
	// Without a user, only the registration call is made.
	if (!user) return {};
	auto linked = rpc(client, "link_app_installation_to_user",
	                  {{"installation_id", installation_id},
	                   {"email_snapshot", optText(user->email)},
	                   {"display_name_snapshot", user->display_name}});
	return linked.error;
}

std::string markInstallationGuest(const BackendClient &client, const std::string &installation_id,
                                  const ClientInfo &info) {
	auto r = rpc(client, "mark_app_installation_guest", {{"installation_id", installation_id}});
	std::string error = r.error;
	// Re-registration runs even when marking failed, and the mark error takes precedence in the
	// result.
	std::string again = registerInstallation(client, installation_id, info, std::nullopt);
	return error.empty() ? again : error;
}

} // namespace zephra::cloud
