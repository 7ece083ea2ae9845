/*
 * Checks that scripts run in a separate helper process give the same results as scripts run
 * in-process, and that the helper is reused and recovers from failures. The fixture points the
 * helper executable at the test host before each test and clears it afterwards. startAsync turns
 * the callback-based startScript into a future, so a test can act while a run is still going.
 * waitForBusyWorker polls busyScriptWorkers to find the pid of that run's helper. The tests kill,
 * abort, stop or time out that helper, or name a missing executable. Each time, the run must end
 * with an error while keeping the variables it was given, and the next run must still succeed.
 */
#include "pipeline/script_worker.hpp"

#include "pipeline_fixtures.hpp"
#include "support/loopback_http_server.hpp"
#include "support/tunnel_proxy.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace zephra::pipeline {
namespace {

using testing::var;
using nlohmann::json;

// Runs long enough for a test to act on the helper while it is busy.
constexpr const char *BUSY_SCRIPT = "pm.environment.set('changed', '1'); const t = Date.now(); while (Date.now() - t < 1500) {}";

// Each test starts with the helper enabled and ends with the setting cleared, so the next test
// does not inherit a helper path.
class ScriptWorkerTest : public ::testing::Test {
protected:
	void SetUp() override {
		setScriptWorkerExecutable(SCRIPT_WORKER_HOST);
	}
	void TearDown() override {
		setScriptWorkerExecutable("");
	}
};

// The helper that picks up the run just started; -1 when none shows up.
pid_t waitForBusyWorker() {
	// 500 polls 10 ms apart allow about 5 seconds for a helper to pick up the run; BUSY_SCRIPT
	// spins for 1.5 s, so it stays busy long enough to be seen.
	for (int i = 0; i < 500; ++i) {
		if (auto busy = busyScriptWorkers(); !busy.empty()) {
			// Only one run is in flight at a time in these tests, so the first busy helper is the
			// one for that run.
			return busy.front();
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return -1;
}

// The promise lives in a shared_ptr because the callback may run after this function returns; a
// reference to a local promise would dangle by then.
std::future<ScriptResult> startAsync(std::string code, ScriptContext context, ScriptLimits limits = {}) {
	auto promise = std::make_shared<std::promise<ScriptResult>>();
	auto future = promise->get_future();
	startScript(std::move(code), std::move(context), [promise](ScriptResult r) { promise->set_value(std::move(r)); },
	            limits);
	return future;
}

TEST_F(ScriptWorkerTest, SameResultAsInProcess) {
	data::ResponseRecord response;
	response.status = 201;
	response.statusText = "Created";
	response.headers = {{"content-type", "application/json"}};
	response.body = R"({"token":"abc"})";
	struct Case {
		const char *label;
		const char *code;
		ScriptContext context;
	};
	const Case cases[] = {
	    {"variables change, ids and secrets kept",
	     "pm.environment.set('a', 'new'); pm.environment.set('added', 7); pm.environment.unset('gone')",
	     ScriptContext {{var("a", "old", true, true), var("gone", "x"), var("off", "v", false)}, std::nullopt}},
	    {"tests pass and fail, then an uncaught throw",
	     "pm.test('ok', () => {}); pm.test('bad', () => { throw new Error('no'); }); throw new Error('end')",
	     ScriptContext {{var("k", "v")}, std::nullopt}},
	    {"response reaches the script",
	     "pm.test('code', () => { if (pm.response.code !== 201) throw new Error('code'); });"
	     "pm.environment.set('token', pm.response.json().token)",
	     ScriptContext {{}, response}},
	    {"compile error", "this is not javascript", ScriptContext {{var("k", "v")}, std::nullopt}},
	};
	// New rows get fresh random ids on every run: compare those as "present" only.
	auto comparable = [](const ScriptContext &given, const ScriptResult &result) {
		// Converts the whole result to JSON so that tests, error and variables are compared in one
		// equality check.
		json j = result;
		// A row whose id matches none of the given rows was made by the script, as 'added' is in
		// the first case; its id must be non-empty and is then set to "new", so two runs compare
		// equal.
		for (auto &row : j["variables"]) {
			bool known = std::any_of(given.variables.begin(), given.variables.end(),
			                         [&](const data::VariableRow &v) { return v.id == row["id"]; });
			if (!known) {
				EXPECT_FALSE(row["id"].get<std::string>().empty());
				row["id"] = "new";
			}
		}
		return j;
	};
	std::vector<json> through_worker;
	for (const auto &c : cases) {
		// This first pass goes through the helper that SetUp enabled.
		through_worker.push_back(comparable(c.context, runScript(c.code, c.context)));
	}
	// With the executable cleared, the same cases run without the helper, and each result must
	// match the helper's result for the same case.
	setScriptWorkerExecutable("");
	for (size_t i = 0; i < std::size(cases); ++i) {
		SCOPED_TRACE(cases[i].label);
		EXPECT_EQ(through_worker[i], comparable(cases[i].context, runScript(cases[i].code, cases[i].context)));
	}
}

TEST_F(ScriptWorkerTest, SendRequestInTheHelperGoesThroughTheProxyWithItsPassword) {
	// The helper sends the script's requests itself: the settings, password included, must
	// reach it. The host is one only the proxy can resolve.
	testkit::LoopbackHttpServer api {[](httplib::Server &s) {
		s.Get("/lookup", [](const httplib::Request &, httplib::Response &res) { res.set_content("via proxy", "text/plain"); });
	}};
	// The proxy accepts only the user "worker" with this password.
	testkit::TunnelProxy proxy(testkit::TunnelProxy::Kind::Http, "worker", "worker-proxy-pw");
	// Only the proxy maps this .invalid name to loopback, so the request can succeed only if it
	// goes through the proxy.
	proxy.knowHost("api.private.invalid", "127.0.0.1");
	ScriptContext context;
	http::NetworkSettings network;
	// A manual HTTP proxy on loopback, carrying the same credentials the proxy demands.
	network.proxy = http::ProxySettings {"manual", "http", "127.0.0.1", proxy.port(), "worker", "worker-proxy-pw", true, ""};
	context.network = network;
	std::string url = "http://api.private.invalid:" + std::to_string(api.port()) + "/lookup";
	std::string code =
	    "pm.sendRequest('" + url + "', (err, res) => pm.environment.set('got', err ? 'error: ' + err : res.text()));";
	ScriptResult result = runScript(code, context);
	ASSERT_FALSE(result.error) << *result.error;
	// The context starts with no variables, so 'got' is the only row.
	ASSERT_EQ(result.variables.size(), 1u);
	EXPECT_EQ(result.variables[0].value, "via proxy");
	auto passages = proxy.passages();
	ASSERT_EQ(passages.size(), 1u);
	// The proxy records credentials as user:password, which shows the password reached the helper.
	EXPECT_EQ(passages[0].credentials, "worker:worker-proxy-pw");

	// The request's own "No proxy" is honoured too: the name does not resolve directly.
	context.noProxy = true;
	ScriptResult direct = runScript(code, context);
	ASSERT_EQ(direct.variables.size(), 1u);
	// A prefix match at position 0 means the value starts with "error: ": the direct lookup of the
	// name failed.
	EXPECT_EQ(direct.variables[0].value.rfind("error: ", 0), 0u) << direct.variables[0].value;
	// The passage count is still 1, so the run with noProxy set bypassed the proxy.
	EXPECT_EQ(proxy.passages().size(), 1u);
}

TEST_F(ScriptWorkerTest, HelperIsReusedBetweenRuns) {
	auto first = startAsync(BUSY_SCRIPT, {});
	pid_t first_pid = waitForBusyWorker();
	ASSERT_GT(first_pid, 0);
	// Waiting here lets the first run finish, so its helper is idle before the second run starts.
	EXPECT_FALSE(first.get().error);
	auto second = startAsync(BUSY_SCRIPT, {});
	// The second run is taken by the same pid rather than by a newly started helper.
	EXPECT_EQ(waitForBusyWorker(), first_pid);
	EXPECT_FALSE(second.get().error);
}

TEST_F(ScriptWorkerTest, HelperDeathEndsOnlyThatRun) {
	// An abort is what an engine assertion looks like from here. (A SIGSEGV sent with kill() is
	// not used: the engine's own fault handler takes it and carries on, unlike a real fault.)
	for (int signal : {SIGKILL, SIGABRT}) {
		SCOPED_TRACE(signal);
		auto run = startAsync(BUSY_SCRIPT, ScriptContext {{var("kept", "1")}, std::nullopt});
		pid_t pid = waitForBusyWorker();
		ASSERT_GT(pid, 0);
		// The signal arrives while the helper is inside the busy loop.
		ASSERT_EQ(::kill(pid, signal), 0);
		auto result = run.get();
		// The run fails with SCRIPT_WORKER_FAILED. Its test results are empty, and its variables
		// are the ones given: 'kept' remains and the script's 'changed' is dropped.
		EXPECT_EQ(result.error, std::string(SCRIPT_WORKER_FAILED));
		EXPECT_TRUE(result.tests.empty());
		ASSERT_EQ(result.variables.size(), 1u);
		EXPECT_EQ(result.variables[0].key, "kept");
		// A new helper takes the next run.
		auto next = runScript("pm.environment.set('ok', 'yes')", {});
		EXPECT_FALSE(next.error);
		ASSERT_EQ(next.variables.size(), 1u);
		EXPECT_EQ(next.variables[0].value, "yes");
	}
}

TEST_F(ScriptWorkerTest, EndlessLoopTimesOutAndTheHelperCarriesOn) {
	ScriptLimits limits;
	limits.time_limit_ms = 1000;
	// The test registered before the endless loop must not survive the time-out.
	auto result = runScript("pm.test('before', () => {}); for (;;) {}", ScriptContext {{var("kept", "1")}, std::nullopt},
	                        limits);
	// The message carries the limit in milliseconds, here 1000.
	EXPECT_EQ(result.error, "Script timed out after 1000ms");
	EXPECT_TRUE(result.tests.empty());
	ASSERT_EQ(result.variables.size(), 1u);
	EXPECT_EQ(result.variables[0].key, "kept");
	// A time-out must leave the helper able to take the next run.
	EXPECT_FALSE(runScript("pm.environment.set('ok', 'yes')", {}).error);
}

TEST_F(ScriptWorkerTest, StuckHelperIsKilledAtTheDeadline) {
	ScriptLimits limits;
	limits.time_limit_ms = 500;
	// A 500 ms limit on a script that spins for 1.5 s.
	auto run = startAsync(BUSY_SCRIPT, ScriptContext {{var("kept", "1")}, std::nullopt}, limits);
	pid_t pid = waitForBusyWorker();
	ASSERT_GT(pid, 0);
	// A stopped helper cannot answer even its own time-out: only the parent's deadline ends it.
	ASSERT_EQ(::kill(pid, SIGSTOP), 0);
	auto result = run.get();
	EXPECT_EQ(result.error, "Script timed out after 500ms");
	ASSERT_EQ(result.variables.size(), 1u);
	EXPECT_EQ(result.variables[0].key, "kept");
	// kill with signal 0 sends nothing and only checks that the pid can be signalled; a failure
	// means the stopped helper was ended.
	EXPECT_NE(::kill(pid, 0), 0) << "the stuck helper is gone";
	EXPECT_FALSE(runScript("pm.environment.set('ok', 'yes')", {}).error);
}

TEST_F(ScriptWorkerTest, HelperThatCannotStartFailsTheRun) {
	// A path that cannot be executed, so no helper can start.
	setScriptWorkerExecutable("/nonexistent/zephra");
	auto result = runScript("pm.environment.set('a', 'b')", ScriptContext {{var("kept", "1")}, std::nullopt});
	EXPECT_EQ(result.error, std::string(SCRIPT_WORKER_FAILED));
	ASSERT_EQ(result.variables.size(), 1u);
	EXPECT_EQ(result.variables[0].key, "kept");
}

TEST_F(ScriptWorkerTest, BlankScriptStartsNothing) {
	bool answered = false;
	// A script that is only whitespace.
	startScript("  \n ", ScriptContext {{var("a", "1")}, std::nullopt}, [&](ScriptResult r) {
		answered = true;
		EXPECT_FALSE(r.error);
		EXPECT_EQ(r.variables.size(), 1u);
	});
	// The callback has already run when startScript returns, with no error and the given
	// variables.
	EXPECT_TRUE(answered);
	// No helper was ever made busy.
	EXPECT_TRUE(busyScriptWorkers().empty());
}

} // namespace
} // namespace zephra::pipeline
