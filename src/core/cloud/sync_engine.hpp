#pragma once

// The sync engine: workspace content and user data kept in step with the backend. Workspace
// tasks run on one serial chain under a generation counter, so nothing of a previous workspace
// (or of a signed-out user) is applied or reported after a switch; user-data sync runs beside it
// on a chain of its own. Timers (300 ms push debounce, 5 s polls, the 400 ms notice tally) live
// on one timer thread and only post work to the chains.

#include "cloud/sync_chain.hpp"
#include "cloud/sync_context.hpp"
#include "cloud/sync_pull.hpp"
#include "cloud/sync_report.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephra::cloud {

inline constexpr int PUSH_DEBOUNCE_MS = 300;
inline constexpr int POLL_INTERVAL_MS = 5000;

// What the store gives the workspace flow. Every member may be left unset.
struct WorkspaceAdapter {
	std::function<OptText()> workspaceId; // the current workspace while signed in and configured
	std::function<OptText()> userId;
	std::function<std::optional<data::Role>()> role;
	std::function<std::vector<std::string>()> cloudWorkspaceIds;
	std::function<void()> applied;                        // reload the store from the local data
	std::function<void(const SyncResult &)> report;        // every result, before the notice rules
	std::function<void()> onMembershipChange;
	std::function<void()> onInvitationsChange;
	std::function<void()> onSecretsChange;
	std::function<void()> onWorkspaceListChange;
	std::function<void(const std::string &event, const json &row)> onWorkspaceMetaChange;
};

struct UserAdapter {
	std::function<OptText()> userId;
	std::function<std::vector<std::string>()> workspaceIds;
	std::function<void()> applied;
};

// One postgres_changes subscription of a channel.
struct ChannelSubscription {
	std::string event;  // `*`, INSERT, UPDATE or DELETE
	std::string table;
	std::string filter; // e.g. `workspace_id=eq.ID`, or empty
	bool operator==(const ChannelSubscription &) const = default;
};

// The realtime connection as the engine uses it. Unset members: no live updates (polling
// still keeps the view current).
struct SyncRealtime {
	std::function<void(const std::string &access_token)> setAuth;
	// `onStatus` gets SUBSCRIBED, CHANNEL_ERROR, TIMED_OUT or CLOSED with the channel's error text.
	std::function<void(const std::string &channel, const std::vector<ChannelSubscription> &subscriptions,
	                   std::function<void(const RowEvent &)> onEvent,
	                   std::function<void(const std::string &status, const std::string &error)> onStatus)>
	    subscribe;
	std::function<void(const std::string &channel)> remove;
};

struct SyncEngineConfig {
	data::LocalData *local = nullptr;
	RestCall call;
	SyncRealtime realtime;
	std::function<OptText()> accessToken;             // the newest access token, for the realtime connection
	std::function<void(const SyncNotice &)> notify;   // the notices of the reporting rules
	int debounceMs = PUSH_DEBOUNCE_MS;
	int pollMs = POLL_INTERVAL_MS;
};

// Channel names and subscriptions, exposed so their shapes are testable.
std::vector<ChannelSubscription> workspaceChannelSubscriptions(const std::string &workspace_id);
std::vector<ChannelSubscription> userChannelSubscriptions(const std::string &user_id,
                                                          const std::vector<std::string> &workspace_ids);

class SyncEngine {
public:
	explicit SyncEngine(SyncEngineConfig config);
	~SyncEngine();
	SyncEngine(const SyncEngine &) = delete;
	SyncEngine &operator=(const SyncEngine &) = delete;

	void startWorkspaceSync(const std::string &workspace_id, WorkspaceAdapter adapter);
	void stopWorkspaceSync();
	// A push pass 300 ms after the last call (the queue listener calls this).
	void schedulePush();
	// One full push pass on the chain, in order after what is already scheduled.
	std::future<SyncResult> pushPending();
	// On the caller's thread, beside the chain.
	OptText pushRowNow(const std::string &table, const std::string &row_id);
	OptText pullWorkspace(const std::string &workspace_id, ApplyOptions options = {});

	void startUserSync(UserAdapter adapter);
	void stopUserSync();

	// The membership channel: kept while the same user stays signed in.
	void watchMemberships(const std::string &user_id, std::function<void()> callback);
	void unwatchMemberships();

	// The system's network state; coming back online restarts workspace sync.
	void setOnline(bool online);
	bool online() const {
		return online_;
	}
	// The window gained focus or the page became visible: pull the current workspace.
	void wake();
	// A request was just saved (its push replaces remote copies on purpose).
	void noteRequestSaved();

	// Realtime entry points (also what the channels call).
	void handleWorkspaceEvent(std::uint64_t generation, const RowEvent &event);
	void handleWorkspaceChannelStatus(std::uint64_t generation, const std::string &status, const std::string &error);
	void handleUserEvent(std::uint64_t generation, const RowEvent &event);
	void handleUserChannelStatus(std::uint64_t generation, const std::string &status, const std::string &error);

	std::uint64_t workspaceGeneration() const {
		return workspace_generation_;
	}
	std::uint64_t userGeneration() const {
		return user_generation_;
	}
	// Waits until both chains are idle (tests, shutdown).
	void drain();

private:
	struct Timers;

	SyncContext workspaceContext(std::optional<std::uint64_t> generation) const;
	SyncContext userContext(std::uint64_t generation) const;
	std::shared_ptr<const WorkspaceAdapter> workspaceAdapter() const;
	std::shared_ptr<const UserAdapter> userAdapter() const;
	void report(const WorkspaceAdapter &adapter, const SyncResult &result);
	void pollTask(std::uint64_t generation);
	void userPullTask(std::uint64_t generation);

	// The workspace flow and the user-data flow are two lanes of the same shape: a generation,
	// a channel, a poll timer, a chain and the task each poll runs.
	enum class Lane { Workspace, User };
	struct LaneParts;
	LaneParts parts(Lane lane);
	// Raises the lane's generation, removes its channel and clears its poll timer.
	void stopLane(Lane lane);
	// Every pollMs, while the generation is unchanged, posts the lane's poll task to its chain.
	void armPoll(Lane lane, std::uint64_t generation);

	SyncEngineConfig config_;
	std::atomic<std::uint64_t> workspace_generation_ {0};
	std::atomic<std::uint64_t> user_generation_ {0};
	std::atomic<bool> online_ {true};
	std::atomic<bool> workspace_running_ {false};

	mutable std::mutex mutex_;
	std::shared_ptr<const WorkspaceAdapter> workspace_adapter_;
	std::shared_ptr<const UserAdapter> user_adapter_;
	std::string workspace_channel_;
	std::string user_channel_;
	std::string membership_channel_;
	OptText membership_user_;
	ReportState report_state_;

	// The destructor stops the timer thread first; then the chains (declared after the timers,
	// so destroyed before them) finish their running task, which may still post to the timers.
	std::unique_ptr<Timers> timers_;
	SyncChain chain_ {"workspace sync"};
	SyncChain user_chain_ {"user data sync"};
};

} // namespace zephra::cloud
