/*
 * Drives workspace and user-data sync against the backend. A start call raises a lane's
 * generation, stores the adapter under mutex_ and posts a pull, push and subscribe task to that
 * lane's serial chain. Polls, debounced pushes, realtime events and channel failures then post
 * further tasks to the same chain. Each task captures the generation it was posted under and
 * returns once the counter has moved on, so a switch or stop abandons older work. Timers live on
 * one asio thread and only post to the chains; workspace results pass through report, which
 * applies the reporting rules and may arm a delayed tally notice.
 */
#include "cloud/sync_engine.hpp"

#include "cloud/sync_errors.hpp"
#include "cloud/sync_push.hpp"
#include "cloud/user_data_sync.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

namespace zephra::cloud {

namespace asio = boost::asio;

// Every timer is touched only on the timer thread (changes are posted there).
struct SyncEngine::Timers {
	asio::io_context io;
	// The work guard keeps io.run() from returning while no timer is pending; without it the
	// thread would exit as soon as it started.
	asio::executor_work_guard<asio::io_context::executor_type> work {io.get_executor()};
	asio::steady_timer push {io};
	asio::steady_timer poll {io};
	asio::steady_timer userPoll {io};
	asio::steady_timer tally {io};
	// Declared last so io, the guard and every timer exist before the thread starts running them.
	std::thread thread {[this] { io.run(); }};

	~Timers() {
		stop();
	}
	// Stops the thread; posting afterwards is harmless (nothing runs it).
	void stop() {
		// Dropping the guard and stopping io lets run() return even while timers are still
		// waiting, so the join does not hang on them.
		work.reset();
		io.stop();
		if (thread.joinable()) {
			thread.join();
		}
	}
	template <typename F>
	void post(F fn) {
		asio::post(io, std::move(fn));
	}
};

namespace {

// Only these tables are written locally through applyRowEvent; the other tables on the workspace
// channel just signal the adapter.
bool isWorkspaceTable(const std::string &table) {
	return table == "collections" || table == "folders" || table == "requests";
}

void logLine(const char *what, const std::string &text) {
	std::fprintf(stderr, "sync: %s: %s\n", what, text.c_str());
}

} // namespace

// Row tables are filtered to the workspace, for example workspace_id=eq.ws1.
// workspace_secret_access has no filter, and the workspaces table is watched only for updates and
// deletes of this one row.
std::vector<ChannelSubscription> workspaceChannelSubscriptions(const std::string &workspace_id) {
	std::string filter = "workspace_id=eq." + workspace_id;
	return {
	    {"*", "collections", filter},
	    {"*", "folders", filter},
	    {"*", "requests", filter},
	    {"*", "workspace_members", filter},
	    {"*", "workspace_invitations", filter},
	    {"*", "workspace_secrets", filter},
	    {"*", "workspace_secret_access", ""},
	    {"UPDATE", "workspaces", "id=eq." + workspace_id},
	    {"DELETE", "workspaces", "id=eq." + workspace_id},
	};
}

// The user's own globals, environments and history, plus one user_environments subscription per
// listed workspace; two workspace ids give five subscriptions.
std::vector<ChannelSubscription> userChannelSubscriptions(const std::string &user_id,
                                                          const std::vector<std::string> &workspace_ids) {
	std::vector<ChannelSubscription> out {
	    {"*", "user_globals", "user_id=eq." + user_id},
	    {"*", "user_environments", "user_id=eq." + user_id},
	};
	for (const auto &id : workspace_ids) {
		out.push_back({"*", "user_environments", "workspace_id=eq." + id});
	}
	out.push_back({"*", "user_history", "user_id=eq." + user_id});
	return out;
}

SyncEngine::SyncEngine(SyncEngineConfig config) : config_(std::move(config)), timers_(std::make_unique<Timers>()) {
}

SyncEngine::~SyncEngine() {
	// Whatever is running gives up at its next wait.
	++workspace_generation_;
	++user_generation_;
	timers_->stop();
}

// Hands out a copy of the shared pointer taken under the lock, so a task keeps the adapter it read
// even if a later start replaces it.
std::shared_ptr<const WorkspaceAdapter> SyncEngine::workspaceAdapter() const {
	std::lock_guard lock(mutex_);
	return workspace_adapter_;
}

std::shared_ptr<const UserAdapter> SyncEngine::userAdapter() const {
	std::lock_guard lock(mutex_);
	return user_adapter_;
}

// Snapshots the adapter's values at call time. With a generation, current() compares against the
// live counter. With nullopt the context is always current, which pushPending, pushRowNow and
// pullWorkspace rely on.
SyncContext SyncEngine::workspaceContext(std::optional<std::uint64_t> generation) const {
	SyncContext ctx;
	ctx.local = config_.local;
	ctx.call = config_.call;
	if (auto adapter = workspaceAdapter()) {
		if (adapter->workspaceId) {
			ctx.workspaceId = adapter->workspaceId();
		}
		if (adapter->userId) {
			ctx.userId = adapter->userId();
		}
		if (adapter->role) {
			ctx.role = adapter->role();
		}
		if (adapter->cloudWorkspaceIds) {
			ctx.cloudWorkspaceIds = adapter->cloudWorkspaceIds();
		}
	}
	// Reads the atomic at each check rather than copying it, so going offline in the middle of a
	// task is seen by later steps.
	ctx.online = [this] { return online_.load(); };
	if (generation) {
		ctx.current = [this, g = *generation] { return workspace_generation_ == g; };
	}
	return ctx;
}

SyncContext SyncEngine::userContext(std::uint64_t generation) const {
	SyncContext ctx;
	ctx.local = config_.local;
	ctx.call = config_.call;
	if (auto adapter = userAdapter(); adapter && adapter->userId) {
		ctx.userId = adapter->userId();
	}
	ctx.online = [this] { return online_.load(); };
	ctx.current = [this, generation] { return user_generation_ == generation; };
	return ctx;
}

// The adapter sees every result first. The reporting rules run under mutex_ because report_state_
// is shared with noteRequestSaved and the tally timer. The notice is sent after the lock is
// dropped.
void SyncEngine::report(const WorkspaceAdapter &adapter, const SyncResult &result) {
	if (adapter.report) {
		adapter.report(result);
	}
	std::optional<SyncNotice> notice;
	std::optional<std::int64_t> tally_due;
	{
		std::lock_guard lock(mutex_);
		notice = reportSync(report_state_, result, data::nowEpochMs());
		tally_due = report_state_.tallyDueMs;
	}
	if (notice && config_.notify) {
		config_.notify(*notice);
	}
	// Armed only for a clean result that replaced rows while the rules report a due time.
	// Re-arming cancels a pending wait, so a burst of replacing pushes yields one tally
	// REPLACED_TALLY_DELAY_MS after the last.
	if (tally_due && result.failed.empty() && result.replaced > 0) {
		timers_->post([this] {
			timers_->tally.expires_after(std::chrono::milliseconds(REPLACED_TALLY_DELAY_MS));
			timers_->tally.async_wait([this](const boost::system::error_code &ec) {
				// A later re-arm or the timer thread stopping ends this wait with an error;
				// nothing is shown then.
				if (ec) {
					return;
				}
				std::optional<SyncNotice> shown;
				{
					std::lock_guard lock(mutex_);
					shown = flushReplacedTally(report_state_, data::nowEpochMs());
				}
				if (shown && config_.notify) {
					config_.notify(*shown);
				}
			});
		});
	}
}

void SyncEngine::startWorkspaceSync(const std::string &workspace_id, WorkspaceAdapter adapter) {
	// The generation is raised and the adapter published before posting, so tasks of the previous
	// workspace still queued see a stale generation and return.
	std::uint64_t generation = ++workspace_generation_;
	auto shared = std::make_shared<const WorkspaceAdapter>(std::move(adapter));
	{
		std::lock_guard lock(mutex_);
		workspace_adapter_ = shared;
	}
	// Tells wake and setOnline that workspace sync is wanted, even before the posted task has run.
	workspace_running_ = true;
	chain_.post([this, generation, workspace_id, shared] {
		std::string old_channel;
		{
			std::lock_guard lock(mutex_);
			// The old channel is removed on the chain, in order with tasks already queued, rather
			// than on the caller's thread.
			old_channel = std::exchange(workspace_channel_, std::string());
		}
		if (!old_channel.empty() && config_.realtime.remove) {
			config_.realtime.remove(old_channel);
		}
		SyncContext ctx = workspaceContext(generation);
		ApplyOptions options;
		// Only the start-up pull asks for reconcileGuestDeletes; polls, wakes and channel-failure
		// pulls pass default options.
		options.reconcileGuestDeletes = true;
		OptText pull_error = cloud::pullWorkspace(ctx, workspace_id, options);
		// Checked after each network step: a stop or switch during the pull leaves the rest
		// undone, including applied and report.
		if (!ctx.isCurrent()) {
			return;
		}
		if (shared->applied) {
			shared->applied();
		}
		// A failed pull is reported as a workspace failure, but the push pass still runs.
		if (pull_error) {
			SyncResult failed;
			failed.failed.push_back(SyncFailure {"workspace", workspace_id, *pull_error});
			report(*shared, failed);
		}
		SyncResult pushed = pushPass(ctx);
		if (!ctx.isCurrent()) {
			return;
		}
		if (shared->applied) {
			shared->applied();
		}
		report(*shared, pushed);

		// Polling begins only after the first pull and push have finished.
		armPoll(Lane::Workspace, generation);

		// The newest access token is handed to the realtime connection before any channel is
		// subscribed.
		if (config_.realtime.setAuth && config_.accessToken) {
			if (OptText token = config_.accessToken()) {
				config_.realtime.setAuth(*token);
			}
		}
		if (ctx.userId && shared->onWorkspaceListChange) {
			// The membership callback comes from the realtime side, so it posts to the chain and
			// rechecks the generation before calling the newest adapter.
			watchMemberships(*ctx.userId, [this, generation] {
				chain_.post([this, generation] {
					auto adapter = workspaceAdapter();
					if (workspace_generation_ == generation && adapter && adapter->onWorkspaceListChange) {
						adapter->onWorkspaceListChange();
					}
				});
			});
		}
		// Rechecked because the steps above take time; a task whose generation has been replaced
		// must not record or subscribe a channel.
		if (config_.realtime.subscribe && ctx.isCurrent()) {
			std::string channel = "workspace:" + workspace_id;
			{
				std::lock_guard lock(mutex_);
				workspace_channel_ = channel;
			}
			config_.realtime.subscribe(
			    channel, workspaceChannelSubscriptions(workspace_id),
			    [this, generation](const RowEvent &event) { handleWorkspaceEvent(generation, event); },
			    [this, generation](const std::string &status, const std::string &error) {
				    handleWorkspaceChannelStatus(generation, status, error);
			    });
		}
	});
}

// References into the engine's own members, so the same armPoll and stopLane code serves both
// lanes.
struct SyncEngine::LaneParts {
	std::atomic<std::uint64_t> &generation;
	std::string &channel; // guarded by mutex_
	asio::steady_timer &poll;
	SyncChain &chain;
	void (SyncEngine::*task)(std::uint64_t);
};

SyncEngine::LaneParts SyncEngine::parts(Lane lane) {
	if (lane == Lane::Workspace) {
		return {workspace_generation_, workspace_channel_, timers_->poll, chain_, &SyncEngine::pollTask};
	}
	return {user_generation_, user_channel_, timers_->userPoll, user_chain_, &SyncEngine::userPullTask};
}

void SyncEngine::stopLane(Lane lane) {
	// Raising the generation first makes queued tasks and pending poll callbacks of the lane give
	// up; the adapter itself is left in place.
	LaneParts p = parts(lane);
	++p.generation;
	std::string channel;
	{
		std::lock_guard lock(mutex_);
		channel = std::exchange(p.channel, std::string());
	}
	if (!channel.empty() && config_.realtime.remove) {
		config_.realtime.remove(channel);
	}
	// The cancel is posted because timers are only touched on the timer thread.
	timers_->post([&poll = p.poll] { poll.cancel(); });
}

// Each expiry posts the lane's task and re-arms, so with pollMs 5000 a lane polls every 5 s until
// its generation changes. Arming for a newer generation resets the same timer, which cancels the
// older wait.
void SyncEngine::armPoll(Lane lane, std::uint64_t generation) {
	timers_->post([this, lane, generation] {
		LaneParts p = parts(lane);
		if (p.generation != generation) {
			return;
		}
		p.poll.expires_after(std::chrono::milliseconds(config_.pollMs));
		p.poll.async_wait([this, lane, generation](const boost::system::error_code &ec) {
			LaneParts q = parts(lane);
			if (ec || q.generation != generation) {
				return;
			}
			q.chain.post([this, task = q.task, generation] { (this->*task)(generation); });
			armPoll(lane, generation);
		});
	});
}

void SyncEngine::stopWorkspaceSync() {
	// Cleared before the lane stops so a wake or reconnect in between does not restart the
	// workspace.
	workspace_running_ = false;
	stopLane(Lane::Workspace);
}

void SyncEngine::pollTask(std::uint64_t generation) {
	// Offline or stale: return without network calls and leave it to the next poll tick.
	if (!online_ || workspace_generation_ != generation) {
		return;
	}
	SyncContext ctx = workspaceContext(generation);
	auto adapter = workspaceAdapter();
	if (!ctx.workspaceId || !adapter) {
		return;
	}
	cloud::pullWorkspace(ctx, *ctx.workspaceId, {}); // errors wait for the next poll
	if (ctx.isCurrent() && adapter->applied) {
		adapter->applied();
	}
}

void SyncEngine::wake() {
	if (!workspace_running_) {
		return;
	}
	// The current generation is captured, so a wake posted just before a switch is dropped by
	// pollTask.
	std::uint64_t generation = workspace_generation_;
	chain_.post([this, generation] { pollTask(generation); });
}

// Each call resets the one push timer and cancels the previous wait: calls 100 ms apart collapse
// into one pass debounceMs (300 ms by default) after the last.
void SyncEngine::schedulePush() {
	timers_->post([this] {
		timers_->push.expires_after(std::chrono::milliseconds(config_.debounceMs));
		timers_->push.async_wait([this](const boost::system::error_code &ec) {
			if (ec) {
				return; // restarted by a later call
			}
			// Read when the timer fires, not when schedulePush was called, so the pass runs for
			// whatever workspace is current then.
			std::uint64_t generation = workspace_generation_;
			chain_.post([this, generation] {
				if (!online_ || workspace_generation_ != generation) {
					return;
				}
				SyncContext ctx = workspaceContext(generation);
				auto adapter = workspaceAdapter();
				if (!ctx.workspaceId || !adapter) {
					return;
				}
				SyncResult result = pushPass(ctx);
				if (!ctx.isCurrent()) {
					return;
				}
				if (adapter->applied) {
					adapter->applied();
				}
				report(*adapter, result);
			});
		});
	});
}

// Runs without a generation, so a switch never abandons it; it neither calls applied nor reports.
// A throwing pass reaches the caller through the future.
std::future<SyncResult> SyncEngine::pushPending() {
	auto promise = std::make_shared<std::promise<SyncResult>>();
	auto future = promise->get_future();
	chain_.post([this, promise] {
		try {
			promise->set_value(pushPass(workspaceContext(std::nullopt)));
		} catch (...) {
			promise->set_exception(std::current_exception());
		}
	});
	return future;
}

OptText SyncEngine::pushRowNow(const std::string &table, const std::string &row_id) {
	return cloud::pushRowNow(workspaceContext(std::nullopt), table, row_id);
}

OptText SyncEngine::pullWorkspace(const std::string &workspace_id, ApplyOptions options) {
	SyncContext ctx = workspaceContext(std::nullopt);
	// A switch pulls before workspace sync (and its adapter) starts: the caller names the user.
	if (!ctx.userId) {
		ctx.userId = options.sessionUserId;
	}
	return cloud::pullWorkspace(ctx, workspace_id, std::move(options));
}

// Events are posted so they apply in order with pulls and pushes; the generation check drops
// events from a channel that has been replaced.
void SyncEngine::handleWorkspaceEvent(std::uint64_t generation, const RowEvent &event) {
	chain_.post([this, generation, event] {
		if (workspace_generation_ != generation) {
			return;
		}
		auto adapter = workspaceAdapter();
		if (!adapter) {
			return;
		}
		if (isWorkspaceTable(event.table)) {
			SyncContext ctx = workspaceContext(generation);
			// applied runs only when applyRowEvent says the local data changed.
			if (applyRowEvent(ctx, event) && ctx.isCurrent() && adapter->applied) {
				adapter->applied();
			}
		} else if (event.table == "workspace_members") {
			if (adapter->onMembershipChange) {
				adapter->onMembershipChange();
			}
		} else if (event.table == "workspace_invitations") {
			if (adapter->onInvitationsChange) {
				adapter->onInvitationsChange();
			}
		} else if (event.table == "workspace_secrets" || event.table == "workspace_secret_access") {
			if (adapter->onSecretsChange) {
				adapter->onSecretsChange();
			}
		} else if (event.table == "workspaces") {
			if (adapter->onWorkspaceMetaChange) {
				adapter->onWorkspaceMetaChange(event.eventType, event.row());
			}
		}
	});
}

void SyncEngine::handleWorkspaceChannelStatus(std::uint64_t generation, const std::string &status,
                                              const std::string &error) {
	// Only the failure statuses act; SUBSCRIBED and CLOSED are ignored here.
	if (status != "CHANNEL_ERROR" && status != "TIMED_OUT") {
		return;
	}
	// A catch-up pull covers events the channel may have missed. A realtime failure is then
	// reported, with REALTIME_UNAVAILABLE_TEXT when the channel gave no error text.
	chain_.post([this, generation, error] {
		if (workspace_generation_ != generation) {
			return;
		}
		SyncContext ctx = workspaceContext(generation);
		auto adapter = workspaceAdapter();
		if (!ctx.workspaceId || !adapter) {
			return;
		}
		cloud::pullWorkspace(ctx, *ctx.workspaceId, {});
		if (!ctx.isCurrent()) {
			return;
		}
		if (adapter->applied) {
			adapter->applied();
		}
		SyncResult result;
		result.failed.push_back(SyncFailure {"realtime", *ctx.workspaceId,
		                                     error.empty() ? std::string(REALTIME_UNAVAILABLE_TEXT) : error});
		report(*adapter, result);
	});
}

void SyncEngine::watchMemberships(const std::string &user_id, std::function<void()> callback) {
	std::string channel = "user-memberships:" + user_id;
	{
		std::lock_guard lock(mutex_);
		if (membership_channel_ == channel) {
			return; // the same user: the channel stays
		}
	}
	unwatchMemberships();
	{
		std::lock_guard lock(mutex_);
		membership_channel_ = channel;
		membership_user_ = user_id;
	}
	if (config_.realtime.subscribe) {
		// Wrapped so every copy of the event handler shares one callback; an empty callback is
		// skipped.
		auto shared = std::make_shared<std::function<void()>>(std::move(callback));
		config_.realtime.subscribe(channel, {{"*", "workspace_members", "user_id=eq." + user_id}},
		                           [shared](const RowEvent &) {
			                           if (*shared) {
				                           (*shared)();
			                           }
		                           },
		                           [](const std::string &, const std::string &) {});
	}
}

void SyncEngine::unwatchMemberships() {
	std::string channel;
	{
		std::lock_guard lock(mutex_);
		channel = std::exchange(membership_channel_, std::string());
		membership_user_.reset();
	}
	if (!channel.empty() && config_.realtime.remove) {
		config_.realtime.remove(channel);
	}
}

void SyncEngine::setOnline(bool online) {
	// Only the offline-to-online edge restarts sync, with a copy of the current adapter under a
	// new generation. Going offline only makes tasks see online_ as false.
	bool was = online_.exchange(online);
	if (online && !was) {
		auto adapter = workspaceAdapter();
		if (adapter && adapter->workspaceId && workspace_running_) {
			if (OptText workspace = adapter->workspaceId()) {
				startWorkspaceSync(*workspace, *adapter);
			}
		}
	}
}

void SyncEngine::noteRequestSaved() {
	std::lock_guard lock(mutex_);
	cloud::noteRequestSaved(report_state_, data::nowEpochMs());
}

// ---- user data -----------------------------------------------------------------------------

void SyncEngine::startUserSync(UserAdapter adapter) {
	// Unlike the workspace start, the old channel is removed on the caller's thread. A missing
	// user id returns after the generation was raised, which leaves the lane stopped.
	std::uint64_t generation = ++user_generation_;
	std::string old_channel;
	auto shared = std::make_shared<const UserAdapter>(std::move(adapter));
	{
		std::lock_guard lock(mutex_);
		old_channel = std::exchange(user_channel_, std::string());
		user_adapter_ = shared;
	}
	if (!old_channel.empty() && config_.realtime.remove) {
		config_.realtime.remove(old_channel);
	}
	OptText user = shared->userId ? shared->userId() : std::nullopt;
	if (!user) {
		return;
	}
	// The user id read at start names the channel and its filters for this whole task.
	user_chain_.post([this, generation, shared, user = *user] {
		SyncContext ctx = userContext(generation);
		// Pull failures are only logged; the push still runs.
		if (OptText error = pullUserData(ctx)) {
			logLine("user data pull failed", *error);
		}
		if (!ctx.isCurrent()) {
			return;
		}
		if (shared->applied) {
			shared->applied();
		}
		SyncResult pushed;
		pushUserRows(ctx, pushed);
		if (!ctx.isCurrent()) {
			return;
		}
		if (shared->applied) {
			shared->applied();
		}
		if (config_.realtime.setAuth && config_.accessToken) {
			if (OptText token = config_.accessToken()) {
				config_.realtime.setAuth(*token);
			}
		}
		if (config_.realtime.subscribe) {
			std::string channel = "user-durable:" + user;
			{
				std::lock_guard lock(mutex_);
				user_channel_ = channel;
			}
			std::vector<std::string> workspaces = shared->workspaceIds ? shared->workspaceIds() : std::vector<std::string> {};
			config_.realtime.subscribe(
			    channel, userChannelSubscriptions(user, workspaces),
			    [this, generation](const RowEvent &event) { handleUserEvent(generation, event); },
			    [this, generation](const std::string &status, const std::string &error) {
				    handleUserChannelStatus(generation, status, error);
			    });
		}
		// Unlike the workspace lane, polling is armed after the subscription.
		armPoll(Lane::User, generation);
	});
}

void SyncEngine::stopUserSync() {
	stopLane(Lane::User);
}

void SyncEngine::userPullTask(std::uint64_t generation) {
	if (!online_ || user_generation_ != generation) {
		return;
	}
	SyncContext ctx = userContext(generation);
	auto adapter = userAdapter();
	// A failed pull returns before applied, so the store is not reloaded for it.
	if (OptText error = pullUserData(ctx)) {
		logLine("user data pull failed", *error);
		return;
	}
	if (ctx.isCurrent() && adapter && adapter->applied) {
		adapter->applied();
	}
}

void SyncEngine::handleUserEvent(std::uint64_t generation, const RowEvent &event) {
	user_chain_.post([this, generation, event] {
		if (user_generation_ != generation) {
			return;
		}
		SyncContext ctx = userContext(generation);
		auto adapter = userAdapter();
		if (!ctx.userId) {
			return;
		}
		json row = event.row();
		// onData blocks until the repository write finishes and rethrows a failure, which the
		// chain writes to stderr.
		ctx.onData([&](data::Repository &repo) { applyUserRow(repo, event.table, *ctx.userId, row); });
		if (ctx.isCurrent() && adapter && adapter->applied) {
			adapter->applied();
		}
	});
}

void SyncEngine::handleUserChannelStatus(std::uint64_t generation, const std::string &status,
                                         const std::string &error) {
	if (status != "CHANNEL_ERROR" && status != "TIMED_OUT") {
		return;
	}
	// The status is logged when the channel gave no error text; recovery is a plain user-data pull
	// on the chain.
	logLine("user data channel failed", error.empty() ? status : error);
	user_chain_.post([this, generation] { userPullTask(generation); });
}

void SyncEngine::drain() {
	// The workspace chain is drained first, then the user chain; work the timer thread posts after
	// a chain's drain returns is not waited for.
	chain_.drain();
	user_chain_.drain();
}

} // namespace zephra::cloud
