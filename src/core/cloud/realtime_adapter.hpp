#pragma once

// The sync engine's view of the realtime client.

#include "cloud/backend_config.hpp"
#include "cloud/realtime_client.hpp"
#include "cloud/sync_engine.hpp"

namespace zephra::cloud {

// `setAuth`, `subscribe` and `remove` of the engine, forwarded to `client`; change events are
// handed over as the engine's `RowEvent`. The client must outlive every engine using the result.
SyncRealtime realtimeAdapter(RealtimeClient &client);

// The client's settings for the configured backend (its defaults for heartbeat, time-outs and
// backoff).
RealtimeOptions realtimeOptionsFor(const BackendConfig &config);

// A change as the engine's row event.
RowEvent rowEventOf(const RealtimeChange &change);

} // namespace zephra::cloud
