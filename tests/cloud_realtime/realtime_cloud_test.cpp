// The realtime client against a real zephra-cloud (private PostgreSQL cluster in a temp folder):
// rows written over REST arrive as channel events; tokens, lost connections, dead paths and
// refused joins behave as the sync engine expects. A loopback TCP relay stands between client
// and server where a test needs to take the path away.
#include "cloud/realtime_adapter.hpp"
#include "cloud/realtime_client.hpp"
#include "realtime_suite.hpp"
#include "server_suite.hpp"
#include "support/self_signed_cert.hpp"
#include "support/temp_dir.hpp"
#include "tcp_relay.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace zephra::cloud;
using cloud_test::Server;
using cloud_test::TcpRelay;
using cloud_test::User;
using nlohmann::json;

namespace {

// One server for the whole program.
Server *server = nullptr;
const auto *registered = ::testing::AddGlobalTestEnvironment(new cloud_test::ServerEnvironment(server));

} // namespace

Server *realtimeSuiteServer() {
	return server;
}

namespace {

json rest(const std::string &method, const std::string &target, const std::string &token, const json &body = nullptr) {
	auto r = cloud_test::request(server->port, method, target, body.is_null() ? std::string() : body.dump(),
	                             cloud_test::authHeaders(*server, token, {{"prefer", "return=representation"}}));
	EXPECT_LT(r.status, 300) << method << " " << target << ": " << r.body;
	return r.body.empty() ? json(nullptr) : r.parsed();
}

std::string newId(const std::string &prefix) {
	static int n = 0;
	return prefix + "-" + std::to_string(++n) + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

void insertCollection(const User &user, const std::string &ws, const std::string &id, const std::string &name) {
	rest("POST", "/rest/v1/collections", user.access_token, {{"id", id}, {"workspace_id", ws}, {"name", name}});
}

// What one channel reported, with condition waits (never a fixed sleep) for tests to block on.
struct Recorder {
	std::mutex mutex;
	std::condition_variable changed;
	std::vector<std::pair<std::string, std::string>> statuses;
	std::vector<RealtimeChange> events;
	std::vector<std::string> connection_errors;
	int connects = 0;

	RealtimeEventHandler onEvent() {
		return [this](const RealtimeChange &change) {
			std::lock_guard lock(mutex);
			events.push_back(change);
			changed.notify_all();
		};
	}
	RealtimeStatusHandler onStatus() {
		return [this](const std::string &status, const std::string &error) {
			std::lock_guard lock(mutex);
			statuses.emplace_back(status, error);
			changed.notify_all();
		};
	}
	void connection(bool up, const std::string &error) {
		std::lock_guard lock(mutex);
		if (up) {
			++connects;
		} else {
			connection_errors.push_back(error);
		}
		changed.notify_all();
	}

	template <typename Pred>
	bool waitUntil(Pred pred, int ms = 5000) {
		std::unique_lock lock(mutex);
		return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return pred(); });
	}
	// The error text of the `nth` (1-based) report of `status`, once it arrived.
	std::optional<std::string> waitStatus(const std::string &status, int nth = 1, int ms = 5000) {
		std::optional<std::string> found;
		waitUntil([&] {
			int seen = 0;
			for (const auto &[s, e] : statuses) {
				if (s == status && ++seen == nth) {
					found = e;
					return true;
				}
			}
			return false;
		}, ms);
		return found;
	}
	int count(const std::string &status) {
		std::lock_guard lock(mutex);
		int n = 0;
		for (const auto &s : statuses) n += s.first == status;
		return n;
	}
	std::optional<RealtimeChange> waitEvent(const std::string &type, const std::string &id, int ms = 5000) {
		std::optional<RealtimeChange> found;
		waitUntil([&] {
			for (const auto &e : events) {
				const json &row = e.newRow.empty() ? e.oldRow : e.newRow;
				if (e.eventType == type && row.value("id", "") == id) {
					found = e;
					return true;
				}
			}
			return false;
		}, ms);
		return found;
	}
	bool anyEventFor(const std::string &id) {
		std::lock_guard lock(mutex);
		for (const auto &e : events)
			if (e.newRow.value("id", "") == id || e.oldRow.value("id", "") == id) return true;
		return false;
	}
};

// Short waits so reconnects and re-joins happen within a test's patience.
RealtimeOptions options(int port, Recorder *recorder = nullptr) {
	RealtimeOptions o;
	o.baseUrl = "http://127.0.0.1:" + std::to_string(port);
	o.anonKey = server->anon_key;
	o.heartbeatMs = 400;
	o.joinTimeoutMs = 3000;
	o.backoffMs = {100, 200, 400};
	if (recorder) o.onConnection = [recorder](bool up, const std::string &e) { recorder->connection(up, e); };
	return o;
}

std::vector<ChannelSubscription> collectionsOf(const std::string &ws) {
	return {{"*", "collections", "workspace_id=eq." + ws}};
}

} // namespace

TEST(RealtimeCloud, RowsATeammateWritesOverRestArriveAsEvents) {
	User ada = signUp(*server, "Ada");
	User max = signUp(*server, "Max");
	std::string ws = cloud_test::sharedWorkspace(*server, ada, max, "member");
	ASSERT_FALSE(ws.empty());
	Recorder rec;
	RealtimeClient client(options(server->port, &rec));
	client.setAuth(max.access_token);
	// The engine's own channel shape: every table the workspace channel watches.
	client.subscribe("workspace:" + ws, workspaceChannelSubscriptions(ws), rec.onEvent(), rec.onStatus());
	auto subscribed = rec.waitStatus(REALTIME_SUBSCRIBED);
	ASSERT_TRUE(subscribed) << "no SUBSCRIBED";
	EXPECT_EQ(*subscribed, "");
	EXPECT_TRUE(client.connected());

	std::string id = newId("c");
	insertCollection(ada, ws, id, "Payments");
	auto inserted = rec.waitEvent("INSERT", id);
	ASSERT_TRUE(inserted) << "insert event";
	EXPECT_EQ(inserted->table, "collections");
	EXPECT_EQ(inserted->schema, "public");
	EXPECT_EQ(inserted->newRow["name"], "Payments");
	EXPECT_EQ(inserted->newRow["workspace_id"], ws);
	EXPECT_FALSE(inserted->commitTimestamp.empty());

	rest("PATCH", "/rest/v1/collections?id=eq." + id, ada.access_token, {{"name", "Billing"}});
	auto updated = rec.waitEvent("UPDATE", id);
	ASSERT_TRUE(updated) << "update event";
	EXPECT_EQ(updated->newRow["name"], "Billing");

	// Soft delete: an update whose row carries `deleted_at`.
	rest("PATCH", "/rest/v1/collections?id=eq." + id, ada.access_token, {{"deleted_at", "2026-12-15T12:00:00Z"}});
	ASSERT_TRUE(rec.waitUntil([&] {
		for (const auto &e : rec.events)
			if (e.eventType == "UPDATE" && e.newRow.value("id", "") == id && e.newRow["deleted_at"].is_string()) return true;
		return false;
	})) << "soft delete event";

	// The other tables of the channel reach it too: the owner renames the workspace (UPDATE on
	// `workspaces`, filtered by id).
	rest("PATCH", "/rest/v1/workspaces?id=eq." + ws, ada.access_token, {{"name", "Renamed space"}});
	EXPECT_TRUE(rec.waitEvent("UPDATE", ws)) << "workspace update event";
}

TEST(RealtimeCloud, TheEngineAdapterHandsOverRowEvents) {
	User bo = signUp(*server, "Bo");
	std::string ws = cloud_test::personalWorkspace(*server, bo);
	RealtimeClient client(options(server->port));
	SyncRealtime realtime = realtimeAdapter(client);
	std::mutex mutex;
	std::condition_variable cv;
	std::vector<RowEvent> events;
	std::vector<std::string> statuses;
	realtime.setAuth(bo.access_token);
	realtime.subscribe(
	    "workspace:" + ws, collectionsOf(ws),
	    [&](const RowEvent &e) {
		    std::lock_guard lock(mutex);
		    events.push_back(e);
		    cv.notify_all();
	    },
	    [&](const std::string &status, const std::string &) {
		    std::lock_guard lock(mutex);
		    statuses.push_back(status);
		    cv.notify_all();
	    });
	std::unique_lock lock(mutex);
	ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !statuses.empty(); }));
	ASSERT_EQ(statuses[0], "SUBSCRIBED");
	lock.unlock();
	std::string id = newId("c");
	insertCollection(bo, ws, id, "Adapted");
	lock.lock();
	ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !events.empty(); }));
	EXPECT_EQ(events[0].table, "collections");
	EXPECT_EQ(events[0].eventType, "INSERT");
	EXPECT_EQ(events[0].row()["id"], id);
	lock.unlock();

	// Removed: nothing more reaches the engine, not even a status.
	realtime.remove("workspace:" + ws);
	std::string after = newId("c");
	insertCollection(bo, ws, after, "Unheard");
	// A second client on the same channel proves the row was published before we look.
	Recorder witness;
	RealtimeClient other(options(server->port));
	other.setAuth(bo.access_token);
	other.subscribe("workspace:" + ws, collectionsOf(ws), witness.onEvent(), witness.onStatus());
	ASSERT_TRUE(witness.waitStatus(REALTIME_SUBSCRIBED));
	std::string last = newId("c");
	insertCollection(bo, ws, last, "Witnessed");
	ASSERT_TRUE(witness.waitEvent("INSERT", last));
	lock.lock();
	EXPECT_EQ(events.size(), 1u);
	EXPECT_EQ(statuses.size(), 1u);
}

TEST(RealtimeCloud, AnotherWorkspacesUserReceivesNothing) {
	User owner = signUp(*server, "Owner");
	User stranger = signUp(*server, "Stranger");
	std::string ws = cloud_test::personalWorkspace(*server, owner);
	Recorder mine, theirs;
	RealtimeClient owner_client(options(server->port));
	RealtimeClient stranger_client(options(server->port));
	owner_client.setAuth(owner.access_token);
	stranger_client.setAuth(stranger.access_token);
	// The stranger asks for the owner's workspace by its filter; the join itself is allowed.
	owner_client.subscribe("workspace:" + ws, collectionsOf(ws), mine.onEvent(), mine.onStatus());
	stranger_client.subscribe("workspace:" + ws, collectionsOf(ws), theirs.onEvent(), theirs.onStatus());
	ASSERT_TRUE(mine.waitStatus(REALTIME_SUBSCRIBED));
	ASSERT_TRUE(theirs.waitStatus(REALTIME_SUBSCRIBED));

	std::string id = newId("c");
	insertCollection(owner, ws, id, "Private");
	ASSERT_TRUE(mine.waitEvent("INSERT", id));
	// The stranger's channel is fed by the same change; give it as long again as the owner took.
	std::string marker = newId("c");
	insertCollection(owner, ws, marker, "Later");
	ASSERT_TRUE(mine.waitEvent("INSERT", marker));
	EXPECT_FALSE(theirs.anyEventFor(id));
	EXPECT_FALSE(theirs.anyEventFor(marker));
}

TEST(RealtimeCloud, TokensGivenLaterReachJoinedChannels) {
	User ann = signUp(*server, "Ann");
	User ben = signUp(*server, "Ben");
	std::string ws = cloud_test::personalWorkspace(*server, ann);
	Recorder rec;
	RealtimeClient client(options(server->port, &rec));
	client.setAuth(ann.access_token);
	client.subscribe("workspace:" + ws, collectionsOf(ws), rec.onEvent(), rec.onStatus());
	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED));

	// A new token of the same user (a second sign-in): events keep flowing, no status change.
	json refreshed = json::parse(cloud_test::request(server->port, "POST", "/auth/v1/token?grant_type=password",
	                                                 json {{"email", ann.email}, {"password", "correct horse 1"}}.dump(),
	                                                 {{"apikey", server->anon_key}})
	                                 .body);
	ASSERT_TRUE(refreshed.contains("access_token")) << refreshed.dump();
	ASSERT_NE(refreshed["access_token"], ann.access_token);
	client.setAuth(refreshed["access_token"]);
	std::string id = newId("c");
	insertCollection(ann, ws, id, "After refresh");
	ASSERT_TRUE(rec.waitEvent("INSERT", id));
	EXPECT_EQ(rec.count(REALTIME_SUBSCRIBED), 1);
	EXPECT_EQ(rec.count(REALTIME_CLOSED) + rec.count(REALTIME_CHANNEL_ERROR), 0);

	// The joined channel really takes the new identity: with another user's token, rows of a
	// workspace that user cannot see stop arriving. Messages on one socket are handled in order,
	// so once a channel joined after `setAuth` is subscribed, the server has the new token.
	client.setAuth(ben.access_token);
	int connects = rec.connects;
	Recorder witness;
	client.subscribe("workspace-witness:" + ws, collectionsOf(ws), witness.onEvent(), witness.onStatus());
	ASSERT_TRUE(witness.waitStatus(REALTIME_SUBSCRIBED));
	std::string hidden = newId("c");
	insertCollection(ann, ws, hidden, "Not for Ben");
	// A client still holding Ann's token sees the next row, so both were published by then.
	Recorder control;
	RealtimeClient ann_client(options(server->port));
	ann_client.setAuth(ann.access_token);
	ann_client.subscribe("workspace:" + ws, collectionsOf(ws), control.onEvent(), control.onStatus());
	ASSERT_TRUE(control.waitStatus(REALTIME_SUBSCRIBED));
	std::string seen = newId("c");
	insertCollection(ann, ws, seen, "Seen by Ann");
	ASSERT_TRUE(control.waitEvent("INSERT", seen));
	EXPECT_FALSE(rec.anyEventFor(hidden));
	EXPECT_FALSE(rec.anyEventFor(seen));
	EXPECT_FALSE(witness.anyEventFor(seen));
	EXPECT_EQ(rec.count(REALTIME_CLOSED) + rec.count(REALTIME_CHANNEL_ERROR), 0);
	EXPECT_EQ(rec.connects, connects);

	// Back to Ann's token: the same channel delivers again.
	client.setAuth(refreshed["access_token"]);
	Recorder witness2;
	client.subscribe("workspace-witness2:" + ws, collectionsOf(ws), witness2.onEvent(), witness2.onStatus());
	ASSERT_TRUE(witness2.waitStatus(REALTIME_SUBSCRIBED));
	std::string back = newId("c");
	insertCollection(ann, ws, back, "Back");
	EXPECT_TRUE(rec.waitEvent("INSERT", back));
}

TEST(RealtimeCloud, ABadTokenIsAChannelErrorWithTheServersText) {
	User cy = signUp(*server, "Cy");
	std::string ws = cloud_test::personalWorkspace(*server, cy);
	struct Case {
		std::string name;
		std::string token;
		std::vector<ChannelSubscription> subs;
		std::string error_prefix;
	};
	std::vector<Case> cases = {
	    {"not a token", "not-a-jwt", collectionsOf(ws), "Invalid token"},
	    {"forged signature", cy.access_token.substr(0, cy.access_token.rfind('.') + 1) + "AAAA", collectionsOf(ws), "Invalid token"},
	    {"unknown table", cy.access_token, {{"*", "no_such_table", ""}},
	     "Unable to subscribe to changes with given parameters. Please check Realtime is enabled for the given connect "
	     "parameters: [schema: public, table: no_such_table]"},
	    {"unknown filter column", cy.access_token, {{"*", "collections", "nope=eq.1"}}, "Invalid column name: nope"},
	};
	for (const auto &c : cases) {
		Recorder rec;
		RealtimeClient client(options(server->port));
		client.setAuth(c.token);
		client.subscribe("workspace:" + ws, c.subs, rec.onEvent(), rec.onStatus());
		auto error = rec.waitStatus(REALTIME_CHANNEL_ERROR);
		ASSERT_TRUE(error) << c.name;
		EXPECT_EQ(error->substr(0, c.error_prefix.size()), c.error_prefix) << c.name << ": " << *error;
		EXPECT_EQ(rec.count(REALTIME_SUBSCRIBED), 0) << c.name;
	}

	// The failed channel keeps trying; a good token given afterwards is used at once.
	Recorder rec;
	RealtimeClient client(options(server->port));
	client.setAuth("not-a-jwt");
	client.subscribe("workspace:" + ws, collectionsOf(ws), rec.onEvent(), rec.onStatus());
	ASSERT_TRUE(rec.waitStatus(REALTIME_CHANNEL_ERROR));
	client.setAuth(cy.access_token);
	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED));
	std::string id = newId("c");
	insertCollection(cy, ws, id, "Recovered");
	EXPECT_TRUE(rec.waitEvent("INSERT", id));

	// A bad token given to a joined channel: the server ends the channel, the client reports the
	// server's text, and the channel comes back once a good token arrives.
	client.setAuth("not-a-jwt-either");
	auto ended = rec.waitStatus(REALTIME_CHANNEL_ERROR, 2);
	ASSERT_TRUE(ended);
	EXPECT_EQ(*ended, "Invalid token");
	client.setAuth(cy.access_token);
	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED, 2));
	std::string again = newId("c");
	insertCollection(cy, ws, again, "Recovered again");
	EXPECT_TRUE(rec.waitEvent("INSERT", again));
}

TEST(RealtimeCloud, ACutConnectionClosesRejoinsWithTheNewestTokenAndFlowsAgain) {
	User dee = signUp(*server, "Dee");
	User eve = signUp(*server, "Eve");
	std::string dee_ws = cloud_test::personalWorkspace(*server, dee);
	std::string eve_ws = cloud_test::personalWorkspace(*server, eve);
	TcpRelay relay(server->port);
	Recorder rec;
	RealtimeClient client(options(relay.port(), &rec));
	client.setAuth(dee.access_token);
	// One channel on each workspace; only the one the token can see gets rows.
	Recorder on_eve;
	client.subscribe("workspace:" + dee_ws, collectionsOf(dee_ws), rec.onEvent(), rec.onStatus());
	client.subscribe("workspace:" + eve_ws, collectionsOf(eve_ws), on_eve.onEvent(), on_eve.onStatus());
	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED));
	ASSERT_TRUE(on_eve.waitStatus(REALTIME_SUBSCRIBED));

	relay.refuse(true);
	relay.cut();
	ASSERT_TRUE(rec.waitStatus(REALTIME_CLOSED)) << "CLOSED after the cut";
	ASSERT_TRUE(on_eve.waitStatus(REALTIME_CLOSED));
	EXPECT_FALSE(client.connected());
	// While it cannot reconnect, it keeps trying (with backoff), and a new token arrives.
	int accepted = relay.accepted();
	ASSERT_TRUE(rec.waitUntil([&] { return relay.accepted() >= accepted + 2; }));
	client.setAuth(eve.access_token);
	relay.refuse(false);

	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED, 2)) << "joined again after reconnecting";
	ASSERT_TRUE(on_eve.waitStatus(REALTIME_SUBSCRIBED, 2));
	EXPECT_TRUE(client.connected());
	// Re-joined as Eve: her rows arrive, Dee's do not.
	std::string eve_row = newId("c");
	std::string dee_row = newId("c");
	insertCollection(dee, dee_ws, dee_row, "Dee's");
	insertCollection(eve, eve_ws, eve_row, "Eve's");
	ASSERT_TRUE(on_eve.waitEvent("INSERT", eve_row));
	EXPECT_FALSE(rec.anyEventFor(dee_row));
}

TEST(RealtimeCloud, AnUnansweredHeartbeatCountsAsADeadConnection) {
	User fay = signUp(*server, "Fay");
	std::string ws = cloud_test::personalWorkspace(*server, fay);
	TcpRelay relay(server->port);
	Recorder rec;
	RealtimeClient client(options(relay.port(), &rec));
	client.setAuth(fay.access_token);
	client.subscribe("workspace:" + ws, collectionsOf(ws), rec.onEvent(), rec.onStatus());
	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED));

	// Nothing is closed, traffic just stops: only the heartbeat can tell.
	relay.stall(true);
	ASSERT_TRUE(rec.waitUntil([&] {
		return std::find(rec.connection_errors.begin(), rec.connection_errors.end(), "heartbeat timeout") !=
		       rec.connection_errors.end();
	})) << "the client noticed the dead path";
	EXPECT_FALSE(client.connected());
	ASSERT_TRUE(rec.waitStatus(REALTIME_CLOSED));
	relay.stall(false);
	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED, 2, 15000));
	std::string id = newId("c");
	insertCollection(fay, ws, id, "Alive again");
	EXPECT_TRUE(rec.waitEvent("INSERT", id));
}

TEST(RealtimeCloud, AJoinWithoutAnswerTimesOutAndIsTriedAgain) {
	User gus = signUp(*server, "Gus");
	std::string ws = cloud_test::personalWorkspace(*server, gus);
	TcpRelay relay(server->port);
	Recorder rec;
	RealtimeOptions o = options(relay.port(), &rec);
	o.heartbeatMs = 60000; // the join's own time-out must be what fires
	o.joinTimeoutMs = 500;
	RealtimeClient client(o);
	client.setAuth(gus.access_token);
	Recorder first;
	client.subscribe("user-durable:" + gus.id, {{"*", "user_globals", "user_id=eq." + gus.id}}, first.onEvent(),
	                 first.onStatus());
	ASSERT_TRUE(first.waitStatus(REALTIME_SUBSCRIBED));

	relay.stall(true);
	client.subscribe("workspace:" + ws, collectionsOf(ws), rec.onEvent(), rec.onStatus());
	auto timed_out = rec.waitStatus(REALTIME_TIMED_OUT);
	ASSERT_TRUE(timed_out);
	EXPECT_EQ(*timed_out, ""); // the engine puts its own "Live sync unavailable…" text in
	relay.stall(false);
	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED));
	std::string id = newId("c");
	insertCollection(gus, ws, id, "Late but live");
	EXPECT_TRUE(rec.waitEvent("INSERT", id));
	EXPECT_EQ(first.count(REALTIME_CLOSED), 0);
}

TEST(RealtimeCloud, NoServerMeansRetriesNotCrashes) {
	// A port nobody listens on: the client reports each failed attempt and keeps trying.
	int port;
	{
		TcpRelay closed(1);
		port = closed.port();
	}
	Recorder rec;
	RealtimeClient client(options(port, &rec));
	client.subscribe("workspace:x", collectionsOf("x"), rec.onEvent(), rec.onStatus());
	ASSERT_TRUE(rec.waitUntil([&] { return rec.connection_errors.size() >= 3; }));
	{
		std::lock_guard lock(rec.mutex);
		EXPECT_EQ(rec.connection_errors[0].rfind("could not connect", 0), 0u) << rec.connection_errors[0];
		EXPECT_TRUE(rec.statuses.empty());
	}
	Recorder misconfigured_rec;
	RealtimeOptions bad = options(1, &misconfigured_rec);
	bad.baseUrl = "ftp://nowhere";
	RealtimeClient misconfigured(bad);
	misconfigured.subscribe("workspace:x", collectionsOf("x"), misconfigured_rec.onEvent(), misconfigured_rec.onStatus());
	ASSERT_TRUE(misconfigured_rec.waitUntil([&] { return !misconfigured_rec.connection_errors.empty(); }));
	std::lock_guard lock(misconfigured_rec.mutex);
	EXPECT_EQ(misconfigured_rec.connection_errors[0], "The backend URL must start with http:// or https://");
}

TEST(RealtimeCloud, SecureSocketsAreVerifiedLikeTheHttpEngine) {
	User hal = signUp(*server, "Hal");
	std::string ws = cloud_test::personalWorkspace(*server, hal);
	zephra::testkit::TempDir dir;
	auto cert = zephra::testkit::makeSelfSignedCert(dir.path());
	cloud_test::TlsRelay front(server->port, cert.cert, cert.key);
	struct Case {
		std::string name;
		std::string host;
		bool trust_cert;
		bool joins;
	};
	std::vector<Case> cases = {
	    {"trusted certificate for this address", "127.0.0.1", true, true},
	    {"not in the trust store", "127.0.0.1", false, false},
	    {"trusted, but issued for another name", "localhost", true, false},
	};
	for (const auto &c : cases) {
		Recorder rec;
		RealtimeOptions o = options(0, &rec);
		o.baseUrl = "https://" + c.host + ":" + std::to_string(front.port());
		o.caFile = c.trust_cert ? cert.cert : std::string();
		RealtimeClient client(o);
		client.setAuth(hal.access_token);
		client.subscribe("workspace:" + ws, collectionsOf(ws), rec.onEvent(), rec.onStatus());
		if (c.joins) {
			ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED)) << c.name;
			std::string id = newId("c");
			insertCollection(hal, ws, id, "Over TLS");
			EXPECT_TRUE(rec.waitEvent("INSERT", id)) << c.name;
		} else {
			ASSERT_TRUE(rec.waitUntil([&] { return rec.connection_errors.size() >= 2; })) << c.name;
			std::lock_guard lock(rec.mutex);
			EXPECT_NE(rec.connection_errors[0].find("TLS handshake failed"), std::string::npos)
			    << c.name << ": " << rec.connection_errors[0];
			EXPECT_TRUE(rec.statuses.empty()) << c.name;
		}
	}
}

// Last in the file: it restarts the suite's server (same data folder, same port).
TEST(RealtimeCloud, TheServerStoppedAndStartedAgain) {
	User ida = signUp(*server, "Ida");
	std::string ws = cloud_test::personalWorkspace(*server, ida);
	Recorder rec;
	RealtimeClient client(options(server->port, &rec));
	client.setAuth(ida.access_token);
	client.subscribe("workspace:" + ws, collectionsOf(ws), rec.onEvent(), rec.onStatus());
	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED));

	int port = server->port;
	server->stop();
	ASSERT_TRUE(rec.waitStatus(REALTIME_CLOSED)) << "CLOSED when the server went away";
	std::size_t failures_before;
	{
		std::lock_guard lock(rec.mutex);
		failures_before = rec.connection_errors.size();
	}
	// Reconnects are tried (and refused) while it is down.
	ASSERT_TRUE(rec.waitUntil([&] { return rec.connection_errors.size() >= failures_before + 2; }));
	server->extra_args = {"--port", std::to_string(port)};
	ASSERT_EQ(server->start(), "");
	ASSERT_EQ(server->port, port);

	ASSERT_TRUE(rec.waitStatus(REALTIME_SUBSCRIBED, 2, 15000)) << "joined again once the server was back";
	std::string id = newId("c");
	insertCollection(ida, ws, id, "After restart");
	EXPECT_TRUE(rec.waitEvent("INSERT", id));
}
