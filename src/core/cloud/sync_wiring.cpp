/*
 * Puts one sync engine into the running program and ties it to the account, the local database and
 * the event bus. The constructor copies the backend config on the account's worker, builds the
 * REST transport, the realtime client and its adapter, and then the engine. It then installs
 * local-data hooks that read the signed-in user and schedule pushes, and account hooks for new
 * tokens and sign-out. The destructor takes the hooks away before the engine is destroyed.
 * startCloudSync builds all of this and registers the commands only when the account is enabled.
 */
#include "cloud/sync_wiring.hpp"

#include "cloud/realtime_adapter.hpp"

#include "cloud/sync_backend.hpp"
#include "cloud/workspace_commands.hpp"

namespace zephra::cloud {

CloudSync::CloudSync(AccountService &account, data::LocalData &local, bridge::EventBus &events)
    : account_(account), local_(local), events_(events) {
	// worker().call blocks until the worker has run the copy.
	client_.config = account.worker().call([&account] { return account.auth().client.config; });
	// The account's own client may refresh inside its token function, which only the worker may
	// do; sync threads read the token the worker last stored instead.
	client_.access_token = [&account] { return account.currentAccessToken(); };

	SyncEngineConfig config;
	config.local = &local;
	config.call = restCallFromBackend(client_);
	// One connection for the engine's channels and the account's new tokens; it opens with the
	// first channel, so a signed-out program holds no socket.
	realtime_client_ = std::make_unique<RealtimeClient>(realtimeOptionsFor(client_.config));
	realtime_ = realtimeAdapter(*realtime_client_);
	config.realtime = realtime_;
	// An empty token becomes nullopt, which the engine treats as no token.
	config.accessToken = [&account]() -> OptText {
		std::string token = account.currentAccessToken();
		return token.empty() ? std::nullopt : OptText(token);
	};
	config.notify = noticeEmitter(events);
	engine_ = std::make_unique<SyncEngine>(std::move(config));

	// The hooks keep this raw pointer, so they must be replaced before engine_ is reset.
	SyncEngine *engine = engine_.get();
	local.hooks().setSyncPushEnabled([&account] { return account.currentUserId().has_value(); });
	local.hooks().setUserSyncUserId([&account] { return account.currentUserId(); });
	local.hooks().setSyncQueueListener([engine] { engine->schedulePush(); });

	AuthHooks hooks;
	// The setAuth function is copied now, and an empty one is skipped.
	hooks.access_token_changed = [set_auth = realtime_.setAuth](const std::string &token) {
		if (set_auth) set_auth(token);
	};
	hooks.stop_sync = [engine] {
		engine->stopWorkspaceSync();
		engine->stopUserSync();
		engine->unwatchMemberships();
	};
	// Waits only until the deadline and then returns, whether or not the push finished.
	hooks.final_push = [engine](std::chrono::steady_clock::time_point deadline) {
		auto pushed = engine->pushPending();
		pushed.wait_until(deadline);
	};
	account.setHooks(std::move(hooks));
}

// Hooks are replaced with no-ops first, so no queue or sign-out event can reach the engine while
// it is destroyed.
CloudSync::~CloudSync() {
	account_.setHooks({});
	local_.hooks().setSyncQueueListener([] {});
	local_.hooks().setSyncPushEnabled([] { return false; });
	engine_.reset();
}

void CloudSync::registerCommands(bridge::CommandTable &table) {
	AccountService *account = &account_;
	registerSyncCommands(table, events_, *engine_, state_, [account] { return account->currentUserId(); });
	registerWorkspaceCommands(table, WorkspaceCommandDeps {client_, local_, *engine_, [account] { return account->currentUserId(); }});
}

std::unique_ptr<CloudSync> startCloudSync(AccountService &account, data::LocalData &local, bridge::EventBus &events,
                                          bridge::CommandTable &table) {
	if (!account.enabled()) return nullptr;
	auto sync = std::make_unique<CloudSync>(account, local, events);
	sync->registerCommands(table);
	return sync;
}

} // namespace zephra::cloud
