#pragma once

// The sync engine plugged into the running program: one engine per process once cloud is on,
// its transport over the backend client (with the account's token, readable from any thread),
// the local database's queue hooks, the account's sign-out hooks and the bridge commands of
// sync and workspaces. The desktop host and `zephra serve` both build it through startCore.

#include "bridge/command_table.hpp"
#include "bridge/event_bus.hpp"
#include "cloud/account_service.hpp"
#include "cloud/realtime_client.hpp"
#include "cloud/sync_bridge.hpp"
#include "cloud/sync_engine.hpp"
#include "data/local_data.hpp"

#include <memory>

namespace zephra::cloud {

class CloudSync {
public:
	CloudSync(AccountService &account, data::LocalData &local, bridge::EventBus &events);
	~CloudSync();
	CloudSync(const CloudSync &) = delete;
	CloudSync &operator=(const CloudSync &) = delete;

	// The `sync_*` and workspace commands; `table` must not outlive this object's users.
	void registerCommands(bridge::CommandTable &table);

	SyncEngine &engine() {
		return *engine_;
	}
	const BackendClient &client() const {
		return client_;
	}

private:
	AccountService &account_;
	data::LocalData &local_;
	bridge::EventBus &events_;
	BackendClient client_;
	// Declared before the engine so that it is destroyed after it.
	std::unique_ptr<RealtimeClient> realtime_client_;
	SyncRealtime realtime_;
	std::shared_ptr<SyncStoreState> state_ = std::make_shared<SyncStoreState>();
	std::unique_ptr<SyncEngine> engine_;
};

// Nothing when cloud is off (no anonymous key): then no engine, no hooks and no sync commands.
std::unique_ptr<CloudSync> startCloudSync(AccountService &account, data::LocalData &local, bridge::EventBus &events,
                                          bridge::CommandTable &table);

} // namespace zephra::cloud
