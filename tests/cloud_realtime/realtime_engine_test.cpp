// The sync engine with the realtime client as its live channel, against a real zephra-cloud: a
// row written elsewhere lands in this device's SQLite file through the channel alone (the poll
// is set far beyond the test's waits).
#include "cloud/backend_client.hpp"
#include "cloud/realtime_adapter.hpp"
#include "cloud/sync_backend.hpp"
#include "cloud/sync_engine.hpp"
#include "cloud/sync_errors.hpp"
#include "realtime_suite.hpp"
#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"
#include "tcp_relay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace zephra;
using namespace zephra::cloud;
using cloud_test::Server;
using cloud_test::User;
using nlohmann::json;

// Checks that a row inserted over REST reaches this device's SQLite file through the realtime
// channel alone. The 10-minute poll interval (10 * 60 * 1000 = 600000 ms) is far longer than
// either 10-second wait, so a poll cannot deliver the row.
TEST(RealtimeEngine, ARowWrittenElsewhereArrivesThroughTheChannel) {
	Server &server = *realtimeSuiteServer();
	User kim = cloud_test::signUp(server, "Kim");
	std::string ws = cloud_test::personalWorkspace(server, kim);
	ASSERT_FALSE(ws.empty());

	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	data::LocalData local {dir / "orvane.db", secrets};
	ASSERT_EQ(local.open(), "");

	BackendConfig backend {"http://127.0.0.1:" + std::to_string(server.port), server.anon_key};
	BackendClient rest_client;
	rest_client.config = backend;
	rest_client.access_token = [&] { return kim.access_token; };
	RealtimeClient realtime(realtimeOptionsFor(backend));

	std::mutex mutex;
	std::condition_variable changed;
	std::vector<std::string> statuses;
	int applied = 0;
	SyncEngineConfig config;
	config.local = &local;
	config.call = restCallFromBackend(rest_client);
	config.realtime = realtimeAdapter(realtime);
	// Watch the statuses the engine receives, on their way to it.
	auto subscribe = config.realtime.subscribe;
	// The original subscribe is copied into the lambda by value because config.realtime.subscribe
	// is being replaced here; calling the field itself would call this wrapper again.
	config.realtime.subscribe = [&, subscribe](const std::string &channel, const std::vector<ChannelSubscription> &subs,
	                                           std::function<void(const RowEvent &)> onEvent,
	                                           std::function<void(const std::string &, const std::string &)> onStatus) {
		// Each status is recorded and notified under the test's mutex, and the lock is released
		// before the engine's own onStatus runs. The engine's handler therefore never runs while
		// the test's mutex is held.
		subscribe(channel, subs, std::move(onEvent), [&, onStatus](const std::string &status, const std::string &error) {
			{
				std::lock_guard lock(mutex);
				statuses.push_back(status);
				changed.notify_all();
			}
			onStatus(status, error);
		});
	};
	config.accessToken = [&] { return OptText(kim.access_token); };
	config.pollMs = 10 * 60 * 1000;
	SyncEngine engine(std::move(config));

	WorkspaceAdapter adapter;
	adapter.workspaceId = [&] { return OptText(ws); };
	adapter.userId = [&] { return OptText(kim.id); };
	adapter.role = [] { return std::optional<data::Role>(data::Role::Owner); };
	adapter.cloudWorkspaceIds = [&] { return std::vector<std::string> {ws}; };
	// Each applied batch notifies the condition variable, which wakes the wait below so it checks
	// the local database again. The count itself is not asserted.
	adapter.applied = [&] {
		std::lock_guard lock(mutex);
		++applied;
		changed.notify_all();
	};
	// The insert is written only after the first status is SUBSCRIBED. The channel is already live
	// when the row changes, so the insert cannot be missed.
	engine.startWorkspaceSync(ws, adapter);
	{
		std::unique_lock lock(mutex);
		ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !statuses.empty(); }));
		ASSERT_EQ(statuses[0], "SUBSCRIBED");
	}

	// Written by another device of the same user, straight over REST.
	std::string id = "rt-engine-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
	// The row goes straight to the REST endpoint with Kim's token, bypassing this engine, as
	// another device would.
	auto r = cloud_test::request(server.port, "POST", "/rest/v1/collections",
	                             json {{"id", id}, {"workspace_id", ws}, {"name", "From elsewhere"}}.dump(),
	                             cloud_test::authHeaders(server, kim.access_token));
	ASSERT_LT(r.status, 300) << r.body;

	// The lookup runs through LocalData::run, and the test blocks on the returned future until the
	// result is ready.
	auto stored = [&] {
		return local.run([&](data::Repository &repo) { return data::getCollectionById(repo, id); }).get();
	};
	std::unique_lock lock(mutex);
	// The predicate runs with the lock held, so it drops the lock around the blocking lookup. This
	// lets the applied and status callbacks, which take the same mutex, proceed while the query
	// waits.
	bool arrived = changed.wait_for(lock, std::chrono::seconds(10), [&] {
		lock.unlock();
		bool here = stored().has_value();
		lock.lock();
		return here;
	});
	lock.unlock();
	ASSERT_TRUE(arrived) << "the row reached the local database through the channel";
	EXPECT_EQ(stored()->name, "From elsewhere");
	// The engine's callbacks capture this test's locals by reference, so sync is stopped and
	// drained before those locals go out of scope.
	engine.stopWorkspaceSync();
	engine.drain();
}

// A workspace channel that cannot subscribe: the engine reports it as a `realtime` failure with
// the server's text, or with its own "Live sync unavailable…" text when the join got no answer.
TEST(RealtimeEngine, AChannelThatCannotSubscribeIsReportedWithItsText) {
	Server &server = *realtimeSuiteServer();
	User lee = cloud_test::signUp(server, "Lee");
	std::string ws = cloud_test::personalWorkspace(server, lee);
	// realtime_token is what the engine hands the channel, stall makes the relay go quiet after
	// connecting, and message_prefix is the expected start of the failure text.
	struct Case {
		std::string name;
		std::string realtime_token;
		bool stall;
		std::string message_prefix;
	};
	// A malformed token makes the server refuse the join with its own reason. A valid token over a
	// stalled path leaves the join unanswered, so the engine falls back to
	// REALTIME_UNAVAILABLE_TEXT.
	std::vector<Case> cases = {
	    {"refused join", "not-a-jwt", false, "Invalid token"},
	    {"join without answer", lee.access_token, true, std::string(REALTIME_UNAVAILABLE_TEXT)},
	};
	for (const auto &c : cases) {
		testkit::TempDir dir;
		secrets::SecretStore secrets {secrets::Backend::Memory};
		data::LocalData local {dir / "orvane.db", secrets};
		ASSERT_EQ(local.open(), "");
		BackendConfig backend {"http://127.0.0.1:" + std::to_string(server.port), server.anon_key};
		BackendClient rest_client;
		rest_client.config = backend;
		rest_client.access_token = [&] { return lee.access_token; };
		// Only the realtime socket goes through the relay; REST calls still go straight to
		// server.port.
		cloud_test::TcpRelay relay(server.port);
		RealtimeOptions options = realtimeOptionsFor(backend);
		options.baseUrl = "http://127.0.0.1:" + std::to_string(relay.port());
		// A 500 ms join timeout lets the unanswered join fail well inside the 10-second wait.
		options.joinTimeoutMs = 500;
		options.backoffMs = {60000}; // one report per case
		std::mutex mutex;
		std::condition_variable changed;
		std::atomic<bool> connected {false};
		// The flag is set and notified under the mutex so the wait in the stall branch cannot miss
		// the change.
		options.onConnection = [&](bool up, const std::string &) {
			std::lock_guard lock(mutex);
			connected = up;
			changed.notify_all();
		};
		RealtimeClient realtime(options);

		std::vector<SyncFailure> failures;
		SyncEngineConfig config;
		config.local = &local;
		config.call = restCallFromBackend(rest_client);
		config.realtime = realtimeAdapter(realtime);
		// The bad token reaches only the channel; REST keeps Lee's real token through rest_client.
		config.accessToken = [&] { return OptText(c.realtime_token); };
		config.pollMs = 10 * 60 * 1000;
		SyncEngine engine(std::move(config));
		WorkspaceAdapter adapter;
		adapter.workspaceId = [&] { return OptText(ws); };
		adapter.userId = [&] { return OptText(lee.id); };
		adapter.role = [] { return std::optional<data::Role>(data::Role::Owner); };
		adapter.cloudWorkspaceIds = [&] { return std::vector<std::string> {ws}; };
		// Every failure from every report is kept, and the wait below looks for one whose table is
		// "realtime".
		adapter.report = [&](const SyncResult &result) {
			std::lock_guard lock(mutex);
			failures.insert(failures.end(), result.failed.begin(), result.failed.end());
			changed.notify_all();
		};
		if (c.stall) {
			// Connected first, then the path goes quiet before the channel's join is sent.
			realtime.subscribe("probe", {}, nullptr, nullptr);
			std::unique_lock lock(mutex);
			changed.wait_for(lock, std::chrono::seconds(5), [&] { return connected.load(); });
			ASSERT_TRUE(connected) << c.name;
			// The socket stays open but bytes are held, so the engine's join is sent into a path
			// that never answers.
			relay.stall(true);
		}
		engine.startWorkspaceSync(ws, adapter);
		std::unique_lock lock(mutex);
		ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] {
			return std::any_of(failures.begin(), failures.end(), [](const SyncFailure &f) { return f.table == "realtime"; });
		})) << c.name;
		// The dereference relies on the wait above having seen a "realtime" entry.
		auto failure = *std::find_if(failures.begin(), failures.end(), [](const SyncFailure &f) { return f.table == "realtime"; });
		// For a channel failure, rowId carries the workspace id.
		EXPECT_EQ(failure.rowId, ws) << c.name;
		EXPECT_EQ(failure.message.substr(0, c.message_prefix.size()), c.message_prefix) << c.name << ": " << failure.message;
		lock.unlock();
		engine.stopWorkspaceSync();
		engine.drain();
		// Held traffic is released before the relay is destroyed at the end of the iteration.
		relay.stall(false);
	}
}
