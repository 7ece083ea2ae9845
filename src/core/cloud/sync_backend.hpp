#pragma once

// The sync engine's REST transport over the backend client: each request the engine builds is
// carried by the client's typed calls, so the sync requests share its headers, token refresh,
// timeouts and TLS verification.

#include "cloud/backend_client.hpp"
#include "cloud/sync_remote.hpp"

namespace zephra::cloud {

// `client` must outlive the returned transport.
RestCall restCallFromBackend(const BackendClient &client);

} // namespace zephra::cloud
