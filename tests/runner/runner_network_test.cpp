// A run from the database's records uses what the window's send uses: the OAuth 2.0 token
// (fetched once by the client-credentials grant, cached in the keychain, sent on every later
// step) and this machine's network settings (a client certificate a mutual-TLS server on
// 127.0.0.1 demands, and the CA that signed that server), for the token and scripts'
// requests as well.
#include "http/http_engine.hpp"
#include "oauth/oauth2_session.hpp"
#include "runner/run_executor.hpp"
#include "secrets/secret_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/tunnel_proxy.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace zephra::runner {
namespace {

// Both runs share one engine and one secret store. The first run does three iterations with the
// machine's network settings. The second run uses default run settings and has those settings
// removed.
TEST(RunnerNetwork, RunSendsTheCachedOAuthTokenAndPresentsTheClientCertificate) {
	testkit::TempDir dir;
	testkit::TestPki pki = testkit::makeTestPki(dir.path(), "run-pass");
	// Counts how often /token was answered across every iteration. It is atomic because the
	// server's handler and the test's later check need not run on the same thread.
	std::atomic<int> tokens_issued {0};
	testkit::LoopbackHttpServer token_server([&](httplib::Server &s) {
		s.Post("/token", [&](const httplib::Request &req, httplib::Response &res) {
			// Only a client-credentials body earns a token. Any other grant gets a 400, which
			// would fail the step and the totals below.
			if (req.body.find("grant_type=client_credentials") == std::string::npos) {
				res.status = 400;
				return;
			}
			tokens_issued++;
			res.set_content(R"({"access_token":"run-token-1","token_type":"bearer","expires_in":3600})", "application/json");
		});
	});
	// This server is given a certificate, a key and the CA, so it serves TLS on loopback. Its /me
	// route answers 200 only for the exact bearer token issued above.
	testkit::LoopbackHttpServer resource(
	    [](httplib::Server &s) {
		    s.Get("/me", [](const httplib::Request &req, httplib::Response &res) {
			    bool ok = req.get_header_value("Authorization") == "Bearer run-token-1";
			    res.status = ok ? 200 : 401;
			    res.set_content(ok ? "ada" : "no token", "text/plain");
		    });
	    },
	    pki.serverCert, pki.serverKey, pki.caCert);

	RunCollection run;
	run.collection.id = "col-1";
	run.collection.name = "Run";
	data::RequestRecord r = data::newRequest();
	r.collectionId = run.collection.id;
	r.name = "Me";
	r.method = "GET";
	r.url = resource.url("/me");
	r.auth.type = "oauth2";
	r.auth.oauth2GrantType = "client_credentials";
	r.auth.oauth2TokenUrl = token_server.url("/token");
	r.auth.oauth2ClientId = "runner";
	r.auth.oauth2ClientSecret = "runner-secret";
	r.scripts.postResponse = "pm.test('authorised', () => pm.response.to.have.status(200));";
	run.requests.push_back(r);
	// The run's secret store is where the fetched token is cached. It is read back after the run
	// under the request's cache key.
	run.secrets = std::make_shared<secrets::SecretStore>(secrets::Backend::Memory);
	http::NetworkSettings network;
	network.caFile = pki.caCert;
	network.clientCertificates.push_back(http::ClientCertificate {"c", "127.0.0.1", "", "", pki.clientP12, "run-pass", true});
	run.network = network;

	// There are no folders, no source folder and no folder filter, so the plan holds just the one
	// request.
	PlanResult plan = planRun(run.folders, run.requests, std::nullopt, {});
	ASSERT_EQ(plan.steps.size(), 1u);
	RunSettings settings;
	// Three iterations against a single issued token show that iterations 2 and 3 reuse the cached
	// token instead of fetching again.
	settings.iterations = 3;
	std::vector<Reporter> reporters;
	std::atomic<bool> stop {false};
	http::HttpEngine engine(dir / "spill", http::IoThread::Own);
	RunTotals totals = executeRun(run, plan.steps, settings, engine, reporters, stop);
	EXPECT_EQ(totals.requests, 3);
	EXPECT_EQ(totals.requests_failed, 0);
	// Each iteration runs the one pm.test, which gives 3 tests. None failing means every response
	// was a 200, so both the token and the client certificate got through.
	EXPECT_EQ(totals.tests, 3);
	EXPECT_EQ(totals.tests_failed, 0);
	EXPECT_EQ(tokens_issued.load(), 1);
	// The cache key is built from "req" and the request's id, so the cached token belongs to this
	// request.
	auto cached = oauth::loadCachedToken(*run.secrets, oauth::tokenCacheKey("req", r.id));
	ASSERT_TRUE(cached.token);
	EXPECT_EQ(cached.token->accessToken, "run-token-1");

	// Without the machine's settings the server refuses the run's client.
	run.network.reset();
	// The store still holds the token from the first run, so the single failure comes from the
	// missing CA and client certificate.
	RunTotals refused = executeRun(run, plan.steps, RunSettings {}, engine, reporters, stop);
	EXPECT_EQ(refused.requests_failed, 1);
}

// The run's single request targets a host name that only the SOCKS5 proxy can resolve. That covers
// the token fetch, the pre-request lookup and the request itself. All three must reach the server
// through the proxy with its login.
TEST(RunnerNetwork, TokenAndScriptRequestsOfARunGoThroughTheManualProxy) {
	testkit::TempDir dir;
	testkit::LoopbackHttpServer api([](httplib::Server &s) {
		// This reply has no token_type, yet /me below still expects the "Bearer proxied-token"
		// header.
		s.Post("/token", [](const httplib::Request &, httplib::Response &res) {
			res.set_content(R"({"access_token":"proxied-token","expires_in":3600})", "application/json");
		});
		s.Get("/lookup", [](const httplib::Request &, httplib::Response &res) { res.set_content("found", "text/plain"); });
		s.Get("/me", [](const httplib::Request &req, httplib::Response &res) {
			res.set_content(req.get_header_value("Authorization") == "Bearer proxied-token" ? "ada" : "no token", "text/plain");
		});
	});
	// Only the proxy knows this name: a request that went around it would fail.
	testkit::TunnelProxy proxy(testkit::TunnelProxy::Kind::Socks5, "runner", "run-proxy-pw");
	proxy.knowHost("api.private.invalid", "127.0.0.1");
	std::string base = "http://api.private.invalid:" + std::to_string(api.port());

	RunCollection run;
	run.collection.id = "col-2";
	run.collection.name = "Proxied";
	data::RequestRecord r = data::newRequest();
	r.collectionId = run.collection.id;
	r.name = "Me";
	r.method = "GET";
	r.url = base + "/me";
	r.auth.type = "oauth2";
	r.auth.oauth2GrantType = "client_credentials";
	r.auth.oauth2TokenUrl = base + "/token";
	r.auth.oauth2ClientId = "runner";
	r.auth.oauth2ClientSecret = "runner-secret";
	// The script stores either the error text or the body. If the lookup failed, the 'looked up'
	// test then fails on the mismatch instead of on a missing variable.
	r.scripts.preRequest =
	    "pm.sendRequest('" + base + "/lookup', (err, res) => pm.variables.set('looked', err ? String(err) : res.text()));";
	r.scripts.postResponse = "pm.test('looked up', () => pm.expect(pm.variables.get('looked')).to.equal('found'));\n"
	                         "pm.test('authorised', () => pm.expect(pm.response.text()).to.equal('ada'));";
	run.requests.push_back(r);
	run.secrets = std::make_shared<secrets::SecretStore>(secrets::Backend::Memory);
	http::NetworkSettings network;
	// The username and password match the ones the TunnelProxy was built with. The host and port
	// point at the local proxy.
	network.proxy = http::ProxySettings {"manual", "socks5", "127.0.0.1", proxy.port(), "runner", "run-proxy-pw", true, ""};
	run.network = network;

	PlanResult plan = planRun(run.folders, run.requests, std::nullopt, {});
	RunSettings settings;
	std::vector<Reporter> reporters;
	std::atomic<bool> stop {false};
	http::HttpEngine engine(dir / "spill", http::IoThread::Own);
	RunTotals totals = executeRun(run, plan.steps, settings, engine, reporters, stop);
	EXPECT_EQ(totals.requests_failed, 0);
	// There are two pm.test calls in the post-response script, so two tests means the request ran
	// once.
	EXPECT_EQ(totals.tests, 2);
	EXPECT_EQ(totals.tests_failed, 0);
	auto passages = proxy.passages();
	// Every URL is built from base, so all three passages share one target and the same
	// credentials.
	ASSERT_EQ(passages.size(), 3u); // the script's lookup, the token, the request
	for (const auto &p : passages) {
		EXPECT_EQ(p.target, "api.private.invalid:" + std::to_string(api.port()));
		EXPECT_EQ(p.credentials, "runner:run-proxy-pw");
	}
}

} // namespace
} // namespace zephra::runner
