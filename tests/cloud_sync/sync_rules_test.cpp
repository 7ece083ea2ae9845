// Rules of the sync engine that need no backend: error texts, the notice rules, the conflict
// rule when applying remote rows, user-data applying, and pushRowNow's local refusals. Every
// database case runs over a real SQLite file.
#include "cloud/sync_apply.hpp"
#include "cloud/sync_errors.hpp"
#include "cloud/sync_push.hpp"
#include "cloud/sync_report.hpp"
#include "cloud/user_data_sync.hpp"
#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::cloud;
using namespace zephra::data;
using nlohmann::json;

namespace {

const std::string MIGRATION_HINT(MISSING_COLUMNS_HINT);

// ---- error texts ---------------------------------------------------------------------------

TEST(SyncErrors, MapsBackendAndTransportTexts) {
	struct Case {
		std::string raw;
		std::string mapped;
	};
	const std::vector<Case> cases = {
	    {"TypeError: Failed to fetch", std::string(OFFLINE_TEXT)},
	    {"Load failed", std::string(OFFLINE_TEXT)},
	    {"NetworkError when attempting to fetch resource.", std::string(OFFLINE_TEXT)},
	    {"net::ERR_INTERNET_DISCONNECTED", std::string(OFFLINE_TEXT)},
	    {"The Internet connection appears to be offline.", std::string(OFFLINE_TEXT)},
	    {"new row violates row-level security policy for table \"requests\"", std::string(ACCESS_POLICY_TEXT)},
	    {"Permission denied for table folders", std::string(ACCESS_POLICY_TEXT)},
	    {"update violates policy", std::string(ACCESS_POLICY_TEXT)},
	    {"column \"favorite\" does not exist", "column \"favorite\" does not exist" + MIGRATION_HINT},
	    {"Could not find the 'scripts' column of 'requests' in the schema cache",
	     "Could not find the 'scripts' column of 'requests' in the schema cache" + MIGRATION_HINT},
	    {"Could not find the 'sort_order' column of 'folders'",
	     "Could not find the 'sort_order' column of 'folders'" + MIGRATION_HINT},
	    {"duplicate key value violates unique constraint", "duplicate key value violates unique constraint"},
	    {"", ""},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(mapSyncError(c.raw), c.mapped) << c.raw;
	}
	// Mapping a mapped text again changes nothing (texts are mapped before storing and showing).
	EXPECT_EQ(mapSyncError(OFFLINE_TEXT), OFFLINE_TEXT);
	EXPECT_EQ(mapSyncError(ACCESS_POLICY_TEXT), ACCESS_POLICY_TEXT);
}

TEST(SyncErrors, AccessPolicyIsRecognisedInAnyCase) {
	EXPECT_TRUE(isAccessPolicyError("NEW ROW VIOLATES ROW-LEVEL SECURITY POLICY"));
	EXPECT_TRUE(isAccessPolicyError("permission denied for schema public"));
	EXPECT_FALSE(isAccessPolicyError("insert or update on table \"requests\" violates foreign key constraint"));
	// isAccessPolicyError matches regardless of letter case and knows both the row-level-security
	// and permission-denied wordings, while a foreign-key violation is not a policy rejection.
	EXPECT_FALSE(isAccessPolicyError(ACCESS_POLICY_TEXT)); // the friendly text is not itself a rejection
}

// ---- notice rules --------------------------------------------------------------------------

SyncResult failures(int n, const std::string &message, int synced = 0, const std::string &table = "requests") {
	// Builds a result with n failures that share one table and one message; row ids run row-0,
	// row-1 and so on, so no two entries are equal.
	SyncResult r;
	r.synced = synced;
	for (int i = 0; i < n; ++i) {
		r.failed.push_back({table, "row-" + std::to_string(i), message});
	}
	return r;
}

// A result that only reports remote copies replacing pending local changes, with no failures.
SyncResult replaced(int n) {
	SyncResult r;
	r.replaced = n;
	return r;
}

// Each case uses a fresh ReportState, so no earlier notice can suppress it; the expected notices
// show the rules: one failure gives "Sync failed: message", more give "Sync failed for N changes.
// message", both danger for 8000; offline gives OFFLINE_TEXT alone as info for 6000; a failure in
// the "realtime" table gives the raw message as info for 10000.
TEST(SyncReport, ImmediateNotices) {
	struct Case {
		const char *name;
		SyncResult result;
		std::optional<SyncNotice> notice;
	};
	// A foreign-key violation text, used to show that bulk failures of this kind stay silent when
	// nothing was synced but are shown once at least one row was synced.
	const std::string fk = "insert or update on table \"requests\" violates foreign key constraint \"requests_collection_id_fkey\"";
	// Twenty-five policy failures still produce a notice while thirty produce none, whether the
	// text is already mapped or still raw; thirty failures with any other message are always
	// shown.
	const std::vector<Case> cases = {
	    {"nothing to say", SyncResult {3, {}, 0}, std::nullopt},
	    {"one failure", failures(1, "boom"), SyncNotice {"danger", "Sync failed: boom", 8000}},
	    {"two failures", failures(2, "boom"), SyncNotice {"danger", "Sync failed for 2 changes. boom", 8000}},
	    {"offline", failures(3, std::string(OFFLINE_TEXT)), SyncNotice {"info", std::string(OFFLINE_TEXT), 6000}},
	    {"thirty policy failures", failures(30, std::string(ACCESS_POLICY_TEXT)), std::nullopt},
	    {"thirty raw policy failures", failures(30, "new row violates row-level security policy"), std::nullopt},
	    {"thirty foreign-key failures", failures(30, fk), std::nullopt},
	    {"twenty-five policy failures are shown", failures(25, std::string(ACCESS_POLICY_TEXT)),
	     SyncNotice {"danger", "Sync failed for 25 changes. " + std::string(ACCESS_POLICY_TEXT), 8000}},
	    {"bulk failures with something pushed are shown", failures(30, fk, 1),
	     SyncNotice {"danger", "Sync failed for 30 changes. " + fk, 8000}},
	    {"thirty other failures are shown", failures(30, "boom"),
	     SyncNotice {"danger", "Sync failed for 30 changes. boom", 8000}},
	    {"realtime", failures(1, "channel closed", 0, "realtime"), SyncNotice {"info", "channel closed", 10000}},
	};
	for (const auto &c : cases) {
		ReportState state;
		// Times are milliseconds, as the 15 s and 60 s windows below show; the value here is any
		// instant, since the state is new.
		EXPECT_EQ(reportSync(state, c.result, 1'000'000), c.notice) << c.name;
	}
}

// The steps check the suppression windows: the same danger text is hidden for 15,000 ms and shown
// again from 15,000 on; the realtime notice uses a 60,000 ms window.
TEST(SyncReport, RepeatedNoticesAreSuppressedWithinTheirWindows) {
	struct Step {
		std::int64_t at;
		SyncResult result;
		bool shown;
	};
	struct Case {
		const char *name;
		std::vector<Step> steps;
	};
	// Worked example: "boom" at 0 is shown, at 14,999 it is hidden, and at exactly 15,000 it is
	// shown again. A different text is shown at once. A second offline notice is hidden even
	// though it counts two failures instead of one, because its text is the same.
	const std::vector<Case> cases = {
	    {"same danger text within 15 s", {{0, failures(1, "boom"), true}, {14'999, failures(1, "boom"), false}}},
	    {"same danger text after 15 s", {{0, failures(1, "boom"), true}, {15'000, failures(1, "boom"), true}}},
	    {"a different text is shown", {{0, failures(1, "boom"), true}, {1'000, failures(1, "bang"), true}}},
	    {"offline repeats are suppressed",
	     {{0, failures(1, std::string(OFFLINE_TEXT)), true}, {5'000, failures(2, std::string(OFFLINE_TEXT)), false}}},
	    {"realtime within 60 s",
	     {{0, failures(1, "gone", 0, "realtime"), true}, {59'999, failures(1, "gone", 0, "realtime"), false}}},
	    {"realtime after 60 s",
	     {{0, failures(1, "gone", 0, "realtime"), true}, {60'000, failures(1, "gone", 0, "realtime"), true}}},
	};
	for (const auto &c : cases) {
		// One state is shared by all steps of a case, so each step sees the notices of the steps
		// before it.
		ReportState state;
		for (std::size_t i = 0; i < c.steps.size(); ++i) {
			const Step &s = c.steps[i];
			EXPECT_EQ(reportSync(state, s.result, s.at).has_value(), s.shown) << c.name << " step " << i;
		}
	}
}

// reportSync gives no notice for replacements alone and only adds them to a tally;
// flushReplacedTally shows the tally once 400 ms have passed since the last addition, then resets
// it.
TEST(SyncReport, ReplacedChangesAreTalliedIntoOneNotice) {
	// The text for a single replacement; for more, the count goes into a plural text.
	const std::string one = "A newer cloud copy replaced a pending local change.";
	ReportState state;
	EXPECT_EQ(reportSync(state, replaced(1), 0), std::nullopt);
	EXPECT_EQ(flushReplacedTally(state, 399), std::nullopt) << "not before 400 ms";
	EXPECT_EQ(flushReplacedTally(state, 400), (SyncNotice {"info", one, 8000}));
	EXPECT_EQ(flushReplacedTally(state, 800), std::nullopt) << "the tally was reset";

	// Additions within the window add up and push the notice back.
	ReportState more;
	// Worked example: 1 at 100,000 and 2 at 100,300 make a tally of 3. At 100,500 only 200 ms have
	// passed since the last addition, so nothing is shown; at 100,700 the 400 ms are up and the
	// plural notice appears.
	reportSync(more, replaced(1), 100'000);
	reportSync(more, replaced(2), 100'300);
	EXPECT_EQ(flushReplacedTally(more, 100'500), std::nullopt);
	EXPECT_EQ(flushReplacedTally(more, 100'700),
	          (SyncNotice {"info", "A newer cloud copy replaced 3 pending local changes.", 8000}));

	// The same tally text again within 15 s is not repeated.
	reportSync(more, replaced(3), 101'000);
	// Three more at 101,000 would give the same plural text that was shown at 100,700, less than
	// 15 s before, so the flush shows nothing but still clears the tally.
	EXPECT_EQ(flushReplacedTally(more, 101'400), std::nullopt);
	EXPECT_EQ(more.tally, 0);

	// A request saved less than 12 s ago: its own push replaced remote copies on purpose.
	ReportState saved;
	// Replacements within 12,000 ms of a saved request are dropped: the one at 11,999 is never
	// counted, while the one at exactly 12,000 is counted and flushed 400 ms later.
	noteRequestSaved(saved, 0);
	reportSync(saved, replaced(1), 11'999);
	EXPECT_EQ(flushReplacedTally(saved, 20'000), std::nullopt);
	reportSync(saved, replaced(1), 12'000);
	EXPECT_EQ(flushReplacedTally(saved, 12'400), (SyncNotice {"info", one, 8000}));

	// Replacements reported together with failures are shown as failures only.
	ReportState mixed;
	// A result carrying failures and two replacements gives only the failure notice, and the
	// replacements never reach the tally.
	SyncResult both = failures(1, "boom");
	both.replaced = 2;
	EXPECT_EQ(reportSync(mixed, both, 0), (SyncNotice {"danger", "Sync failed: boom", 8000}));
	EXPECT_EQ(flushReplacedTally(mixed, 1'000), std::nullopt);
}

// addFailure skips an entry equal in table, row and message to one already collected; a different
// message or table makes a new entry, and order of first arrival is kept.
TEST(SyncReport, FailuresAreCollectedOnce) {
	SyncResult r;
	addFailure(r, {"requests", "a", "boom"});
	addFailure(r, {"requests", "a", "boom"});
	addFailure(r, {"requests", "a", "other"});
	addFailure(r, {"folders", "a", "boom"});
	EXPECT_EQ(r.failed, (std::vector<SyncFailure> {{"requests", "a", "boom"}, {"requests", "a", "other"}, {"folders", "a", "boom"}}));
}

// ---- applying remote rows ------------------------------------------------------------------

Environment localEnvironment(const std::string &stamp);

// Each test gets its own temporary directory holding a SQLite file. dir, secrets and hooks are
// declared before repo because members are built in declaration order and repo is built from all
// three.
struct RepoFixture : ::testing::Test {
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	SyncHooks hooks;
	Repository repo {Database::open(dir / "orvane.db"), &secrets, &hooks};
	// The signed-in user. The hooks read it through lambdas at call time, so a test can reset it
	// to act as a guest and stop local saves from queueing.
	OptString user = std::string("user-1");

	RepoFixture() {
		// Pushing to the sync queue is enabled exactly while a user is set.
		hooks.setSyncPushEnabled([this] { return user.has_value(); });
		hooks.setUserSyncUserId([this] { return user; });
	}
	// Counts queue rows for one row id, adding each comparison result as 0 or 1.
	std::size_t queued(const std::string &row_id) {
		std::size_t n = 0;
		for (const auto &row : listSyncQueue(repo)) {
			n += row.rowId == row_id;
		}
		return n;
	}
};

// A local request with a fixed id, tree ids and owner; its name tells afterwards whether the local
// or the remote copy stayed.
RequestRecord localRequest(const std::string &stamp, OptString updated_by = std::string("user-1")) {
	RequestRecord r = newRequest();
	r.id = "req-1";
	r.workspaceId = "ws-1";
	r.collectionId = "col-1";
	r.name = "Local name";
	r.updatedAt = stamp;
	r.updatedBy = std::move(updated_by);
	r.ownerId = "owner-local";
	return r;
}

// A remote row in the backend's column names. Stamp, updater and deletion are json so a test can
// pass null, and method is lower case so the test can check it is stored upper-cased.
json remoteRequest(const json &stamp, const json &updated_by = "user-1", const json &deleted_at = nullptr) {
	return json {{"id", "req-1"},       {"workspace_id", "ws-1"},    {"collection_id", "col-1"},
	             {"name", "Remote name"}, {"method", "post"},       {"url", "https://example.test"},
	             {"updated_at", stamp},   {"updated_by", updated_by}, {"deleted_at", deleted_at}};
}

TEST_F(RepoFixture, ConflictRuleDecidesWhichCopyStays) {
	const std::string t0 = "2026-01-01T10:00:00.000Z";
	struct Case {
		const char *name;
		std::optional<std::string> local_stamp; // nullopt: no local record
		bool local_queued;
		OptString local_updated_by;
		bool local_deleted;
		json remote;
		ApplyOptions options;
		bool applied;
		bool queue_left;
	};
	// Option sets: none keeps the default rules; session names the signed-in user so the remote
	// updated_by can be compared; the others turn on guest-delete reconciling, guest-row
	// reconciling or ignoring pending queue rows.
	ApplyOptions none;
	ApplyOptions session;
	session.sessionUserId = "user-1";
	ApplyOptions guest_deletes;
	guest_deletes.reconcileGuestDeletes = true;
	ApplyOptions guest_local;
	guest_local.reconcileGuestLocal = true;
	ApplyOptions ignore_queue;
	ignore_queue.ignorePendingQueue = true;
	// The updater stamped on most local rows; the guest case passes nullopt for a row saved
	// without a user.
	const OptString me = std::string("user-1");
	// The remote copy wins only if it is strictly later as an instant: offsets are honoured, so a
	// remote stamp whose text sorts later but whose instant is earlier loses; equal instants,
	// older copies and copies without a stamp keep local; an empty local stamp loses; unparsable
	// stamps are compared as text. With session, an older edit by another user overrides a queued
	// local change; a delete by another user is refused, yet the queued local row is dropped.
	const std::vector<Case> cases = {
	    {"no local copy", std::nullopt, false, me, false, remoteRequest(t0), none, true, false},
	    {"remote newer", t0, false, me, false, remoteRequest("2026-01-01T10:00:00.001Z"), none, true, false},
	    {"remote newer in another offset", t0, false, me, false, remoteRequest("2026-01-01T11:00:00.001+01:00"), none,
	     true, false},
	    {"remote later as text but earlier in time", t0, false, me, false, remoteRequest("2026-01-01T10:30:00.000+01:00"),
	     none, false, false},
	    {"equal stamps keep local", t0, false, me, false, remoteRequest(t0), none, false, false},
	    {"equal instants in other spellings", t0, false, me, false, remoteRequest("2026-01-01T10:00:00+00:00"), none,
	     false, false},
	    {"remote older", t0, false, me, false, remoteRequest("2025-12-31T23:59:59.999Z"), none, false, false},
	    {"remote without stamp", t0, false, me, false, remoteRequest(nullptr), none, false, false},
	    {"local without stamp", "", false, me, false, remoteRequest(t0), none, true, false},
	    {"unparsable stamps compare as text (remote later)", "2026-x", false, me, false, remoteRequest("2026-y"), none,
	     true, false},
	    {"unparsable stamps compare as text (remote earlier)", "2026-y", false, me, false, remoteRequest("2026-x"),
	     none, false, false},
	    {"queued change, remote older: local stays queued", t0, true, me, false,
	     remoteRequest("2025-01-01T00:00:00.000Z"), none, false, true},
	    {"queued change, equal stamps: local stays queued", t0, true, me, false, remoteRequest(t0), none, false, true},
	    {"queued change, remote newer: remote wins", t0, true, me, false, remoteRequest("2027-01-01T00:00:00.000Z"), none,
	     true, false},
	    {"changed by someone else is forced", t0, true, me, false,
	     remoteRequest("2025-01-01T00:00:00.000Z", "user-2"), session, true, false},
	    {"my own older edit is not forced", t0, true, me, false, remoteRequest("2025-01-01T00:00:00.000Z", "user-1"),
	     session, false, true},
	    {"someone else's delete is not applied", t0, true, me, false,
	     remoteRequest("2027-01-01T00:00:00.000Z", "user-2", "2027-01-01T00:00:00.000Z"), session, false, false},
	    {"my own newer delete is applied", t0, false, me, false,
	     remoteRequest("2027-01-01T00:00:00.000Z", "user-1", "2027-01-01T00:00:00.000Z"), session, true, false},
	    {"guest delete is brought back", t0, false, me, true, remoteRequest(t0), guest_deletes, true, false},
	    {"guest local row takes the cloud copy", t0, false, std::nullopt, false,
	     remoteRequest("2020-01-01T00:00:00.000Z"), guest_local, true, false},
	    {"signed-in local row keeps itself", t0, false, me, false, remoteRequest("2020-01-01T00:00:00.000Z"),
	     guest_local, false, false},
	    {"ignoring the queue leaves it", t0, true, me, false, remoteRequest("2027-01-01T00:00:00.000Z"), ignore_queue,
	     true, true},
	};
	for (const auto &c : cases) {
		// Each case starts from empty request and queue tables so earlier cases cannot leak in.
		repo.db.exec("DELETE FROM requests");
		repo.db.exec("DELETE FROM sync_queue");
		if (c.local_stamp) {
			RequestRecord r = localRequest(*c.local_stamp, c.local_updated_by);
			if (c.local_deleted) {
				r.deletedAt = "2026-01-01T09:00:00.000Z";
			}
			// The last argument decides whether the local save also writes a queue row.
			upsertRequest(repo, r, c.local_queued);
		}
		bool applied = applyRemoteRow(repo, TreeTable::Requests, c.remote, c.options);
		EXPECT_EQ(applied, c.applied) << c.name;
		auto stored = getRequestById(repo, "req-1");
		if (c.applied) {
			ASSERT_TRUE(stored) << c.name;
			EXPECT_EQ(stored->name, "Remote name") << c.name;
			// The remote "post" is stored upper-cased.
			EXPECT_EQ(stored->method, "POST") << c.name;
			// The stored deletion follows the remote row: set only when its deleted_at is a
			// string.
			EXPECT_EQ(stored->deletedAt.has_value(), c.remote["deleted_at"].is_string()) << c.name;
			if (c.local_stamp) {
				// The remote row has no owner field, and the local owner survives the overwrite.
				EXPECT_EQ(stored->ownerId, OptString("owner-local")) << c.name << ": the owner is kept";
			}
		} else if (c.local_stamp) {
			ASSERT_TRUE(stored) << c.name;
			EXPECT_EQ(stored->name, "Local name") << c.name;
		} else {
			EXPECT_FALSE(stored) << c.name;
		}
		// queue_left means exactly one queue row for req-1 remains after applying.
		EXPECT_EQ(queued("req-1") == 1, c.queue_left) << c.name;
	}
}

// Rows are refused when the id is missing or empty, when workspace_id or collection_id is missing,
// when the workspace id is only spaces, or when the row is not an object; none of them may create
// req-9.
TEST_F(RepoFixture, RowsWithoutTheirIdsAreNotWritten) {
	const std::vector<json> rows = {
	    json {{"workspace_id", "ws-1"}, {"collection_id", "col-1"}},
	    json {{"id", ""}, {"workspace_id", "ws-1"}, {"collection_id", "col-1"}},
	    json {{"id", "req-9"}, {"collection_id", "col-1"}},
	    json {{"id", "req-9"}, {"workspace_id", "ws-1"}},
	    json {{"id", "req-9"}, {"workspace_id", "  "}, {"collection_id", "col-1"}},
	    json("not a row"),
	};
	for (const auto &row : rows) {
		EXPECT_FALSE(applyRemoteRow(repo, TreeTable::Requests, row, {})) << row.dump();
	}
	EXPECT_FALSE(getRequestById(repo, "req-9"));
}

// ---- queue helpers the engine relies on ----------------------------------------------------

TEST_F(RepoFixture, AnEditQueuedDuringAnUploadSurvivesTheUploadsCleanUp) {
	// With the default queue flag and a signed-in user, this save writes one queue row.
	upsertRequest(repo, localRequest("2026-01-01T10:00:00.000Z"));
	// The queue row as an upload would have taken it.
	SyncQueueRow uploading = listSyncQueue(repo).at(0);
	upsertRequest(repo, localRequest("2026-01-01T10:00:05.000Z")); // edited while the upload ran
	// Removes the queue row only if it still matches the snapshot; the edit changed its stamp, so
	// the row stays. Removing it with its current copy then succeeds.
	deleteSyncQueueRowIfUnchanged(repo, uploading);
	auto left = listSyncQueue(repo);
	ASSERT_EQ(left.size(), 1u);
	EXPECT_EQ(left[0].updatedAt, "2026-01-01T10:00:05.000Z");
	deleteSyncQueueRowIfUnchanged(repo, left[0]);
	EXPECT_TRUE(listSyncQueue(repo).empty());
}

// Writes that come from remote rows pass false and must leave no queue row and no globals stamp
// for the user, while the same write as a local save (true) queues exactly one row.
TEST_F(RepoFixture, WritesOfRemoteRowsQueueNothingWhileSignedIn) {
	struct Case {
		const char *name;
		std::function<void(Repository &, bool)> write;
	};
	const std::vector<Case> cases = {
	    {"globals", [](Repository &r, bool q) { saveGlobals(r, {VariableRow {"g", "k", "v", true, false}}, q); }},
	    {"environment", [](Repository &r, bool q) { saveEnvironment(r, localEnvironment("2026-01-01T00:00:00.000Z"), q); }},
	    {"environment removal", [](Repository &r, bool q) {
		     // The environment is first saved without queueing so that only the removal can add a
		     // queue row.
		     saveEnvironment(r, localEnvironment("2026-01-01T00:00:00.000Z"), false);
		     removeEnvironment(r, "env-1", q);
	     }},
	    {"history", [](Repository &r, bool q) {
		     HistoryEntry e;
		     e.id = "h-9";
		     e.createdAt = "2026-01-01T00:00:00.000Z";
		     insertHistory(r, e, q);
	     }},
	};
	for (const auto &c : cases) {
		repo.db.exec("DELETE FROM sync_queue");
		// The globals stamp is cleared as well, so the meta check starts from nothing.
		repo.db.exec("DELETE FROM meta");
		c.write(repo, false);
		EXPECT_TRUE(listSyncQueue(repo).empty()) << c.name;
		EXPECT_FALSE(getMeta(repo, globalsMetaKey("user-1"))) << c.name;
		c.write(repo, true);
		EXPECT_EQ(listSyncQueue(repo).size(), 1u) << c.name << ": a local save still queues";
	}
}

// ---- user data -----------------------------------------------------------------------------

TEST_F(RepoFixture, GlobalsFollowTheNewerStamp) {
	user.reset(); // applying never queues; the local save below should not either
	// The per-user meta key under which the stamp of the applied globals is kept.
	const std::string key = globalsMetaKey("user-1");
	struct Case {
		const char *name;
		OptString meta;
		json remote_stamp;
		bool applied;
	};
	// Remote globals are applied when no local stamp exists or the remote stamp is strictly newer;
	// equal or older stamps keep the local variables.
	const std::vector<Case> cases = {
	    {"no local stamp", std::nullopt, "2026-01-01T00:00:00.000Z", true},
	    {"remote newer", std::string("2026-01-01T00:00:00.000Z"), "2026-01-01T00:00:01.000Z", true},
	    {"equal", std::string("2026-01-01T00:00:00.000Z"), "2026-01-01T00:00:00.000Z", false},
	    {"remote older", std::string("2026-01-01T00:00:00.000Z"), "2025-01-01T00:00:00.000Z", false},
	};
	for (const auto &c : cases) {
		// Each case clears the stamp, saves a local value "local" and then sets the case's stamp,
		// if any.
		repo.db.exec("DELETE FROM meta WHERE key = ?", {key});
		saveGlobals(repo, {VariableRow {"v1", "host", "local", true, false}});
		if (c.meta) {
			setMeta(repo, key, *c.meta);
		}
		json row = {{"user_id", "user-1"},
		            {"variables", json::array({{{"id", "v1"}, {"key", "host"}, {"value", "remote"}, {"enabled", true}}})},
		            {"updated_at", c.remote_stamp}};
		EXPECT_EQ(applyUserGlobals(repo, "user-1", row), c.applied) << c.name;
		Globals globals = loadGlobals(repo);
		ASSERT_EQ(globals.size(), 1u) << c.name;
		EXPECT_EQ(globals[0].value, c.applied ? "remote" : "local") << c.name;
		if (c.applied) {
			// Applying also records the remote stamp, so an equal copy arriving later is refused.
			EXPECT_EQ(getMeta(repo, key), OptString(c.remote_stamp.get<std::string>())) << c.name;
		}
	}
	// Variables that are not a list become an empty list.
	repo.db.exec("DELETE FROM meta WHERE key = ?", {key});
	// With no stamp stored, this row is applied even though it has no user_id, and its non-list
	// variables become an empty list.
	EXPECT_TRUE(applyUserGlobals(repo, "user-1", json {{"variables", "oops"}, {"updated_at", "2030-01-01T00:00:00Z"}}));
	EXPECT_TRUE(loadGlobals(repo).empty());
	EXPECT_TRUE(listSyncQueue(repo).empty());
}

// A local environment whose created and updated stamps are the same.
Environment localEnvironment(const std::string &stamp) {
	Environment e;
	e.id = "env-1";
	e.collectionId = "col-1";
	e.name = "Local env";
	e.createdAt = e.updatedAt = stamp;
	return e;
}

TEST_F(RepoFixture, EnvironmentsApplyByTheirRules) {
	const std::string t0 = "2026-01-01T10:00:00.000Z";
	struct Case {
		const char *name;
		bool local;
		bool queued_delete;
		json remote;
		bool present_after;
		std::string name_after;
	};
	// The remote environment belongs to another user and collection, and its created_at is older
	// than the local stamps.
	auto remote = [](json stamp, json deleted = nullptr) {
		return json {{"id", "env-1"},         {"user_id", "user-2"}, {"collection_id", "col-2"},
		             {"name", "Remote env"},   {"variables", json::array()}, {"is_active", true},
		             {"created_at", "2025-01-01T00:00:00.000Z"}, {"updated_at", stamp}, {"deleted_at", deleted}};
	};
	// Newer remote copies replace local ones; equal or older copies are ignored; without
	// updated_at, the older created_at is compared and loses; a remote deletion removes the local
	// copy even when the local one is newer; a delete still waiting in the queue keeps a newer
	// remote copy from coming back.
	const std::vector<Case> cases = {
	    {"new remote environment", false, false, remote(t0), true, "Remote env"},
	    {"remote newer", true, false, remote("2026-01-01T10:00:01.000Z"), true, "Remote env"},
	    {"equal stamps keep local", true, false, remote(t0), true, "Local env"},
	    {"older remote ignored", true, false, remote("2025-06-01T00:00:00.000Z"), true, "Local env"},
	    {"no updated_at: created_at decides", true, false, remote(nullptr), true, "Local env"},
	    {"remote deletion wins even when local is newer", true, false,
	     remote("2020-01-01T00:00:00.000Z", "2020-01-01T00:00:00.000Z"), false, ""},
	    {"deleted here while offline does not come back", false, true, remote("2030-01-01T00:00:00.000Z"), false, ""},
	};
	for (const auto &c : cases) {
		repo.db.exec("DELETE FROM environments");
		repo.db.exec("DELETE FROM sync_queue");
		if (c.local || c.queued_delete) {
			saveEnvironment(repo, localEnvironment(t0), false);
		}
		if (c.queued_delete) {
			// The default queue flag queues the delete, as a signed-in removal would.
			removeEnvironment(repo, "env-1"); // queues the delete while signed in
			ASSERT_EQ(queued("env-1"), 1u);
		}
		// Only the stored result is checked here, not the return value.
		applyUserEnvironment(repo, c.remote);
		auto stored = getEnvironment(repo, "env-1");
		EXPECT_EQ(stored.has_value(), c.present_after) << c.name;
		if (stored && c.present_after) {
			EXPECT_EQ(stored->name, c.name_after) << c.name;
			if (c.name_after == "Remote env") {
				// An applied copy takes the remote user_id as its cloud owner and the remote
				// collection.
				EXPECT_EQ(stored->cloudUserId, OptString("user-2")) << c.name << ": the owner is kept";
				EXPECT_EQ(stored->collectionId, "col-2") << c.name;
			}
		}
	}
}

TEST_F(RepoFixture, HistoryIsNeverOverwrittenByAnEqualCopy) {
	HistoryEntry entry;
	entry.id = "h-1";
	entry.method = "GET";
	entry.url = "https://local.test";
	entry.request = newRequest();
	entry.response = emptyResponse();
	entry.response.status = 200;
	entry.createdAt = "2026-01-01T10:00:00.000Z";
	insertHistory(repo, entry, false);

	json same = {{"id", "h-1"}, {"method", "post"}, {"url", "https://remote.test"}, {"created_at", entry.createdAt}};
	// A remote entry with the same created_at is refused, so the local url stays.
	EXPECT_FALSE(applyUserHistory(repo, same));
	EXPECT_EQ(getHistoryEntry(repo, "h-1")->url, "https://local.test");

	json newer = {{"id", "h-1"}, {"method", "post"}, {"url", "https://remote.test"}, {"created_at", "2026-01-01T10:00:01.000Z"},
	              {"request_json", "not an object"}};
	// A later created_at replaces the entry and upper-cases its method; this row carries no
	// response object, and the stored status stays 200.
	EXPECT_TRUE(applyUserHistory(repo, newer));
	auto stored = getHistoryEntry(repo, "h-1");
	EXPECT_EQ(stored->url, "https://remote.test");
	EXPECT_EQ(stored->method, "POST");
	EXPECT_EQ(stored->response.status, 200) << "a response that is not an object keeps the local one";

	json fresh = {{"id", "h-2"}, {"method", "GET"}, {"url", "https://x.test"}, {"created_at", "2026-01-02T00:00:00.000Z"}};
	EXPECT_TRUE(applyUserHistory(repo, fresh));
	// A new entry without a response gets an empty one, status 0.
	EXPECT_EQ(getHistoryEntry(repo, "h-2")->response.status, 0) << "a missing response is an empty one";
	EXPECT_TRUE(listSyncQueue(repo).empty()) << "applied rows are never queued back";
}

// ---- pushing one row: refusals that need no network ----------------------------------------

TEST(SyncPushRowNow, RefusesOfflineAndRowsOutsideTheCloud) {
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	// LocalData wraps the database file; open returns an empty text on success.
	LocalData local {dir / "orvane.db", secrets};
	ASSERT_EQ(local.open(), "");
	// The write runs inside LocalData's run, and get() waits for it to finish before the test goes
	// on.
	local.run([](Repository &repo) {
		RequestRecord r = newRequest();
		r.id = "local-only";
		r.collectionId = "col-x";
		// The request sits in a collection outside any cloud workspace and is saved without
		// queueing.
		upsertRequest(repo, r, false);
	}).get();

	SyncContext ctx;
	ctx.local = &local;
	// Any attempt to send a request throws and fails the test, so every case below must be refused
	// before the network is used.
	ctx.call = [](const RestRequest &) -> RestReply { throw std::runtime_error("no request may be sent"); };
	struct Case {
		const char *table;
		const char *id;
		bool online;
		std::string error;
	};
	// Offline is checked first and wins even for a row that would be refused anyway; once online,
	// a request outside a cloud workspace and unknown folder or collection ids are refused with a
	// text naming their kind.
	const std::vector<Case> cases = {
	    {"requests", "local-only", false, std::string(OFFLINE_TEXT)},
	    {"requests", "local-only", true, "This request is not in a cloud workspace and cannot sync."},
	    {"folders", "missing", true, "This folder is not in a cloud workspace and cannot sync."},
	    {"collections", "missing", true, "This collection is not in a cloud workspace and cannot sync."},
	};
	for (const auto &c : cases) {
		bool online = c.online;
		// The flag is captured by value, so each case gets its own answer.
		ctx.online = [online] { return online; };
		EXPECT_EQ(pushRowNow(ctx, c.table, c.id), OptText(c.error)) << c.table << " " << c.id;
	}
}

} // namespace
