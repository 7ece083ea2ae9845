#pragma once

// Where the team backend lives and the anonymous key sent with every call. Both are build
// settings (ZEPHRA_BACKEND_URL, ZEPHRA_BACKEND_ANON_KEY) that the environment variables of the
// same names override, so one binary can be pointed at a self-hosted zephra-cloud.

#include <optional>
#include <string>

namespace zephra::cloud {

struct BackendConfig {
	std::string url;      // base URL without a trailing slash, e.g. https://x.example
	std::string anon_key; // empty = cloud features off

	// Cloud features are on exactly when the anonymous key is set.
	bool enabled() const {
		return !anon_key.empty();
	}
};

// The text every cloud operation answers with when the build has no backend.
inline constexpr const char *CLOUD_NOT_CONFIGURED = "Cloud sign-in is not configured on this build";

// Pure rule behind loadBackendConfig: an environment value (even an empty one) wins over the
// build value; surrounding whitespace and trailing slashes of the URL are dropped.
BackendConfig resolveBackendConfig(const std::string &build_url, const std::string &build_key,
                                   const std::optional<std::string> &env_url,
                                   const std::optional<std::string> &env_key);

// The build settings with the process environment applied.
BackendConfig loadBackendConfig();

} // namespace zephra::cloud
