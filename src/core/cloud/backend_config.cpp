/*
 * Builds the backend settings from the compiled-in URL and key, each replaced by its environment
 * variable when that variable is set, then trimmed, with trailing slashes stripped from the URL.
 */
#include "cloud/backend_config.hpp"

#include "base/text.hpp"

#include <cstdlib>

#ifndef ZEPHRA_BACKEND_URL
// A build without these definitions gets empty settings, so enabled() stays false unless the
// environment supplies a key.
#define ZEPHRA_BACKEND_URL ""
#endif
#ifndef ZEPHRA_BACKEND_ANON_KEY
#define ZEPHRA_BACKEND_ANON_KEY ""
#endif

namespace zephra::cloud {

namespace {

std::optional<std::string> env(const char *name) {
	const char *v = std::getenv(name);
	if (!v) return std::nullopt;
	return std::string(v);
}

} // namespace

BackendConfig resolveBackendConfig(const std::string &build_url, const std::string &build_key,
                                   const std::optional<std::string> &env_url,
                                   const std::optional<std::string> &env_key) {
	BackendConfig config;
	config.url = base::trimmed(env_url ? *env_url : build_url);
	while (!config.url.empty() && config.url.back() == '/') config.url.pop_back();
	config.anon_key = base::trimmed(env_key ? *env_key : build_key);
	return config;
}

BackendConfig loadBackendConfig() {
	return resolveBackendConfig(ZEPHRA_BACKEND_URL, ZEPHRA_BACKEND_ANON_KEY, env("ZEPHRA_BACKEND_URL"),
	                            env("ZEPHRA_BACKEND_ANON_KEY"));
}

} // namespace zephra::cloud
