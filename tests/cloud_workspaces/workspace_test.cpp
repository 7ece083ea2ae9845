// The workspace list and choice as tables, the local side of loading workspaces over real
// SQLite files, and the sync wiring (engine, queue hooks, sign-out hooks) against a real
// zephra-cloud with a private PostgreSQL cluster.
#include "bridge/command_table.hpp"
#include "bridge/event_bus.hpp"
#include "cloud/account_service.hpp"
#include "cloud/sync_wiring.hpp"
#include "cloud/workspace_list.hpp"
#include "cloud/workspace_switch.hpp"
#include "cloud_harness.hpp"
#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zephra;
using namespace zephra::cloud;
using data::Role;
using data::Workspace;
using nlohmann::json;

namespace {

// Builds one membership row in the backend's shape. It holds the role text, a workspace_id read
// from the joined object's id, and the join itself under "workspaces". The workspace_id is left
// empty when the join is a list or null, so objects, lists, null and empty lists can all go
// through this one helper.
json member(const std::string &role, const json &joined) {
	return json {{"role", role}, {"workspace_id", joined.is_object() ? joined.value("id", "") : ""}, {"workspaces", joined}};
}

// Builds one joined workspace object with every column the list parser is given. is_personal
// starts as a JSON boolean; a later test overwrites it with text or a number to check the other
// accepted forms.
json ws(const std::string &id, const std::string &name, bool personal) {
	return json {{"id", id}, {"name", name}, {"is_personal", personal}, {"created_by", "u"}, {"created_at", "2026-01-01T00:00:00Z"}};
}

// Reduces a list to its ids, so an order check becomes a single vector comparison.
std::vector<std::string> ids(const std::vector<Workspace> &list) {
	std::vector<std::string> out;
	for (const auto &w : list) out.push_back(w.id);
	return out;
}

// Builds a Workspace directly, without JSON, and leaves its last two members empty. The name
// defaults to "W" because the choice tests only look at ids and flags.
Workspace W(const std::string &id, bool personal, const std::string &name = "W") {
	return Workspace {id, name, personal, std::nullopt, ""};
}

} // namespace

// ---- the list ------------------------------------------------------------------------------

TEST(WorkspaceList, RowsBecomeASortedListWithRoles) {
	// Of these seven rows, the null join and the empty-list join are dropped, leaving five
	// workspaces: p, a, c, b and d. A row with a null role still lists its workspace.
	json rows = json::array({
	    member("MEMBER", ws("b", "beta", false)),
	    member("viewer", json::array({ws("a", "Alpha", false)})), // a join given as a list: its first element
	    member("owner", ws("p", "Zed's personal", true)),
	    member("owner", nullptr),                                 // no joined workspace: skipped
	    member("owner", json::array()),                           // an empty join: skipped
	    member("superuser", ws("c", "alpha", false)),             // unknown role counts as member
	    {{"role", nullptr}, {"workspace_id", "d"}, {"workspaces", ws("d", "Delta", false)}},
	});
	// Traced: "Zed's personal" leads because personal workspaces come first whatever their name.
	// The rest compare lower-cased as "alpha", "alpha", "beta", "delta". The tie between "Alpha"
	// and "alpha" falls to the exact text, where 'A' (65) sorts before 'a' (97). The result is p,
	// a, c, b, d.
	WorkspaceList list = workspaceListFromRows(rows);
	// Personal first, then by name ignoring case ("Alpha" before "alpha": the exact text breaks the tie).
	EXPECT_EQ(ids(list.workspaces), (std::vector<std::string> {"p", "a", "c", "b", "d"}));
	EXPECT_TRUE(list.workspaces[0].isPersonal);
	EXPECT_EQ(list.workspaces[0].name, "Zed's personal");
	// Only listed workspaces get a role. "MEMBER", the unknown "superuser" and the null role all
	// come out as Member, and the two skipped rows add no entry.
	std::map<std::string, Role> expected {
	    {"p", Role::Owner}, {"a", Role::Viewer}, {"b", Role::Member}, {"c", Role::Member}, {"d", Role::Member}};
	EXPECT_EQ(list.roles, expected);
	// An object where an array is expected yields an empty list rather than an error.
	EXPECT_TRUE(workspaceListFromRows(json::object()).workspaces.empty());
}

// The team screens read this same list (`team_workspaces`): a flag the backend sends as text or a
// number still marks the personal workspace, and a second membership row of one workspace does
// not list it twice or replace the first row's role.
TEST(WorkspaceList, PersonalFlagInOtherFormsAndRepeatedMemberships) {
	// The text "true" and the number 1 must both count as personal, even though ws() was called
	// with false.
	json flag_text = ws("p", "Mine", false);
	flag_text["is_personal"] = "true";
	json flag_number = ws("q", "Other", false);
	flag_number["is_personal"] = 1;
	// Workspace a appears twice, first as viewer and last as owner, to show that the first
	// membership row is the one kept.
	json rows = json::array({member("viewer", ws("a", "Acme", false)), member("owner", flag_text), member("owner", flag_number),
	                         member("owner", ws("a", "Acme", false))});
	WorkspaceList list = workspaceListFromRows(rows);
	// Both flagged rows sort as personal, "Mine" before "Other", and a is listed once, after them.
	EXPECT_EQ(ids(list.workspaces), (std::vector<std::string> {"p", "q", "a"}));
	EXPECT_TRUE(list.workspaces[0].isPersonal);
	EXPECT_TRUE(list.workspaces[1].isPersonal);
	EXPECT_EQ(list.roles.at("a"), Role::Viewer);
	// The JSON answer keys roles by id with lower-case text and uses the camel-case isPersonal,
	// which stays a plain boolean.
	json answer = workspaceListJson(list);
	EXPECT_EQ(answer["roles"]["a"], "viewer");
	EXPECT_EQ(answer["workspaces"][2]["isPersonal"], false);
}

// The cases trace the order chooseWorkspace tries: the preferred id if listed, then the stored id
// if listed, then the only shared workspace when there is exactly one beside a personal one, then
// the personal one, then the first in the list.
TEST(WorkspaceList, ChoosingAWorkspace) {
	std::vector<Workspace> personal_and_one {W("p", true), W("s1", false)};
	std::vector<Workspace> personal_and_two {W("p", true), W("s1", false), W("s2", false)};
	std::vector<Workspace> shared_only {W("s1", false), W("s2", false)};
	// expected is nullopt where no workspace should be chosen.
	struct Case {
		const char *name;
		std::vector<Workspace> list;
		std::optional<std::string> preferred, stored;
		std::optional<std::string> expected;
	};
	// In "the stored personal one over the only shared one", a stored choice outranks the
	// exactly-one-shared rule. In the last case, an empty list chooses nothing even though both
	// ids are set.
	std::vector<Case> cases {
	    {"the preferred one when listed", personal_and_two, "s2", "s1", "s2"},
	    {"a preferred one not listed falls to the stored one", personal_and_two, "gone", "s1", "s1"},
	    {"a stored one not listed falls through", personal_and_two, std::nullopt, "gone", "p"},
	    {"exactly one shared workspace wins over personal", personal_and_one, std::nullopt, std::nullopt, "s1"},
	    {"with two shared ones, personal", personal_and_two, std::nullopt, std::nullopt, "p"},
	    {"no personal one: the first", shared_only, std::nullopt, std::nullopt, "s1"},
	    {"the stored personal one over the only shared one", personal_and_one, std::nullopt, "p", "p"},
	    {"an empty list chooses nothing", {}, "p", "p", std::nullopt},
	};
	// Each result is mapped to its id, or to nullopt when nothing was chosen, so one comparison
	// covers every case; the case name labels any failure.
	for (const auto &c : cases) {
		auto chosen = chooseWorkspace(c.list, c.preferred, c.stored);
		EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.expected) << c.name;
	}
}

// ---- loading workspaces: the local side ----------------------------------------------------

namespace {

// A device with a real SQLite file in a temporary directory and an in-memory secret store. Its
// hooks report user u1 as signed in, so every save also queues an upload.
struct LocalDevice {
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	// Members are built in declaration order, so dir and secrets must stay declared above local,
	// which uses both.
	data::LocalData local {dir / "orvane.db", secrets};
	LocalDevice() {
		EXPECT_EQ(local.open(), "");
		// Push must be on for the queue checks to see moved rows. The user id u1 matches the one
		// every settleWorkspaces call below passes.
		local.hooks().setSyncPushEnabled([] { return true; });
		local.hooks().setUserSyncUserId([] { return data::OptString("u1"); });
	}
	template <typename F>
	auto data(F job) {
		return local.run(std::move(job)).get();
	}
	data::Collection collection(const data::OptString &workspace, const std::string &name) {
		data::Collection c;
		// Each call gets a fresh id, so repeated calls never overwrite one another. A nullopt
		// workspace makes a collection that belongs to no workspace.
		c.id = data::newUuid();
		c.workspaceId = workspace;
		c.name = name;
		c.createdAt = c.updatedAt = data::nowIso();
		// The job's 0 is discarded; only the save matters.
		data([&](data::Repository &repo) {
			data::upsertCollection(repo, c);
			return 0;
		});
		return c;
	}
	data::OptString workspaceOf(const std::string &collection_id) {
		// The looked-up record is dereferenced directly, so the collection must exist.
		return data([&](data::Repository &repo) { return data::getCollectionById(repo, collection_id)->workspaceId; });
	}
	std::vector<Workspace> stored() {
		return data([](data::Repository &repo) { return data::loadSnapshot(repo, false).workspaces; });
	}
};

// Builds a successful load result: owner of personal workspaces, member of the rest. The roles are
// filled in before the vector is moved, because the loop reads that vector.
WorkspaceListResult listed(std::vector<Workspace> workspaces) {
	WorkspaceListResult r;
	for (const auto &w : workspaces) r.list.roles[w.id] = w.isPersonal ? Role::Owner : Role::Member;
	r.list.workspaces = std::move(workspaces);
	return r;
}

} // namespace

TEST(WorkspaceLoad, NothingListedGivesAStandInThatTheNextLoadHandsOver) {
	LocalDevice device;
	// A collection with no workspace, like one made while signed out.
	data::Collection guest = device.collection(std::nullopt, "Made while signed out");

	struct Case {
		const char *name;
		WorkspaceListResult loaded;
		WorkspaceNotice notice;
	};
	// A failed load carries only its error text and an empty list.
	WorkspaceListResult failed;
	failed.error = "HTTP 500";
	// Both cases run on one device. The first places the guest collection, so the second starts
	// with it already placed.
	for (const auto &c : std::vector<Case> {
	         {"an empty list", listed({}), {"danger", "", NO_WORKSPACE_TEXT, 12000}},
	         {"a failed load", failed, {"danger", "", "Could not load workspaces: HTTP 500", 8000}},
	     }) {
		// The four fields are the user id, a preferred id, a stored id and the current workspace.
		// Here all but the user are absent, so nothing listed can be chosen and settleWorkspaces
		// makes a workspace itself.
		LoadWorkspacesOutcome out = settleWorkspaces(device.local, {"u1", std::nullopt, std::nullopt, std::nullopt}, c.loaded);
		ASSERT_EQ(out.notices.size(), 1u) << c.name;
		EXPECT_EQ(out.notices[0], c.notice) << c.name;
		// In both cases the result is a personal workspace named "Personal", created by u1, owned
		// by u1, and the only entry in the returned list.
		ASSERT_TRUE(out.chosen) << c.name;
		EXPECT_EQ(out.chosen->name, "Personal");
		EXPECT_TRUE(out.chosen->isPersonal);
		EXPECT_EQ(out.chosen->createdBy, data::OptString("u1"));
		EXPECT_EQ(ids(out.list.workspaces), std::vector<std::string> {out.chosen->id});
		EXPECT_EQ(out.list.roles.at(out.chosen->id), Role::Owner);
	}
	// The first stand-in took the guest collection; it is stored locally like a listed one.
	data::OptString stand_in = device.workspaceOf(guest.id);
	ASSERT_TRUE(stand_in);
	// Local storage must hold the made workspace, so that after a restart its id can come back as
	// the stored one.
	auto stored = device.stored();
	ASSERT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const Workspace &w) { return w.id == *stand_in; }));

	// After a restart (no current workspace, the stand-in stored as the last one opened) the
	// backend lists the real personal workspace: the stand-in's rows move there, shared rows stay.
	Workspace real = W("real-personal", true, "Personal");
	Workspace team = W("team", false, "Team");
	// A collection already in a shared workspace, and a second workspaceless one made after the
	// first load, test which rows the hand-over moves.
	data::Collection shared = device.collection(team.id, "Team API");
	data::Collection later_guest = device.collection(std::nullopt, "Also made while signed out");
	// The stored id names the locally made workspace, which the backend does not list.
	LoadWorkspacesOutcome out =
	    settleWorkspaces(device.local, {"u1", std::nullopt, *stand_in, std::nullopt}, listed({real, team}));
	EXPECT_TRUE(out.notices.empty());
	ASSERT_TRUE(out.chosen);
	EXPECT_EQ(out.chosen->id, team.id); // the stored stand-in is not listed; exactly one shared workspace
	// The rows the made workspace took, and the later workspaceless one, all end up in the listed
	// personal workspace. The shared row keeps its workspace.
	EXPECT_EQ(device.workspaceOf(guest.id), data::OptString(real.id));
	EXPECT_EQ(device.workspaceOf(later_guest.id), data::OptString(real.id));
	EXPECT_EQ(device.workspaceOf(shared.id), data::OptString(team.id));
	// Moved rows are queued for upload.
	auto queue = device.data([](data::Repository &repo) { return data::listSyncQueue(repo); });
	// The device's hooks have push on, so the moved guest collection appears in the sync queue.
	EXPECT_TRUE(std::any_of(queue.begin(), queue.end(), [&](const data::SyncQueueRow &q) { return q.rowId == guest.id; }));
}

TEST(WorkspaceLoad, AListedPersonalWorkspaceIsNeverMovedNorAreSharedOnes) {
	LocalDevice device;
	// Rows are placed in a listed personal workspace and in a shared one before settling, to check
	// that neither moves.
	Workspace personal = W("p", true, "Personal");
	Workspace team = W("t", false, "Team");
	data::Collection in_team = device.collection(team.id, "Team API");
	data::Collection in_personal = device.collection(personal.id, "Mine");
	// The open workspace is the shared one: switching lists never move its rows.
	LoadWorkspacesOutcome out = settleWorkspaces(device.local, {"u1", std::nullopt, std::nullopt, team}, listed({personal, team}));
	EXPECT_EQ(out.chosen->id, team.id);
	EXPECT_EQ(device.workspaceOf(in_team.id), data::OptString(team.id));
	EXPECT_EQ(device.workspaceOf(in_personal.id), data::OptString(personal.id));
	// A preferred id wins.
	out = settleWorkspaces(device.local, {"u1", personal.id, team.id, team}, listed({personal, team}));
	EXPECT_EQ(out.chosen->id, personal.id);
}

// ---- against the server --------------------------------------------------------------------

namespace {

// One server for the whole test binary, shared by every test below. It is set by the global
// environment before any test runs.
cloud_test::Server *server = nullptr;
std::string server_dir;

// A gtest global environment, so the server and its database start once before the first test and
// stop after the last.
class WorkspaceServer : public ::testing::Environment {
public:
	void SetUp() override {
		server_dir = cloud_test::makeTempDir();
		server = new cloud_test::Server;
		server->data_dir = server_dir + "/data";
		// start returns error text, empty on success; a failure here aborts setup.
		ASSERT_EQ(server->start(), "");
	}
	void TearDown() override {
		delete server;
		server = nullptr;
		cloud_test::removeTree(server_dir);
	}
};
// Registers the environment during static initialisation, before the tests run; gtest takes
// ownership of the pointer. The call runs while this namespace-scope variable is initialised.
const auto *registered = ::testing::AddGlobalTestEnvironment(new WorkspaceServer);

// Valid only after the environment's SetUp, because it reads the running server's port and anon
// key.
BackendConfig config() {
	return {"http://127.0.0.1:" + std::to_string(server->port), server->anon_key};
}

// The token is copied into the lambda, so the client still works after the caller's string is
// gone.
BackendClient clientFor(const std::string &token) {
	BackendClient client;
	client.config = config();
	client.access_token = [token] { return token; };
	return client;
}

// A raw HTTP call for setup and checks done straight against the REST API. A null body sends an
// empty one. Any status of 300 or more fails the test, but the body is still returned. An empty
// reply becomes JSON null.
json rest(const std::string &method, const std::string &target, const std::string &token, const json &body = nullptr) {
	auto r = cloud_test::request(server->port, method, target, body.is_null() ? std::string() : body.dump(),
	                             cloud_test::authHeaders(*server, token, {{"content-type", "application/json"}}));
	EXPECT_LT(r.status, 300) << method << " " << target << ": " << r.body;
	return r.body.empty() ? json(nullptr) : r.parsed();
}

// Polls every 100 ms until the limit, ten seconds by default, then checks once more, so a
// condition that turns true right at the deadline still passes.
template <typename F>
bool waitFor(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
	auto until = std::chrono::steady_clock::now() + limit;
	while (std::chrono::steady_clock::now() < until) {
		if (condition()) return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	}
	return condition();
}

} // namespace

TEST(WorkspaceServerList, ANewAccountListsItsPersonalWorkspaceThenTheTeamsItJoins) {
	cloud_test::User ada = cloud_test::signUp(*server, "Ada");
	cloud_test::User bob = cloud_test::signUp(*server, "Bob");
	// A fresh account lists exactly one workspace, its personal one, with the owner role.
	WorkspaceListResult first = loadWorkspaceList(clientFor(bob.access_token), bob.id);
	ASSERT_EQ(first.error, "");
	ASSERT_EQ(first.list.workspaces.size(), 1u);
	EXPECT_TRUE(first.list.workspaces[0].isPersonal);
	EXPECT_EQ(first.list.roles.at(first.list.workspaces[0].id), Role::Owner);

	// The RPC answers with the new workspace's id as a JSON string, which converts to std::string.
	std::string team = rest("POST", "/rest/v1/rpc/create_shared_workspace", ada.access_token, {{"ws_name", "Team"}});
	// The invitation grants the viewer role, which the role checks below read back.
	json invite = rest("POST", "/rest/v1/rpc/create_workspace_invitation", ada.access_token, {{"ws_id", team}, {"member_role", "viewer"}});
	rest("POST", "/rest/v1/rpc/accept_workspace_invitation", bob.access_token, {{"invite_token", invite["invite_token"]}});

	WorkspaceListResult second = loadWorkspaceList(clientFor(bob.access_token), bob.id);
	ASSERT_EQ(second.error, "");
	ASSERT_EQ(second.list.workspaces.size(), 2u);
	EXPECT_TRUE(second.list.workspaces[0].isPersonal);
	// The personal workspace still sorts first and the joined team second.
	EXPECT_EQ(second.list.workspaces[1].id, team);
	EXPECT_EQ(second.list.roles.at(team), Role::Viewer);
	// With a personal and exactly one shared workspace and no stored choice, the shared one opens.
	EXPECT_EQ(chooseWorkspace(second.list.workspaces, std::nullopt, std::nullopt)->id, team);
	EXPECT_EQ(loadOwnRole(clientFor(bob.access_token), team, bob.id).role, Role::Viewer);
	// Asking about the second account's personal workspace with the first account's user id finds
	// no membership, so the role comes back as nullopt rather than an error.
	EXPECT_EQ(loadOwnRole(clientFor(bob.access_token), first.list.workspaces[0].id, ada.id).role, std::nullopt);

	auto count = countRemoteCollections(clientFor(ada.access_token), team);
	EXPECT_EQ(count.error, "");
	// A new shared workspace has no collections on the server.
	EXPECT_EQ(count.count, 0);

	// A token the server refuses shows up as error text in the result.
	WorkspaceListResult refused = loadWorkspaceList(clientFor("not-a-token"), bob.id);
	EXPECT_NE(refused.error, "");
}

// The program's wiring: signing in turns the queue on and the engine pushes what is queued;
// signing out stops it and the queue stays off.
TEST(SyncWiring, TheEngineRunsWhileSignedInAndStopsAtSignOut) {
	cloud_test::User ada = cloud_test::signUp(*server, "Ada");
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	data::LocalData local {dir / "orvane.db", secrets};
	ASSERT_EQ(local.open(), "");
	bridge::EventBus events;
	// The account service gets the secret store and otherwise empty dependencies;
	// workspaceless_collections is set to report none.
	AccountDeps deps {secrets, nullptr, {}, {}, {}, {}};
	deps.workspaceless_collections = [] { return size_t(0); };
	AccountService account(config(), std::move(deps));
	bridge::CommandTable table {2};
	// startCloudSync connects the account service, the local data, the event bus and the command
	// table. The returned handle gives the test access to the sync engine.
	auto sync = startCloudSync(account, local, events, table);
	ASSERT_TRUE(sync);

	// Invokes a command by name, waits for it, fails the test on an error, and returns the
	// command's result.
	auto call = [&](const std::string &name, const json &args = json::object()) {
		auto out = table.invokeAndWait(name, args);
		EXPECT_TRUE(out.ok) << name << ": " << out.error;
		return out.result;
	};
	auto queued = [&] { return local.run([](data::Repository &repo) { return data::listSyncQueue(repo); }).get(); };

	// Signed out: nothing is queued and the workspace commands refuse.
	EXPECT_FALSE(local.hooks().pushEnabled());
	// Before sign-in, the hooks report push off and workspaces_load fails.
	EXPECT_FALSE(table.invokeAndWait("workspaces_load", json::object()).ok);

	// Signing in flips the same hooks the data layer reads: push turns on and the user id becomes
	// the signed-in one.
	ASSERT_TRUE(account.signIn(ada.email, "correct horse 1").outcome.ok);
	EXPECT_TRUE(local.hooks().pushEnabled());
	EXPECT_EQ(local.hooks().userId(), data::OptString(ada.id));
	EXPECT_EQ(account.currentUserId(), std::optional<std::string>(ada.id));

	// A new account has only its personal workspace, so that is the one chosen; roles are keyed by
	// workspace id.
	json loaded = call("workspaces_load");
	ASSERT_TRUE(loaded["chosenId"].is_string()) << loaded.dump();
	std::string personal = loaded["chosenId"];
	EXPECT_EQ(loaded["roles"][personal], "owner");
	EXPECT_EQ(loaded["notices"], json::array());
	// The switch pull takes the whole workspace object from the load answer, not just its id.
	json pulled = call("workspace_switch_pull", {{"workspace", loaded["workspaces"][0]}});
	EXPECT_EQ(pulled["role"], "owner");
	// Starting workspace sync raises the engine's generation counter, which is how the test sees
	// that sync started.
	auto before = sync->engine().workspaceGeneration();
	call("sync_start_workspace", {{"workspaceId", personal}, {"role", "owner"}, {"workspaceIds", {personal}}});
	EXPECT_GT(sync->engine().workspaceGeneration(), before);

	// A local edit is queued and the queue listener's push takes it to the backend.
	data::Collection c;
	c.id = data::newUuid();
	c.workspaceId = personal;
	c.name = "Wired";
	c.createdAt = c.updatedAt = data::nowIso();
	// Saved through the data runner like an edit in the app; with push on, the save queues the
	// collection.
	local.run([&](data::Repository &repo) {
		data::upsertCollection(repo, c);
		return 0;
	}).get();
	// The push runs in the background, so both checks poll: first for the row on the server, read
	// as the owner, then for the local queue to empty.
	EXPECT_TRUE(waitFor([&] { return rest("GET", "/rest/v1/collections?select=id&id=eq." + c.id, ada.access_token).size() == 1; }));
	EXPECT_TRUE(waitFor([&] { return queued().empty(); }));

	// Sign-out stops workspace sync (the generation moves on) and queues nothing afterwards.
	auto running = sync->engine().workspaceGeneration();
	// Sign-out must return a report, and the report must say the final push finished.
	auto report = account.signOut();
	ASSERT_TRUE(report);
	EXPECT_TRUE(report->final_push_finished);
	// The generation moves on again, showing that workspace sync stopped, and the hooks report
	// push off.
	EXPECT_GT(sync->engine().workspaceGeneration(), running);
	EXPECT_FALSE(local.hooks().pushEnabled());
	EXPECT_EQ(account.currentUserId(), std::nullopt);
	// An edit after sign-out is saved locally but leaves the queue empty.
	c.name = "Edited while signed out";
	local.run([&](data::Repository &repo) {
		data::upsertCollection(repo, c);
		return 0;
	}).get();
	EXPECT_TRUE(queued().empty());
}
