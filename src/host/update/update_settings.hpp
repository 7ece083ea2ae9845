#pragma once

#include <filesystem>
#include <string>

namespace zephra::update {

// What the updater works with. In the desktop program it comes from buildUpdateSettings();
// tests fill it in themselves.
struct UpdateSettings {
	// The hosted backend's base URL; the manifests live under its public storage.
	std::string base_url;
	// The minisign public key every package is verified against (file text or its Base64 form).
	std::string public_key;
	// The running program's version.
	std::string current_version;
	// Manifest key of this build: "linux-x86_64" or "linux-aarch64".
	std::string target;
	// The folder holding bin/zephra and .zephra-install; empty when the running copy did not
	// come from a release package (a build folder, a distribution's /usr).
	std::filesystem::path install_root;
};

// The build's own settings: ZEPHRA_BACKEND_URL and ZEPHRA_UPDATE_PUBLIC_KEY from the build
// (the environment variable ZEPHRA_BACKEND_URL may point the base URL elsewhere, e.g. at a
// staging server; the key never comes from the environment), the project version, the
// build's target, and the install root of the running executable.
UpdateSettings buildUpdateSettings();

// The install root for an executable: the parent of its folder when that folder is named
// "bin" and the parent holds the .zephra-install marker; empty otherwise.
std::filesystem::path installRootFor(const std::filesystem::path &executable);

std::string latestManifestUrl(const UpdateSettings &settings);
std::string previousManifestUrl(const UpdateSettings &settings);

} // namespace zephra::update
