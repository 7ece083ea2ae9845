/*
 * Drives sendRequest end to end against a loopback server, through a real SQLite file. It checks
 * that variables resolve across collection and environment scopes and that collection bearer auth
 * is applied. It covers pre- and post-request scripts, refusals that stop a send before any
 * request, the failure codes sendFailureCode derives from error text, engine failures, and
 * cancellation. The fixture's send blocks on a promise until the callback answers. The server
 * counts each hit, and /slow is held back until release_slow is set or about 5 seconds pass.
 */
#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "http/http_engine.hpp"
#include "pipeline/send_cycle.hpp"
#include "secrets/secret_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace zephra;
using namespace zephra::data;
using namespace zephra::pipeline;

namespace {

struct SendFixture : ::testing::Test {
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	LocalData local {dir / "orvane.db", secrets};
	http::HttpEngine engine {dir / "spill"};
	// hits counts requests that reached the server; RefusalsSendNothing expects it to stay 0.
	std::atomic<int> hits {0};
	// Setting this lets /slow answer at once; otherwise it waits 500 × 10 ms.
	std::atomic<bool> release_slow {false};
	testkit::LoopbackHttpServer server {[this](httplib::Server &s) {
		s.Get("/users", [this](const httplib::Request &req, httplib::Response &res) {
			hits++;
			// The Authorization header is echoed in the body, so a test can see which auth was
			// applied.
			res.set_content(R"({"users":[1,2],"auth":")" + req.get_header_value("Authorization") + "\"}", "application/json");
		});
		s.Get("/slow", [this](const httplib::Request &, httplib::Response &res) {
			hits++;
			for (int i = 0; i < 500 && !release_slow; i++) {
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			}
			res.set_content("late", "text/plain");
		});
	}};
	std::string collection_id;
	std::string environment_id;

	void SetUp() override {
		ASSERT_EQ(local.open(), "");
		local.run([this](Repository &repo) {
			     Collection c;
			     c.id = newUuid();
			     c.name = "API";
			     c.createdAt = c.updatedAt = nowIso();
			     c.auth.type = "bearer";
			     c.auth.bearerToken = "{{token}}";
			     c.variables.push_back(VariableRow {"v1", "token", "col-token", true, false});
			     upsertCollection(repo, c);
			     collection_id = c.id;
			     Environment e;
			     e.id = newUuid();
			     e.collectionId = c.id;
			     e.name = "Local";
			     e.isActive = true;
			     e.createdAt = e.updatedAt = nowIso();
			     e.variables.push_back(VariableRow {"v2", "host", "127.0.0.1:" + std::to_string(server.port()), true, false});
			     saveEnvironment(repo, e);
			     environment_id = e.id;
		     })
		    .get();
	}

	RequestRecord draft(const std::string &url) {
		RequestRecord r = newRequest();
		r.collectionId = collection_id;
		r.url = url;
		return r;
	}

	// env is the environment id, or nullopt for none. id is the tab id that engine.cancel uses to
	// end the send.
	std::pair<std::optional<SendResult>, std::string> send(RequestRecord r, OptString env, const std::string &id = "tab:1") {
		std::promise<std::pair<std::optional<SendResult>, std::string>> answer;
		auto future = answer.get_future();
		sendRequest(local, engine, SendRequest {id, std::move(r), std::move(env), {}},
		            [&answer](std::optional<SendResult> result, std::string error) { answer.set_value({std::move(result), std::move(error)}); });
		return future.get();
	}

	Environment storedEnvironment() {
		// The environment made in SetUp must still exist, because the result is dereferenced.
		return local.run([this](Repository &repo) { return *getEnvironment(repo, environment_id); }).get();
	}
};

} // namespace

TEST_F(SendFixture, ResolvesScopesSendsAndRunsTheTests) {
	// {{host}} comes from the environment and {{token}} from the collection, giving "Bearer
	// col-token".
	auto r = draft("http://{{host}}/users");
	r.scripts.postResponse = R"(
		pm.test("status is 200", () => { if (pm.response.code !== 200) throw new Error("got " + pm.response.code); });
		pm.test("fails", () => { throw new Error("nope"); });
		pm.environment.set("count", String(pm.response.json().users.length));
	)";
	auto [result, error] = send(r, environment_id);
	ASSERT_TRUE(result) << error;
	EXPECT_EQ(result->response.status, 200);
	EXPECT_NE(result->response.body.find("\"auth\":\"Bearer col-token\""), std::string::npos) << result->response.body;
	EXPECT_EQ(result->url, "http://127.0.0.1:" + std::to_string(server.port()) + "/users");
	ASSERT_EQ(result->tests.size(), 2u);
	EXPECT_TRUE(result->tests[0].passed);
	EXPECT_FALSE(result->tests[1].passed);
	// The post-response script's environment changes are returned as post_variables: count is "2"
	// because the body lists two users.
	ASSERT_TRUE(result->post_variables);
	bool counted = false;
	for (const auto &v : *result->post_variables) {
		counted |= v.key == "count" && v.value == "2";
	}
	EXPECT_TRUE(counted);
	// The send itself keeps nothing: post-response variables wait for record_send.
	for (const auto &v : storedEnvironment().variables) {
		EXPECT_NE(v.key, "count");
	}
}

TEST_F(SendFixture, RefusalsSendNothing) {
	struct Case {
		const char *name;
		std::string url;
		std::string pre;
		std::string error;
		std::string code;
	};
	// {{a}} appears twice but is reported once, in order of first appearance. A whitespace-only
	// URL is refused before the pre-request script runs, so the script's 'not run' error never
	// appears.
	const Case cases[] = {
	    {"unresolved in order, once each", "http://{{host}}/{{a}}/{{b}}?x={{a}}", "", "Unresolved variables: {{a}}, {{b}}",
	     "unresolved"},
	    {"pre-request script throws", "http://{{host}}/users", "throw new Error('boom')",
	     "Pre-request script error: ", "pre_script"},
	    {"empty URL, before any script", " \t", "throw new Error('not run')", "Enter a URL to send", "missing_url"},
	    {"URL empty", "", "", "Enter a URL to send", "missing_url"},
	};
	for (const auto &c : cases) {
		auto r = draft(c.url);
		r.scripts.preRequest = c.pre;
		auto [result, error] = send(r, environment_id);
		EXPECT_FALSE(result) << c.name;
		// A prefix match at position 0 means the error starts with the expected text.
		EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.name << ": " << error;
		EXPECT_EQ(sendFailureCode(error), c.code) << c.name << ": " << error;
	}
	// A message built by deniedMessage maps to the secret_denied code.
	EXPECT_EQ(sendFailureCode(deniedMessage({"a"})), "secret_denied");
	// A message that only mentions the engine's words is no engine failure.
	EXPECT_EQ(sendFailureCode("the body says: could not resolve host"), "failed");
	// None of the refused cases reached the server.
	EXPECT_EQ(hits, 0);
	EXPECT_EQ(deniedMessage({"a", "b"}), "No access to shared secret \u201ca\u201d, \u201cb\u201d. Ask a workspace admin.");
}

// A failed exchange keeps the engine's own text first, then says why in plain words.
TEST_F(SendFixture, EngineFailuresCarryTheirCause) {
	// The server is made and destroyed inside the block, so nothing listens on its port when the
	// send goes out.
	int closed_port = 0;
	{
		testkit::LoopbackHttpServer gone {[](httplib::Server &) {}};
		closed_port = gone.port();
	}
	std::string refused = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
	auto [none, error] = send(draft(refused), environment_id);
	EXPECT_FALSE(none);
	// The engine's own text comes first, followed by an em dash and the plain cause.
	EXPECT_EQ(error.rfind("error sending request for url (" + refused + ") \u2014 connection refused", 0), 0u) << error;
	EXPECT_EQ(sendFailureCode(error), "connection_refused");

	auto slow = draft("http://{{host}}/slow");
	// A 200 ms limit against /slow, which holds its answer for up to 5 s.
	slow.settings.timeoutMs = 200;
	auto [late, timeout_error] = send(slow, environment_id);
	// Releasing /slow lets the server's handler return without waiting out its loop.
	release_slow = true;
	EXPECT_FALSE(late);
	EXPECT_NE(timeout_error.find(" \u2014 timed out"), std::string::npos) << timeout_error;
	EXPECT_EQ(sendFailureCode(timeout_error), "timed_out");
}

TEST_F(SendFixture, PreRequestVariablesAreSavedBeforeAssembly) {
	auto r = draft("http://{{host}}/users?page={{page}}");
	// Both the query row and the URL carry {{page}}.
	r.queryParams = {KeyValueRow {"q1", "page", "{{page}}", true}}; // the editor keeps rows and URL in step
	r.scripts.preRequest = "pm.environment.set('page', '7');";
	auto [result, error] = send(r, environment_id);
	ASSERT_TRUE(result) << error;
	// The script's page=7 was written to the environment before the URL was assembled, so the URL
	// carries page=7.
	EXPECT_NE(result->url.find("page=7"), std::string::npos);
	ASSERT_TRUE(result->environment);
	bool saved = false;
	for (const auto &v : storedEnvironment().variables) {
		saved |= v.key == "page" && v.value == "7";
	}
	EXPECT_TRUE(saved);

	// Without an environment the script still runs, and the user is told where values went.
	auto plain = draft("http://127.0.0.1:" + std::to_string(server.port()) + "/users");
	plain.scripts.preRequest = "pm.environment.set('x', '1');";
	auto [alone, alone_error] = send(plain, std::nullopt);
	ASSERT_TRUE(alone) << alone_error;
	// With no environment, the script still runs and the result carries this notice.
	EXPECT_EQ(alone->notices, (std::vector<std::string> {"Select an environment so scripts can save variables"}));
}

TEST_F(SendFixture, CancellingEndsTheSendWithoutItsPostScript) {
	auto r = draft("http://{{host}}/slow");
	r.scripts.postResponse = "pm.test('never', () => {});";
	std::promise<std::pair<std::optional<SendResult>, std::string>> answer;
	auto future = answer.get_future();
	// The tab id "tab:9" is what engine.cancel names below.
	sendRequest(local, engine, SendRequest {"tab:9", r, environment_id, {}},
	            [&answer](std::optional<SendResult> result, std::string error) { answer.set_value({std::move(result), std::move(error)}); });
	// Waits up to about 2 s for /slow to be hit, so the cancel ends an exchange that is already in
	// flight.
	for (int i = 0; i < 200 && hits == 0; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	engine.cancel("tab:9");
	auto [result, error] = future.get();
	// Lets the held handler finish after the cancel.
	release_slow = true;
	EXPECT_FALSE(result);
	// No result comes back, so the post-response test never runs.
	EXPECT_EQ(error, "REQUEST_CANCELLED");
	EXPECT_EQ(sendFailureCode(error), "cancelled");
}
