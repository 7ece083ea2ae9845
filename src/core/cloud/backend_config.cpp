#include "cloud/backend_config.hpp"

#include <cstdlib>

#ifndef ZEPHRA_BACKEND_URL
#define ZEPHRA_BACKEND_URL ""
#endif
#ifndef ZEPHRA_BACKEND_ANON_KEY
#define ZEPHRA_BACKEND_ANON_KEY ""
#endif

namespace zephra::cloud {

namespace {

std::string trim(const std::string &s) {
	size_t b = s.find_first_not_of(" \t\r\n");
	if (b == std::string::npos) return {};
	size_t e = s.find_last_not_of(" \t\r\n");
	return s.substr(b, e - b + 1);
}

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
	config.url = trim(env_url ? *env_url : build_url);
	while (!config.url.empty() && config.url.back() == '/') config.url.pop_back();
	config.anon_key = trim(env_key ? *env_key : build_key);
	return config;
}

BackendConfig loadBackendConfig() {
	return resolveBackendConfig(ZEPHRA_BACKEND_URL, ZEPHRA_BACKEND_ANON_KEY, env("ZEPHRA_BACKEND_URL"),
	                            env("ZEPHRA_BACKEND_ANON_KEY"));
}

} // namespace zephra::cloud
