// The sync engine against a real zephra-cloud (private PostgreSQL cluster in a temp folder):
// two devices, each with its own SQLite file, signed in as the same user or as teammates.
#include "cloud/sync_backend.hpp"
#include "cloud/sync_bridge.hpp"
#include "cloud/sync_engine.hpp"
#include "cloud/sync_errors.hpp"
#include "cloud/sync_pull.hpp"
#include "cloud/sync_push.hpp"
#include "cloud/user_data_sync.hpp"
#include "cloud_harness.hpp"
#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"
#include "server_suite.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using namespace zephra;
using namespace zephra::cloud;
using namespace zephra::data;
using cloud_test::Server;
using cloud_test::User;
using nlohmann::json;

namespace {

// One server for the whole program.
Server *server = nullptr;
// Registering at namespace scope runs during static initialisation, before any test; the
// environment's SetUp then starts one server into `server` before the first test runs, and its
// TearDown stops it after the last. The `registered` variable only exists so the call runs.
const auto *registered = ::testing::AddGlobalTestEnvironment(new cloud_test::ServerEnvironment(server));

// The product's transport: the backend client (libcurl) pointed at the local server.
RestCall restCallFor(const std::string &token) {
	// The returned lambda captures `client` by shared pointer, so the BackendClient lives as long
	// as the RestCall does, alongside `inner`, which was made from it.
	auto client = std::make_shared<BackendClient>();
	client->config = BackendConfig {"http://127.0.0.1:" + std::to_string(server->port), server->anon_key};
	// The token is copied into the lambda, so every call made through this RestCall sends the same
	// fixed token.
	client->access_token = [token] { return token; };
	RestCall inner = restCallFromBackend(*client);
	return [client, inner](const RestRequest &request) { return inner(request); };
}

// Goes straight to the server's REST API, outside the product's transport, to set up or inspect
// server state. A null `body` sends an empty body. A status of 300 or above records a non-fatal
// failure but still returns whatever the body parses to, so the test keeps running.
json rest(const std::string &method, const std::string &target, const std::string &token, const json &body = nullptr,
          std::map<std::string, std::string> more = {}) {
	// Forced on every call, GET included, overwriting any content-type the caller passed in
	// `more`.
	more["content-type"] = "application/json";
	auto r = cloud_test::request(server->port, method, target, body.is_null() ? std::string() : body.dump(),
	                             cloud_test::authHeaders(*server, token, more));
	EXPECT_LT(r.status, 300) << method << " " << target << ": " << r.body;
	// Calls that ask for `return=minimal` come back with an empty body, which becomes JSON null
	// here rather than a parse error.
	return r.body.empty() ? json(nullptr) : r.parsed();
}

// Lists the user's memberships with each workspace's `is_personal` flag embedded, and returns the
// first personal one. Returns an empty string when none is found, which the first test guards with
// ASSERT_FALSE.
std::string personalWorkspace(const User &user) {
	json rows = rest("GET", "/rest/v1/workspace_members?select=workspace_id,workspaces(is_personal)&user_id=eq." + user.id,
	                 user.access_token);
	for (const auto &row : rows) {
		if (row["workspaces"]["is_personal"] == true) {
			return row["workspace_id"];
		}
	}
	return {};
}

// The three RPCs must run in this order: the invitation needs the new workspace id, and accepting
// needs the invite token. The member joins with `role` as given, for example "viewer" or "member".
std::string sharedWorkspace(const User &owner, const User &member, const std::string &role) {
	std::string ws = rest("POST", "/rest/v1/rpc/create_shared_workspace", owner.access_token, {{"ws_name", "Team"}});
	json invite = rest("POST", "/rest/v1/rpc/create_workspace_invitation", owner.access_token,
	                   {{"ws_id", ws}, {"member_role", role}});
	rest("POST", "/rest/v1/rpc/accept_workspace_invitation", member.access_token,
	     {{"invite_token", invite["invite_token"]}});
	return ws;
}

// One installation: its own data folder and SQLite file, signed in as `user`.
struct Device {
	// Members are initialised in declaration order: `local` uses `dir` and `secrets`, so these
	// three must stay in this order.
	testkit::TempDir dir;
	// The in-memory backend gives each Device its own secret storage, kept apart from every other
	// Device.
	secrets::SecretStore secrets {secrets::Backend::Memory};
	LocalData local {dir / "orvane.db", secrets};
	User user;
	std::string workspace;
	// Tests that need another role set it before calling ctx(), because ctx() copies the value at
	// call time.
	Role role = Role::Owner;
	// Starts as just `workspace`; a test replaces it to model a user who has left the workspace a
	// queued row belongs to.
	std::vector<std::string> workspaces;
	// Atomic because it is read through the `online` lambda that ctx() hands out, which may run
	// off the test's thread.
	std::atomic<bool> online {true};
	// Left empty by most tests; engine tests set it after building their engine so that each
	// queued change schedules a push.
	std::function<void()> on_queued;

	// `workspaces` is declared after `workspace`, so its initialiser reads the already-moved-in
	// value. The hooks capture `this`, which is why Device is built in place and never copied; the
	// queue listener is a no-op until `on_queued` is set.
	Device(User signed_in, std::string ws) : user(std::move(signed_in)), workspace(std::move(ws)), workspaces {workspace} {
		EXPECT_EQ(local.open(), "");
		local.hooks().setSyncPushEnabled([] { return true; });
		local.hooks().setUserSyncUserId([this] { return OptString(user.id); });
		local.hooks().setSyncQueueListener([this] {
			if (on_queued) {
				on_queued();
			}
		});
	}
	// Builds a fresh context on each call: role, token and workspace list are copied now, while
	// `online` is read live through the lambda each time it is asked.
	SyncContext ctx() {
		SyncContext c;
		c.local = &local;
		c.call = restCallFor(user.access_token);
		c.workspaceId = workspace;
		c.userId = user.id;
		c.role = role;
		c.cloudWorkspaceIds = workspaces;
		c.online = [this] { return online.load(); };
		return c;
	}
	// Runs `job` through LocalData and blocks on the future, so jobs may capture test locals by
	// reference and the result is ready when this returns.
	template <typename F>
	auto data(F job) {
		return local.run(std::move(job)).get();
	}
	std::vector<SyncQueueRow> queue() {
		return data([](Repository &repo) { return listSyncQueue(repo); });
	}
	std::optional<RequestRecord> request(const std::string &id) {
		return data([&](Repository &repo) { return getRequestById(repo, id); });
	}
};

// Each call makes a new id. One stamp serves as both created and updated time, and one user as
// both creator and updater.
Collection makeCollection(const std::string &ws, const std::string &stamp, const std::string &user) {
	Collection c;
	c.id = newUuid();
	c.workspaceId = ws;
	c.name = "Payments API";
	c.createdAt = c.updatedAt = stamp;
	c.createdBy = c.updatedBy = user;
	return c;
}

// The folder inherits workspace and creator from the collection. No parent folder is set, so it
// sits at the collection's top level unless a test sets `parentFolderId`.
Folder makeFolder(const Collection &c, const std::string &stamp) {
	Folder f;
	f.id = newUuid();
	f.workspaceId = c.workspaceId;
	f.collectionId = c.id;
	f.name = "Refunds";
	f.createdAt = f.updatedAt = stamp;
	f.createdBy = f.updatedBy = c.createdBy;
	return f;
}

// Starts from newRequest()'s defaults and overwrites only the fields that tie the request to the
// collection and folder.
RequestRecord makeRequest(const Collection &c, const OptString &folder, const std::string &stamp) {
	RequestRecord r = newRequest();
	r.workspaceId = c.workspaceId;
	r.collectionId = c.id;
	r.folderId = folder;
	r.name = "Create refund";
	r.method = "POST";
	r.url = "https://api.example.test/refunds";
	r.createdAt = r.updatedAt = stamp;
	r.createdBy = r.updatedBy = c.createdBy;
	return r;
}

// A negative argument gives a stamp in the future: stampAgo(-60000) is one minute ahead of now.
std::string stampAgo(int ms) {
	return formatIso(nowEpochMs() - ms);
}

// Returns `updated_at` only when exactly one row is visible to `token`. Otherwise it returns an
// empty string, which tests read as "not on the server or not visible to this user".
std::string serverStamp(const std::string &table, const std::string &id, const std::string &token) {
	json rows = rest("GET", "/rest/v1/" + table + "?select=updated_at&id=eq." + id, token);
	return rows.size() == 1 ? rows[0]["updated_at"].get<std::string>() : std::string();
}

// ---- workspace content ---------------------------------------------------------------------

TEST(CloudSync, ChangesMadeOnOneDeviceReachTheOther) {
	// Two Devices for the same user and workspace, each with its own SQLite file; they share only
	// the server.
	User ada = cloud_test::signUp(*server, "Ada");
	std::string ws = personalWorkspace(ada);
	ASSERT_FALSE(ws.empty());
	Device a(ada, ws);
	Device b(ada, ws);

	// Queued children first: the push still sends the collection, then the folder, then the request.
	Collection c = makeCollection(ws, stampAgo(10), ada.id);
	Folder f = makeFolder(c, stampAgo(20));
	RequestRecord r = makeRequest(c, f.id, stampAgo(30));
	a.data([&](Repository &repo) {
		upsertRequest(repo, r);
		upsertFolder(repo, f);
		upsertCollection(repo, c);
	});
	// Each of the three upserts queued one row, in the order written, so the request row is at the
	// front of the queue.
	ASSERT_EQ(a.queue().size(), 3u);
	ASSERT_EQ(a.queue().front().tableName, "requests");

	SyncResult pushed = pushPass(a.ctx());
	EXPECT_EQ(pushed.synced, 3);
	// Google Test streams the message only when the check fails, so front() is called only on a
	// non-empty list.
	EXPECT_TRUE(pushed.failed.empty()) << pushed.failed.front().message;
	EXPECT_TRUE(a.queue().empty());
	// The backend's stamp is written back so later comparisons use one clock.
	EXPECT_TRUE(parseIso(serverStamp("requests", r.id, ada.access_token)));
	// Both sides are parsed before comparing, so the check compares instants rather than text
	// formats.
	EXPECT_EQ(parseIso(a.request(r.id)->updatedAt), parseIso(serverStamp("requests", r.id, ada.access_token)));

	// pullWorkspace reports success as an empty optional and failure as its error text.
	EXPECT_EQ(pullWorkspace(b.ctx(), ws, {}), std::nullopt);
	auto seen = b.request(r.id);
	ASSERT_TRUE(seen);
	EXPECT_EQ(seen->name, "Create refund");
	EXPECT_EQ(seen->method, "POST");
	EXPECT_EQ(seen->folderId, OptString(f.id));
	EXPECT_TRUE(b.data([&](Repository &repo) { return getFolderById(repo, f.id); }));
	// Rows that arrive by a pull must not be queued again, or each pull would echo them back to
	// the server.
	EXPECT_TRUE(b.queue().empty()) << "applied rows are not queued back";

	// An edit on the second device comes back to the first.
	RequestRecord edited = *seen;
	edited.name = "Create partial refund";
	// The stamp is moved forward so the edit counts as newer than the copy it was made from.
	edited.updatedAt = bumpTimestamp(edited.updatedAt);
	b.data([&](Repository &repo) { upsertRequest(repo, edited); });
	EXPECT_EQ(pushPass(b.ctx()).synced, 1);
	EXPECT_EQ(pullWorkspace(a.ctx(), ws, {}), std::nullopt);
	EXPECT_EQ(a.request(r.id)->name, "Create partial refund");

	// A deletion travels as a soft delete; the live listing leaves it out, the row event brings it.
	RequestRecord gone = *a.request(r.id);
	gone.deletedAt = nowIso();
	gone.updatedAt = bumpTimestamp(gone.updatedAt);
	a.data([&](Repository &repo) { upsertRequest(repo, gone); });
	// Setting `deletedAt` makes the upsert queue a "delete" operation instead of an update.
	ASSERT_EQ(a.queue().at(0).operation, "delete");
	EXPECT_EQ(pushPass(a.ctx()).synced, 1);
	// The row is still on the server, with `deleted_at` set: the deletion is soft.
	json remote = rest("GET", "/rest/v1/requests?select=deleted_at&id=eq." + r.id, ada.access_token);
	ASSERT_EQ(remote.size(), 1u);
	EXPECT_TRUE(remote[0]["deleted_at"].is_string());

	SyncContext bctx = b.ctx();
	// The event carries only the id. The checks below show that B ends up with the soft-deleted
	// state.
	EXPECT_TRUE(applyRowEvent(bctx, RowEvent {"requests", "UPDATE", json {{"id", r.id}}, nullptr}));
	ASSERT_TRUE(b.request(r.id));
	EXPECT_TRUE(b.request(r.id)->deletedAt.has_value());
}

TEST(CloudSync, MissingParentsArePushedBeforeTheirChildren) {
	User bo = cloud_test::signUp(*server, "Bo");
	std::string ws = personalWorkspace(bo);
	Device a(bo, ws);
	Collection c = makeCollection(ws, stampAgo(100), bo.id);
	Folder outer = makeFolder(c, stampAgo(100));
	Folder inner = makeFolder(c, stampAgo(100));
	inner.parentFolderId = outer.id;
	RequestRecord r = makeRequest(c, inner.id, stampAgo(50));
	a.data([&](Repository &repo) {
		// Only the request is queued, yet all four rows must reach the server: the pass sends the
		// missing collection and both folders, outer before inner, ahead of the request.
		upsertCollection(repo, c, false); // never queued: exists only on this device
		upsertFolder(repo, outer, false);
		upsertFolder(repo, inner, false);
		upsertRequest(repo, r);
	});
	SyncResult pushed = pushPass(a.ctx());
	// `synced` counts only queued rows: 1 here, although four rows end up on the server.
	EXPECT_EQ(pushed.synced, 1);
	EXPECT_TRUE(pushed.failed.empty());
	for (const auto &[table, id] : std::vector<std::pair<std::string, std::string>> {
	         {"collections", c.id}, {"folders", outer.id}, {"folders", inner.id}, {"requests", r.id}}) {
		EXPECT_FALSE(serverStamp(table, id, bo.access_token).empty()) << table << " " << id;
	}

	// A request whose collection exists nowhere stays queued with the reason.
	RequestRecord orphan = makeRequest(c, std::nullopt, stampAgo(10));
	// A fresh id that matches no collection anywhere, so the pass cannot send a parent first.
	orphan.collectionId = newUuid();
	a.data([&](Repository &repo) { upsertRequest(repo, orphan); });
	SyncResult failed = pushPass(a.ctx());
	ASSERT_EQ(failed.failed.size(), 1u);
	EXPECT_EQ(failed.failed[0], (SyncFailure {"requests", orphan.id, "Local collections row is missing or not in a cloud workspace"}));
	auto queue = a.queue();
	ASSERT_EQ(queue.size(), 1u);
	// The row stays queued for a later pass, and its `lastError` holds the same text as the
	// failure.
	EXPECT_EQ(queue[0].lastError, OptString("Local collections row is missing or not in a cloud workspace"));
}

TEST(CloudSync, NewerRemoteCopyReplacesAQueuedChangeAndATieKeepsTheLocalOne) {
	User cy = cloud_test::signUp(*server, "Cy");
	std::string ws = personalWorkspace(cy);
	Device a(cy, ws);
	Device b(cy, ws);
	// Both stamps are 1000 ms in the past, so the edits below are newer.
	Collection c = makeCollection(ws, stampAgo(1000), cy.id);
	RequestRecord r = makeRequest(c, std::nullopt, stampAgo(1000));
	a.data([&](Repository &repo) {
		upsertCollection(repo, c);
		upsertRequest(repo, r);
	});
	ASSERT_EQ(pushPass(a.ctx()).synced, 2);
	ASSERT_EQ(pullWorkspace(b.ctx(), ws, {}), std::nullopt);

	// A edits while "offline"; B edits later and pushes first.
	RequestRecord on_a = *a.request(r.id);
	on_a.name = "Edited on A";
	on_a.updatedAt = nowIso();
	a.data([&](Repository &repo) { upsertRequest(repo, on_a); });
	// The 20 ms pause makes B's nowIso() strictly later than A's, so B's edit is the newer one.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	RequestRecord on_b = *b.request(r.id);
	on_b.name = "Edited on B";
	on_b.updatedAt = nowIso();
	b.data([&](Repository &repo) { upsertRequest(repo, on_b); });
	ASSERT_EQ(pushPass(b.ctx()).synced, 1);

	// A's queued edit is older than the copy B pushed, so the pass overwrites A's local row with
	// the remote one and drops the queue entry. That counts as `replaced`, not `synced`.
	SyncResult result = pushPass(a.ctx());
	EXPECT_EQ(result.replaced, 1);
	EXPECT_EQ(result.synced, 0);
	EXPECT_TRUE(result.failed.empty());
	EXPECT_EQ(a.request(r.id)->name, "Edited on B");
	EXPECT_TRUE(a.queue().empty());
	ReportState state;
	// The replaced count from `result` reaches the user as one notice, with this text, once
	// flushed.
	reportSync(state, result, 0);
	EXPECT_EQ(flushReplacedTally(state, 400)->message, "A newer cloud copy replaced a pending local change.");

	// Same stamp on both sides: the local change goes up.
	RequestRecord tie = *a.request(r.id);
	// After a replacement the local stamp equals the server's, so the next edit can test an exact
	// tie.
	ASSERT_EQ(parseIso(tie.updatedAt), parseIso(serverStamp("requests", r.id, cy.access_token)));
	tie.name = "Tie goes to the device";
	// The name changes but `updatedAt` does not, so the stamps stay equal and the local copy wins.
	a.data([&](Repository &repo) { upsertRequest(repo, tie); });
	SyncResult tie_result = pushPass(a.ctx());
	EXPECT_EQ(tie_result.synced, 1);
	EXPECT_EQ(tie_result.replaced, 0);
	json remote = rest("GET", "/rest/v1/requests?select=name&id=eq." + r.id, cy.access_token);
	EXPECT_EQ(remote[0]["name"], "Tie goes to the device");

	// Saving pushes at once, even over a newer remote copy.
	RequestRecord stale = *a.request(r.id);
	stale.name = "Saved over the cloud";
	// A stamp well behind the server's. A push pass would replace this change, but pushRowNow
	// sends it regardless and clears its queue row.
	stale.updatedAt = "2020-01-01T00:00:00.000Z";
	a.data([&](Repository &repo) { upsertRequest(repo, stale); });
	EXPECT_EQ(pushRowNow(a.ctx(), "requests", r.id), std::nullopt);
	EXPECT_TRUE(a.queue().empty());
	remote = rest("GET", "/rest/v1/requests?select=name&id=eq." + r.id, cy.access_token);
	EXPECT_EQ(remote[0]["name"], "Saved over the cloud");
}

TEST(CloudSync, PullsPageThroughMoreThanOneThousandRows) {
	User dee = cloud_test::signUp(*server, "Dee");
	std::string ws = personalWorkspace(dee);
	Device a(dee, ws);
	Collection c = makeCollection(ws, stampAgo(0), dee.id);
	// The collection and its rows are written directly through REST, so device A holds none of
	// them before the pull.
	rest("POST", "/rest/v1/collections", dee.access_token, json(collectionToCloud(c)),
	     {{"prefer", "resolution=merge-duplicates,return=minimal"}});
	// 2345 rows is above one thousand, so a listing or pull that stopped after a single page of
	// that size would come up short.
	const int total = 2345;
	json rows = json::array();
	for (int i = 0; i < total; ++i) {
		RequestRecord r = makeRequest(c, std::nullopt, stampAgo(0));
		r.name = "Request " + std::to_string(i);
		r.sortOrder = i;
		rows.push_back(json(requestToCloud(r)));
	}
	// One bulk POST inserts every row; merge-duplicates lets the same write be repeated without
	// conflict.
	rest("POST", "/rest/v1/requests", dee.access_token, rows, {{"prefer", "resolution=merge-duplicates,return=minimal"}});

	// Checks the listing layer on its own before checking what the pull stores.
	RemoteRows listed = listWorkspace(restCallFor(dee.access_token), "requests", ws);
	ASSERT_FALSE(listed.error) << *listed.error;
	EXPECT_EQ(listed.rows.size(), static_cast<std::size_t>(total));
	EXPECT_EQ(pullWorkspace(a.ctx(), ws, {}), std::nullopt);
	auto stored = a.data([&](Repository &repo) { return listRequests(repo, c.id); });
	EXPECT_EQ(stored.size(), static_cast<std::size_t>(total));
	// Each name carries its own index, so a duplicated row or a skipped page would leave fewer
	// distinct names than `total`.
	std::set<std::string> names;
	for (const auto &r : stored) {
		names.insert(r.name);
	}
	EXPECT_EQ(names.size(), static_cast<std::size_t>(total)) << "no row twice, none left out";
}

// More requests than one upload holds: each array goes up while the next chunk is read and
// checked. Every row arrives once, every local stamp is the server's, and a newer remote copy
// met in a later chunk (checked while the previous upload was still on its way) is applied, not
// overwritten.
TEST(CloudSync, ManyRequestsGoUpInOverlappingUploadsAndKeepTheServersStamps) {
	User eve = cloud_test::signUp(*server, "Eve");
	std::string ws = personalWorkspace(eve);
	Device a(eve, ws);
	// The collection goes up first for the remote edit below; its local stamp is ahead of that
	// upload's, so the pass pushes it rather than taking the remote copy.
	Collection c = makeCollection(ws, stampAgo(-60000), eve.id);
	// Two full batches plus 123 rows, so the last chunk is partial, and index PUSH_BATCH_ROWS * 2
	// is its first row.
	const int total = static_cast<int>(PUSH_BATCH_ROWS) * 2 + 123;
	std::vector<RequestRecord> made;
	for (int i = 0; i < total; ++i) {
		// Every request is stamped 5 s in the past, before the remote edit made below.
		RequestRecord r = makeRequest(c, std::nullopt, stampAgo(5000));
		r.name = "Request " + std::to_string(i);
		r.sortOrder = i;
		made.push_back(r);
	}
	a.data([&](Repository &repo) {
		// All writes happen in one transaction.
		inTransaction(repo, [&] {
			upsertCollection(repo, c);
			for (const auto &r : made) {
				upsertRequest(repo, r);
			}
		});
	});
	// The last chunk's first request was already changed in the cloud, after the local edit.
	RequestRecord elsewhere = made[PUSH_BATCH_ROWS * 2];
	elsewhere.name = "Changed elsewhere";
	// The collection goes up first because the request written next refers to it.
	rest("POST", "/rest/v1/collections", eve.access_token, json(collectionToCloud(c)),
	     {{"prefer", "resolution=merge-duplicates,return=minimal"}});
	rest("POST", "/rest/v1/requests", eve.access_token, json(requestToCloud(elsewhere)),
	     {{"prefer", "resolution=merge-duplicates,return=minimal"}});

	SyncResult result = pushPass(a.ctx());
	EXPECT_TRUE(result.failed.empty()) << result.failed.front().message;
	// One collection plus total - 1 requests adds up to `total`.
	EXPECT_EQ(result.synced, total); // the collection and every request but the replaced one
	EXPECT_EQ(result.replaced, 1);
	EXPECT_TRUE(a.queue().empty());
	EXPECT_EQ(a.request(elsewhere.id)->name, "Changed elsewhere");

	RemoteRows listed = listWorkspace(restCallFor(eve.access_token), "requests", ws);
	ASSERT_FALSE(listed.error) << *listed.error;
	ASSERT_EQ(listed.rows.size(), static_cast<std::size_t>(total));
	std::map<std::string, std::string> remote_stamps;
	for (const auto &row : listed.rows) {
		remote_stamps[row["id"].get<std::string>()] = row["updated_at"].get<std::string>();
	}
	auto stored = a.data([&](Repository &repo) { return listRequests(repo, c.id); });
	ASSERT_EQ(stored.size(), static_cast<std::size_t>(total));
	int mismatched = 0;
	for (const auto &r : stored) {
		auto remote = remote_stamps.find(r.id);
		// A row missing from the listing counts as a mismatch too, as does one whose instant
		// differs.
		if (remote == remote_stamps.end() || parseIso(remote->second) != parseIso(r.updatedAt)) {
			++mismatched;
		}
	}
	EXPECT_EQ(mismatched, 0) << "every local stamp is the one the server gave";
	// So the next pass finds nothing to send and nothing newer.
	SyncResult again = pushPass(a.ctx());
	EXPECT_EQ(again.synced, 0);
	EXPECT_EQ(again.replaced, 0);
}

TEST(CloudSync, RowsThatCanNeverBePushedAreDroppedSilently) {
	User owner = cloud_test::signUp(*server, "Owner");
	User viewer = cloud_test::signUp(*server, "Viewer");
	User stranger = cloud_test::signUp(*server, "Stranger");
	// The viewer can read the workspace but, per the role, not write to it.
	std::string ws = sharedWorkspace(owner, viewer, "viewer");
	Device o(owner, ws);
	Collection c = makeCollection(ws, stampAgo(1000), owner.id);
	RequestRecord r = makeRequest(c, std::nullopt, stampAgo(1000));
	o.data([&](Repository &repo) {
		upsertCollection(repo, c);
		upsertRequest(repo, r);
	});
	// The owner's two rows give the viewer something to pull and edit.
	ASSERT_EQ(pushPass(o.ctx()).synced, 2);

	// A viewer's queued edit of the current shared workspace.
	Device v(viewer, ws);
	// Set before ctx() is called, since ctx() copies the role.
	v.role = Role::Viewer;
	ASSERT_EQ(pullWorkspace(v.ctx(), ws, {}), std::nullopt);
	RequestRecord edit = *v.request(r.id);
	edit.name = "Viewer edit";
	edit.updatedAt = nowIso();
	v.data([&](Repository &repo) { upsertRequest(repo, edit); });
	ASSERT_EQ(v.queue().size(), 1u);
	// The viewer's edit is neither sent nor reported as a failure; the queue row is simply
	// removed.
	SyncResult viewer_result = pushPass(v.ctx());
	EXPECT_TRUE(viewer_result.failed.empty());
	EXPECT_EQ(viewer_result.synced, 0);
	EXPECT_TRUE(v.queue().empty());

	// A non-member whose device believes it may write: the backend's policy refuses, the row goes.
	Device s(stranger, ws);
	// The role is only the device's belief: the stranger is not a member, so the server's policy
	// has to refuse the write.
	s.role = Role::Member;
	Collection intruder = makeCollection(ws, stampAgo(0), stranger.id);
	intruder.name = "Intruder";
	s.data([&](Repository &repo) { upsertCollection(repo, intruder); });
	SyncResult stranger_result = pushPass(s.ctx());
	EXPECT_TRUE(stranger_result.failed.empty()) << stranger_result.failed.front().message;
	EXPECT_TRUE(s.queue().empty());
	// Checked with the owner's token: the refused insert never reached the server.
	EXPECT_TRUE(serverStamp("collections", intruder.id, owner.access_token).empty());

	// A queued row of a workspace the user has left.
	Device left(owner, ws);
	// The device no longer lists `ws` as a cloud workspace, so a row queued for `ws` is dropped.
	left.workspaces = {personalWorkspace(owner)};
	RequestRecord old = makeRequest(c, std::nullopt, nowIso());
	left.data([&](Repository &repo) { upsertRequest(repo, old); });
	EXPECT_TRUE(pushPass(left.ctx()).failed.empty());
	EXPECT_TRUE(left.queue().empty());

	// Only the owner's original request is in the workspace: the viewer's edit and the left
	// device's request never arrived.
	json names = rest("GET", "/rest/v1/requests?select=name&workspace_id=eq." + ws, owner.access_token);
	ASSERT_EQ(names.size(), 1u);
	EXPECT_EQ(names[0]["name"], "Create refund");
}

// ---- user data -----------------------------------------------------------------------------

TEST(CloudSync, UserDataFollowsTheUserAndSecretValuesStayOnTheDevice) {
	// A distinctive marker, searched for in queue payloads and server rows to prove the secret
	// never leaves the device.
	const std::string secret_value = "sk_live_do-not-leak-7731";
	User eve = cloud_test::signUp(*server, "Eve");
	std::string ws = personalWorkspace(eve);
	Device a(eve, ws);
	Device b(eve, ws);
	Collection c = makeCollection(ws, stampAgo(1000), eve.id);
	Environment env;
	env.id = newUuid();
	env.collectionId = c.id;
	env.name = "Staging";
	// The fifth field is the secret flag, as the `secret` check on the pulled globals shows.
	env.variables = {VariableRow {"v1", "host", "staging.example.test", true, false},
	                 VariableRow {"v2", "token", secret_value, true, true}};
	env.createdAt = env.updatedAt = nowIso();
	HistoryEntry entry;
	entry.id = newUuid();
	entry.method = "GET";
	entry.url = "https://api.example.test/health";
	entry.request = makeRequest(c, std::nullopt, nowIso());
	// A 204 status, checked again after the pull.
	entry.response = emptyResponse();
	entry.response.status = 204;
	entry.createdAt = nowIso();
	a.data([&](Repository &repo) {
		upsertCollection(repo, c);
		saveGlobals(repo, {VariableRow {"g1", "region", "eu", true, false}, VariableRow {"g2", "apiKey", secret_value, true, true}});
		saveEnvironment(repo, env);
		insertHistory(repo, entry);
	});
	// Checked before the push: the secret must already be absent from the queued payloads. Rows
	// without a payload read as empty.
	for (const auto &row : a.queue()) {
		EXPECT_EQ(row.payload.value_or("").find(secret_value), std::string::npos) << row.tableName;
	}
	SyncResult pushed = pushPass(a.ctx());
	EXPECT_TRUE(pushed.failed.empty()) << pushed.failed.front().message;
	// Four queued rows: one each for globals, environment, history and collection.
	EXPECT_EQ(pushed.synced, 4); // globals, environment, history, collection
	EXPECT_TRUE(a.queue().empty());
	// Each user table holds exactly the one row pushed, and none of the serialised rows contains
	// the secret.
	for (const char *table : {"user_globals", "user_environments", "user_history"}) {
		json rows = rest("GET", std::string("/rest/v1/") + table + "?select=*", eve.access_token);
		EXPECT_EQ(rows.size(), 1u) << table;
		EXPECT_EQ(rows.dump().find(secret_value), std::string::npos) << table;
	}

	EXPECT_EQ(pullUserData(b.ctx()), std::nullopt);
	Globals globals = b.data([](Repository &repo) { return loadGlobals(repo); });
	ASSERT_EQ(globals.size(), 2u);
	// The plain global keeps its value, while the secret one arrives flagged but empty.
	EXPECT_EQ(globals[0].value, "eu");
	EXPECT_TRUE(globals[1].secret);
	EXPECT_EQ(globals[1].value, "");
	auto pulled_env = b.data([&](Repository &repo) { return getEnvironment(repo, env.id); });
	ASSERT_TRUE(pulled_env);
	EXPECT_EQ(pulled_env->name, "Staging");
	// The pulled environment records which cloud user owns it.
	EXPECT_EQ(pulled_env->cloudUserId, OptString(eve.id));
	auto pulled_history = b.data([&](Repository &repo) { return getHistoryEntry(repo, entry.id); });
	ASSERT_TRUE(pulled_history);
	EXPECT_EQ(pulled_history->response.status, 204);
	EXPECT_TRUE(b.queue().empty());

	// Globals saved later on B arrive at A; A's older copy is not pulled back over them.
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	// The saved list replaces the earlier two, as the size check on A shows.
	b.data([](Repository &repo) { saveGlobals(repo, {VariableRow {"g1", "region", "us", true, false}}); });
	EXPECT_EQ(pushPass(b.ctx()).synced, 1);
	EXPECT_EQ(pullUserData(a.ctx()), std::nullopt);
	Globals on_a = a.data([](Repository &repo) { return loadGlobals(repo); });
	ASSERT_EQ(on_a.size(), 1u);
	EXPECT_EQ(on_a[0].value, "us");

	// A deletion removes the environment remotely (soft) and on the other device.
	a.data([&](Repository &repo) { removeEnvironment(repo, env.id); });
	EXPECT_EQ(pushPass(a.ctx()).synced, 1);
	json deleted = rest("GET", "/rest/v1/user_environments?select=deleted_at&id=eq." + env.id, eve.access_token);
	ASSERT_EQ(deleted.size(), 1u);
	EXPECT_TRUE(deleted[0]["deleted_at"].is_string());
	// The full row, `deleted_at` included, is fed to B as an event would be; applying a
	// soft-deleted row removes B's local environment. Index 0 is safe because of the size check
	// above.
	json event_row = rest("GET", "/rest/v1/user_environments?select=*&id=eq." + env.id, eve.access_token)[0];
	b.data([&](Repository &repo) { applyUserRow(repo, "user_environments", eve.id, event_row); });
	EXPECT_FALSE(b.data([&](Repository &repo) { return getEnvironment(repo, env.id); }));
}

TEST(CloudSync, TeammatesEnvironmentIsUpdatedButNeverCreated) {
	User owner = cloud_test::signUp(*server, "Fay");
	User member = cloud_test::signUp(*server, "Gus");
	std::string ws = sharedWorkspace(owner, member, "member");
	Device o(owner, ws);
	Collection c = makeCollection(ws, stampAgo(1000), owner.id);
	Environment env;
	env.id = newUuid();
	env.collectionId = c.id;
	env.name = "Shared staging";
	env.createdAt = env.updatedAt = stampAgo(1000);
	o.data([&](Repository &repo) {
		upsertCollection(repo, c);
		saveEnvironment(repo, env);
	});
	ASSERT_TRUE(pushPass(o.ctx()).failed.empty());

	Device m(member, ws);
	m.role = Role::Member;
	ASSERT_EQ(pullWorkspace(m.ctx(), ws, {}), std::nullopt);
	// Both pulls are needed: the shared collection comes with the workspace pull, and the
	// teammate's environment with the user-data pull.
	ASSERT_EQ(pullUserData(m.ctx()), std::nullopt);
	auto theirs = m.data([&](Repository &repo) { return getEnvironment(repo, env.id); });
	ASSERT_TRUE(theirs) << "a teammate's environment of a shared collection is pulled";
	// The environment stays attributed to its owner on the member's device.
	EXPECT_EQ(theirs->cloudUserId, OptString(owner.id));

	theirs->name = "Shared staging (edited by Gus)";
	theirs->updatedAt = nowIso();
	// Not in the cloud: a teammate-owned environment the backend does not hold.
	Environment unknown = *theirs;
	unknown.id = newUuid();
	unknown.name = "Never uploaded";
	m.data([&](Repository &repo) {
		saveEnvironment(repo, *theirs);
		saveEnvironment(repo, unknown);
	});
	SyncResult result = pushPass(m.ctx());
	// The edit of the known environment goes up; the unknown one fails with
	// TEAMMATE_ENV_NOT_IN_CLOUD rather than being created.
	EXPECT_EQ(result.synced, 1);
	ASSERT_EQ(result.failed.size(), 1u);
	EXPECT_EQ(result.failed[0], (SyncFailure {"user_environments", unknown.id, std::string(TEAMMATE_ENV_NOT_IN_CLOUD)}));
	json remote = rest("GET", "/rest/v1/user_environments?select=*&id=eq." + env.id, owner.access_token);
	ASSERT_EQ(remote.size(), 1u);
	EXPECT_EQ(remote[0]["name"], "Shared staging (edited by Gus)");
	// The member's edit updates the row in place and keeps it owned by the owner.
	EXPECT_EQ(remote[0]["user_id"], owner.id);
	EXPECT_TRUE(rest("GET", "/rest/v1/user_environments?select=id&id=eq." + unknown.id, owner.access_token).empty());
}

// ---- the engine: debounce, poll, generations -----------------------------------------------

TEST(CloudSync, EngineDebouncesPushesAndThePollBringsThemToTheOtherDevice) {
	User hal = cloud_test::signUp(*server, "Hal");
	std::string ws = personalWorkspace(hal);
	Device a(hal, ws);
	Device b(hal, ws);
	// Both engines write into one notice list, guarded by `m` because notify may be called from
	// engine threads. The lambda captures both by reference, so they must outlive the engines.
	auto engineFor = [](Device &d, std::vector<SyncNotice> &notices, std::mutex &m) {
		SyncEngineConfig config;
		config.local = &d.local;
		config.call = restCallFor(d.user.access_token);
		// A short poll interval lets B pick up A's push within the 30 s deadline below.
		config.pollMs = 500;
		config.notify = [&notices, &m](const SyncNotice &n) {
			std::lock_guard lock(m);
			notices.push_back(n);
		};
		return std::make_unique<SyncEngine>(std::move(config));
	};
	std::mutex m;
	std::vector<SyncNotice> notices;
	auto ea = engineFor(a, notices, m);
	auto eb = engineFor(b, notices, m);
	// Only A's queue changes schedule pushes; B only pulls.
	a.on_queued = [&] { ea->schedulePush(); };
	std::atomic<int> b_applied {0};
	std::atomic<int> a_pushes {0};
	// The role is fixed at Owner. `applied` counts applied pulls and `pushes` sums synced rows;
	// nullptr turns off a counter that a device does not need.
	auto adapter = [](Device &d, std::atomic<int> *applied, std::atomic<int> *pushes) {
		WorkspaceAdapter w;
		w.workspaceId = [&d] { return OptText(d.workspace); };
		w.userId = [&d] { return OptText(d.user.id); };
		w.role = [] { return std::optional<Role>(Role::Owner); };
		w.cloudWorkspaceIds = [&d] { return d.workspaces; };
		w.applied = [applied] {
			if (applied) {
				++*applied;
			}
		};
		w.report = [pushes](const SyncResult &r) {
			if (pushes) {
				*pushes += r.synced;
			}
		};
		return w;
	};
	ea->startWorkspaceSync(ws, adapter(a, nullptr, &a_pushes));
	eb->startWorkspaceSync(ws, adapter(b, &b_applied, nullptr));
	// Waits for A's start-up work before the test starts writing.
	ea->drain();

	Collection c = makeCollection(ws, nowIso(), hal.id);
	RequestRecord r = makeRequest(c, std::nullopt, nowIso());
	// Several changes inside the debounce window go up in one pass, the newest state included.
	a.data([&](Repository &repo) {
		upsertCollection(repo, c);
		upsertRequest(repo, r);
	});
	r.name = "Renamed before the push";
	r.updatedAt = bumpTimestamp(r.updatedAt);
	a.data([&](Repository &repo) { upsertRequest(repo, r); });
	// Three writes, but the second request upsert reuses that record's existing queue row, so only
	// two rows remain.
	EXPECT_EQ(a.queue().size(), 2u) << "one queue row per record";

	// Polls B's database every 100 ms for up to 30 s. The checks after the loop repeat the
	// condition, so a timeout fails the test instead of hanging it.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while (std::chrono::steady_clock::now() < deadline) {
		auto seen = b.request(r.id);
		if (seen && seen->name == "Renamed before the push") {
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	ASSERT_TRUE(b.request(r.id));
	EXPECT_EQ(b.request(r.id)->name, "Renamed before the push");
	EXPECT_GT(b_applied.load(), 0);
	ea->drain();
	// The three writes went up as two rows, the request in its renamed state.
	EXPECT_EQ(a_pushes.load(), 2);
	EXPECT_TRUE(a.queue().empty());

	// After a stop, an event that was under way belongs to the old generation and is not applied.
	std::uint64_t old_generation = eb->workspaceGeneration();
	eb->stopWorkspaceSync();
	RequestRecord later = *a.request(r.id);
	later.name = "After B stopped";
	later.updatedAt = bumpTimestamp(later.updatedAt);
	a.data([&](Repository &repo) { upsertRequest(repo, later); });
	// Puts the new name on the server at once, so only the stale event could bring it to B.
	ASSERT_EQ(pushRowNow(a.ctx(), "requests", r.id), std::nullopt);
	eb->handleWorkspaceEvent(old_generation, RowEvent {"requests", "UPDATE", json {{"id", r.id}}, nullptr});
	eb->drain();
	EXPECT_EQ(b.request(r.id)->name, "Renamed before the push");

	// Locked because the engines may still call notify; any notice at all fails the test.
	std::lock_guard lock(m);
	EXPECT_TRUE(notices.empty()) << notices.front().message;
}

} // namespace

TEST(CloudSync, EditsMadeOfflineWaitInTheQueueAndGoUpWhenBackOnline) {
	User jo = cloud_test::signUp(*server, "Jo");
	std::string ws = personalWorkspace(jo);
	Device a(jo, ws);
	// Only `local` and `call` are set; everything else uses the config's defaults.
	SyncEngineConfig config;
	config.local = &a.local;
	config.call = restCallFor(jo.access_token);
	SyncEngine engine(std::move(config));
	a.on_queued = [&] { engine.schedulePush(); };
	WorkspaceAdapter adapter;
	adapter.workspaceId = [&] { return OptText(ws); };
	adapter.userId = [&] { return OptText(jo.id); };
	// No role is given, unlike the adapter in the previous test.
	adapter.cloudWorkspaceIds = [&] { return std::vector<std::string> {ws}; };
	engine.startWorkspaceSync(ws, adapter);
	engine.drain();

	// Going offline before the writes means the pushes they schedule must not send anything.
	engine.setOnline(false);
	Collection c = makeCollection(ws, stampAgo(10), jo.id);
	Folder f = makeFolder(c, stampAgo(20));
	RequestRecord r = makeRequest(c, f.id, stampAgo(30));
	a.data([&](Repository &repo) {
		upsertRequest(repo, r);
		upsertFolder(repo, f);
		upsertCollection(repo, c);
	});
	// Three debounce windows give a scheduled push time to run, had it not been held back.
	std::this_thread::sleep_for(std::chrono::milliseconds(PUSH_DEBOUNCE_MS * 3));
	engine.drain();
	EXPECT_EQ(a.queue().size(), 3u) << "nothing is pushed while offline";
	// While offline, a direct push returns the offline text and leaves the queue untouched.
	EXPECT_EQ(engine.pushRowNow("requests", r.id), OptText(std::string(OFFLINE_TEXT)));
	EXPECT_EQ(a.queue().size(), 3u);

	// Going back online with three rows queued is enough to send them all, parents first.
	engine.setOnline(true);
	engine.drain();
	EXPECT_TRUE(a.queue().empty());
	for (const auto &[table, id] : std::vector<std::pair<std::string, std::string>> {
	         {"collections", c.id}, {"folders", f.id}, {"requests", r.id}}) {
		EXPECT_FALSE(serverStamp(table, id, jo.access_token).empty()) << table;
	}
}

// ---- the bridge ----------------------------------------------------------------------------

namespace {

// Collects bus events, possibly from other threads, hence the mutex. `has` scans for an exact name
// and JSON payload match.
struct EventLog {
	std::mutex mutex;
	std::vector<std::pair<std::string, json>> events;
	bool has(const std::string &name, const json &payload) {
		std::lock_guard lock(mutex);
		for (const auto &[n, p] : events) {
			if (n == name && p == payload) {
				return true;
			}
		}
		return false;
	}
};

TEST(CloudSync, BridgeCommandsDriveTheEngineAndEventsTellTheStore) {
	User ivy = cloud_test::signUp(*server, "Ivy");
	std::string ws = personalWorkspace(ivy);
	Device a(ivy, ws);
	bridge::EventBus bus;
	EventLog log;
	bus.subscribe([&log](const std::string &name, const json &payload) {
		std::lock_guard lock(log.mutex);
		log.events.emplace_back(name, payload);
	});
	SyncEngineConfig config;
	config.local = &a.local;
	config.call = restCallFor(ivy.access_token);
	config.notify = noticeEmitter(bus);
	SyncEngine engine(std::move(config));
	bridge::CommandTable table(2);
	std::atomic<bool> signed_in {false};
	auto state = std::make_shared<SyncStoreState>();
	// The sign-in callback reads `signed_in` on each command, so flipping the flag changes the
	// answer without registering again.
	registerSyncCommands(table, bus, engine, state, [&] { return signed_in ? OptText(ivy.id) : std::nullopt; });

	// Refused before sign-in, with the user-facing text as the command error.
	auto refused = table.invokeAndWait("sync_start_workspace", {{"workspaceId", ws}});
	EXPECT_FALSE(refused.ok);
	EXPECT_EQ(refused.error, "Sign in to sync this workspace.");

	signed_in = true;
	Collection c = makeCollection(ws, nowIso(), ivy.id);
	a.data([&](Repository &repo) { upsertCollection(repo, c); });
	// Starting sync also pushes the collection queued above: the result event reports one synced
	// row.
	auto started = table.invokeAndWait("sync_start_workspace", {{"workspaceId", ws}, {"role", "owner"}, {"workspaceIds", {ws}}});
	ASSERT_TRUE(started.ok) << started.error;
	engine.drain();
	// Payloads are compared whole, so any extra field in the event would fail the match.
	EXPECT_TRUE(log.has("sync-applied", {{"scope", "workspace"}}));
	EXPECT_TRUE(log.has("sync-result", {{"synced", 1}, {"failed", json::array()}, {"replaced", 0}}));
	EXPECT_FALSE(serverStamp("collections", c.id, ivy.access_token).empty());

	// An unknown row is not a command failure: the command succeeds and its result carries the
	// error text.
	auto local_only = table.invokeAndWait("sync_push_row_now", {{"table", "requests"}, {"rowId", "nope"}});
	ASSERT_TRUE(local_only.ok);
	EXPECT_EQ(local_only.result["error"], "This request is not in a cloud workspace and cannot sync.");
	// A missing `rowId` makes the command itself fail.
	auto bad_args = table.invokeAndWait("sync_push_row_now", {{"table", "requests"}});
	EXPECT_FALSE(bad_args.ok);

	// Offline: pushing a row answers with the offline text, and a push pass sends nothing.
	table.invokeAndWait("sync_set_online", {{"online", false}});
	EXPECT_EQ(table.invokeAndWait("sync_push_row_now", {{"table", "collections"}, {"rowId", c.id}}).result["error"],
	          std::string(OFFLINE_TEXT));
	// While offline, a pending push returns without timing out.
	auto pending = table.invokeAndWait("sync_push_pending", json::object());
	ASSERT_TRUE(pending.ok);
	EXPECT_EQ(pending.result["timedOut"], false);
	// Stopped at the end, leaving the engine idle when the test's objects are destroyed.
	table.invokeAndWait("sync_stop_workspace", json::object());
}

} // namespace
