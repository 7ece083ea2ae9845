// The network settings through the whole send: stored in a real SQLite file with their secrets
// in the keychain (memory backend), read back by the settings commands, and applied to sends
// that reach a mutual-TLS server on 127.0.0.1 through a forwarding proxy that demands
// credentials.
#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "http/http_engine.hpp"
#include "pipeline/network_profile.hpp"
#include "pipeline/send_cycle.hpp"
#include "secrets/secret_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/tunnel_proxy.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>

using namespace zephra;
using namespace zephra::data;
using namespace zephra::pipeline;
using nlohmann::json;

namespace {

// Distinctive strings, so byte searches of stored files can find any copy that leaks.
constexpr const char *PASSPHRASE = "p12-passphrase-5d1c";
constexpr const char *PROXY_PASSWORD = "proxy-password-93be";

// Reads a whole file as bytes; a file that cannot be opened yields an empty string.
std::string fileBytes(const std::filesystem::path &path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// The server demands TLS with a client certificate signed by the test CA. The proxy demands the
// user alice with PROXY_PASSWORD.
struct NetworkSendFixture : ::testing::Test {
	testkit::TempDir dir;
	testkit::TestPki pki = testkit::makeTestPki(dir.path(), PASSPHRASE);
	secrets::SecretStore secrets {secrets::Backend::Memory};
	LocalData local {dir / "orvane.db", secrets};
	http::HttpEngine engine {dir / "spill"};
	bridge::CommandTable table {2};
	testkit::LoopbackHttpServer server {[](httplib::Server &s) { s.Get("/who", [](const httplib::Request &, httplib::Response &res) {
		                                    res.set_content("certificate accepted", "text/plain");
	                                    }); },
	                                    pki.serverCert, pki.serverKey, pki.caCert};
	testkit::TunnelProxy proxy {testkit::TunnelProxy::Kind::Http, "alice", PROXY_PASSWORD};

	void SetUp() override {
		ASSERT_EQ(local.open(), "");
		registerNetworkCommands(table, local);
	}

	json settings() {
		return {{"caFile", pki.caCert},
		        {"proxy", {{"mode", "manual"}, {"type", "http"}, {"host", "127.0.0.1"}, {"port", proxy.port()}, {"username", "alice"},
		                   {"password", PROXY_PASSWORD}}},
		        {"clientCertificates", json::array({{{"host", "127.0.0.1"}, {"pfxPath", pki.clientP12}, {"passphrase", PASSPHRASE}}})}};
	}

	bridge::Outcome save(const json &s) {
		return table.invokeAndWait("save_network_settings", {{"settings", s}});
	}

	// Sends a plain GET of /who with no environment; no_proxy sets the request's own "No proxy"
	// flag.
	std::pair<std::optional<SendResult>, std::string> send(bool no_proxy = false) {
		RequestRecord r = newRequest();
		r.method = "GET";
		r.url = server.url("/who");
		r.settings.noProxy = no_proxy;
		std::promise<std::pair<std::optional<SendResult>, std::string>> answer;
		auto future = answer.get_future();
		sendRequest(local, engine, SendRequest {"tab:1", std::move(r), std::nullopt, {}},
		            [&answer](std::optional<SendResult> result, std::string error) {
			            answer.set_value({std::move(result), std::move(error)});
		            });
		return future.get();
	}
};

TEST_F(NetworkSendFixture, SavedSettingsReachTheServerThroughTheProxyAndKeepSecretsOutOfTheDatabase) {
	// Before anything is saved: the defaults, and the server refuses a client without a certificate.
	json defaults = table.invokeAndWait("get_network_settings", json::object()).result;
	// Before any save, the proxy mode is "system" and there are no client certificates.
	EXPECT_EQ(defaults["proxy"]["mode"], "system");
	EXPECT_EQ(defaults["clientCertificates"], json::array());
	// With no client certificate, the TLS server refuses the connection, so the send fails.
	EXPECT_FALSE(send().first);

	bridge::Outcome saved = save(settings());
	ASSERT_TRUE(saved.ok) << saved.error;
	// Saving gives each client certificate an id, which later names its passphrase in the secret
	// store.
	std::string id = saved.result["clientCertificates"][0]["id"];
	EXPECT_FALSE(id.empty());
	json view = table.invokeAndWait("get_network_settings", json::object()).result;
	// Reading the settings back gives exactly what save returned. Secrets appear only as
	// has-flags, never as text.
	EXPECT_EQ(view, saved.result);
	EXPECT_EQ(view["clientCertificates"][0]["hasPassphrase"], true);
	EXPECT_EQ(view["proxy"]["hasPassword"], true);
	EXPECT_EQ(view["proxy"]["username"], "alice");
	EXPECT_EQ(view.dump().find(PASSPHRASE), std::string::npos);
	EXPECT_EQ(view.dump().find(PROXY_PASSWORD), std::string::npos);

	auto [result, error] = send();
	ASSERT_TRUE(result) << error;
	EXPECT_EQ(result->response.body, "certificate accepted");
	auto passages = proxy.passages();
	ASSERT_EQ(passages.size(), 1u);
	// The proxy saw a single passage, aimed at the server's host and port, carrying the configured
	// credentials.
	EXPECT_EQ(passages[0].target, "127.0.0.1:" + std::to_string(server.port()));
	EXPECT_EQ(passages[0].credentials, std::string("alice:") + PROXY_PASSWORD);

	// The request's own "No proxy" goes direct; the certificate is still presented.
	auto [direct, direct_error] = send(true);
	ASSERT_TRUE(direct) << direct_error;
	EXPECT_EQ(direct->response.body, "certificate accepted");
	// The direct send still presented the certificate, and the proxy saw nothing new.
	EXPECT_EQ(proxy.passages().size(), 1u);

	// Neither secret is anywhere in the database files (the write-ahead log holds the latest writes).
	for (const char *suffix : {"", "-wal", "-shm"}) {
		std::string bytes = fileBytes(dir.path() / (std::string("orvane.db") + suffix));
		EXPECT_EQ(bytes.find(PASSPHRASE), std::string::npos) << suffix;
		EXPECT_EQ(bytes.find(PROXY_PASSWORD), std::string::npos) << suffix;
	}
	// Both secrets are in the secret store, under the certificate's key and the proxy key.
	EXPECT_EQ(secrets.get(certificatePassphraseKey(id)).value, PASSPHRASE);
	EXPECT_EQ(secrets.get(PROXY_PASSWORD_KEY).value, PROXY_PASSWORD);
}

TEST_F(NetworkSendFixture, SecretsAreKeptWhenAbsentRemovedWhenEmptyAndGoWithTheirCertificate) {
	bridge::Outcome first = save(settings());
	ASSERT_TRUE(first.ok) << first.error;
	// The saved view has no secret fields, so saving it back must keep both stored secrets.
	json again = first.result; // what the screen sends back after an edit: no secret fields
	again["caFile"] = "";
	ASSERT_TRUE(save(again).ok);
	std::string id = again["clientCertificates"][0]["id"];
	EXPECT_EQ(secrets.get(certificatePassphraseKey(id)).value, PASSPHRASE);
	EXPECT_EQ(secrets.get(PROXY_PASSWORD_KEY).value, PROXY_PASSWORD);

	// An empty password removes the stored proxy password, and the view reports hasPassword false.
	again["proxy"]["password"] = "";
	json cleared = save(again).result;
	EXPECT_EQ(cleared["proxy"]["hasPassword"], false);
	EXPECT_EQ(secrets.get(PROXY_PASSWORD_KEY).value, std::nullopt);

	// Dropping the certificate from the list also removes its passphrase.
	again["clientCertificates"] = json::array();
	ASSERT_TRUE(save(again).ok);
	EXPECT_EQ(secrets.get(certificatePassphraseKey(id)).value, std::nullopt);
}

TEST_F(NetworkSendFixture, RefusedSettingsSayWhyAndKeepWhatWasStored) {
	ASSERT_TRUE(save(settings()).ok);
	json stored = table.invokeAndWait("get_network_settings", json::object()).result;
	struct Case {
		const char *label;
		std::function<void(json &)> change;
		std::string error;
	} cases[] = {
	    {"missing CA file", [&](json &s) { s["caFile"] = (dir / "nope.pem").string(); },
	     "File not found or not readable: " + (dir / "nope.pem").string()},
	    {"missing PKCS#12 file", [&](json &s) { s["clientCertificates"][0]["pfxPath"] = "/no/such.p12"; },
	     "File not found or not readable: /no/such.p12"},
	    {"a folder is not a file", [&](json &s) { s["caFile"] = dir.path().string(); },
	     "File not found or not readable: " + dir.path().string()},
	    {"certificate without a host", [](json &s) { s["clientCertificates"][0]["host"] = ""; }, "A client certificate needs a host"},
	    {"manual proxy without a port", [](json &s) { s["proxy"]["port"] = 0; }, "The proxy port must be between 1 and 65535"},
	    {"unknown mode", [](json &s) { s["proxy"]["mode"] = "pac"; }, "Unknown proxy mode \u201cpac\u201d"},
	    {"an id that is not one", [](json &s) { s["clientCertificates"][0]["id"] = "../x"; }, "Invalid certificate id"},
	};
	// Each case starts from fresh valid settings, so only its one change can cause the refusal.
	for (const auto &c : cases) {
		json s = settings();
		c.change(s);
		bridge::Outcome out = save(s);
		EXPECT_FALSE(out.ok) << c.label;
		EXPECT_EQ(out.error, c.error) << c.label;
	}
	// None of the refused saves changed what get_network_settings returns.
	EXPECT_EQ(table.invokeAndWait("get_network_settings", json::object()).result, stored);
}

TEST_F(NetworkSendFixture, AWrongPassphraseIsAClearSendError) {
	json s = settings();
	s["clientCertificates"][0]["passphrase"] = "not the passphrase";
	// Saving accepts a wrong passphrase; the mistake only shows when the send tries to load the
	// certificate.
	ASSERT_TRUE(save(s).ok);
	auto [result, error] = send();
	EXPECT_FALSE(result);
	// The error names the host and the cause, without echoing the passphrase.
	EXPECT_NE(error.find("the client certificate for 127.0.0.1 could not be loaded (wrong passphrase"), std::string::npos) << error;
	EXPECT_EQ(error.find("not the passphrase"), std::string::npos);
}

// Everything a send makes go out — the pre-request script's `pm.sendRequest`, the OAuth 2.0
// token request and the request itself — reaches a host only an HTTPS proxy can resolve,
// over TLS to the proxy, with the proxy's credentials; the password stays out of the folder.
TEST_F(NetworkSendFixture, ScriptRequestsTokenRequestsAndTheSendAllGoThroughAnHttpsProxy) {
	constexpr const char *PRIVATE_HOST = "api.private.invalid";
	// A plain-HTTP API on a name only the proxy can resolve, with a token endpoint, a lookup and a
	// route that checks the bearer token.
	testkit::LoopbackHttpServer private_api {[](httplib::Server &s) {
		s.Post("/token", [](const httplib::Request &, httplib::Response &res) {
			res.set_content(R"({"access_token":"net-token","token_type":"bearer","expires_in":600})", "application/json");
		});
		s.Get("/lookup",
		      [](const httplib::Request &, httplib::Response &res) { res.set_content("private-value", "text/plain"); });
		s.Get("/api", [](const httplib::Request &req, httplib::Response &res) {
			res.set_content(req.get_header_value("Authorization") == "Bearer net-token" ? "authorised" : "no token",
			                "text/plain");
		});
	}};
	// Given a TLS identity, this proxy takes TLS from the client; the saved type below is
	// therefore "https".
	testkit::TunnelProxy tls_proxy {testkit::TunnelProxy::Kind::Http, "alice", PROXY_PASSWORD,
	                                testkit::TunnelProxy::TlsIdentity {pki.serverCert, pki.serverKey}};
	tls_proxy.knowHost(PRIVATE_HOST, "127.0.0.1");
	json s = settings();
	s["proxy"]["type"] = "https";
	s["proxy"]["port"] = tls_proxy.port();
	bridge::Outcome saved = save(s);
	ASSERT_TRUE(saved.ok) << saved.error;

	std::string base = std::string("http://") + PRIVATE_HOST + ":" + std::to_string(private_api.port());
	RequestRecord r = newRequest();
	r.method = "GET";
	r.url = base + "/api";
	// OAuth 2.0 client credentials, with the token endpoint on the private host.
	r.auth.type = "oauth2";
	r.auth.oauth2GrantType = "client_credentials";
	r.auth.oauth2TokenUrl = base + "/token";
	r.auth.oauth2ClientId = "client";
	r.auth.oauth2ClientSecret = "client-secret";
	// The pre-request script's lookup result is kept in pm.variables and checked by the
	// post-response test, so the value carries from one script to the other.
	r.scripts.preRequest =
	    "pm.sendRequest('" + base + "/lookup', (err, res) => pm.variables.set('looked', err ? String(err) : res.text()));";
	r.scripts.postResponse = "pm.test('lookup', () => pm.expect(pm.variables.get('looked')).to.equal('private-value'));";
	std::promise<std::pair<std::optional<SendResult>, std::string>> answer;
	auto future = answer.get_future();
	sendRequest(local, engine, SendRequest {"tab:1", std::move(r), std::nullopt, {}},
	            [&answer](std::optional<SendResult> result, std::string error) {
		            answer.set_value({std::move(result), std::move(error)});
	            });
	auto [result, error] = future.get();
	ASSERT_TRUE(result) << error;
	EXPECT_EQ(result->response.body, "authorised");
	ASSERT_EQ(result->tests.size(), 1u);
	EXPECT_TRUE(result->tests[0].passed) << result->tests[0].error.value_or("");

	auto passages = tls_proxy.passages();
	// Three passages in order: the script's lookup, the token POST, then the request itself. Each
	// request line is the method followed by the absolute URL, and each carries the proxy
	// credentials.
	ASSERT_EQ(passages.size(), 3u);
	const char *expected[] = {"GET ", "POST ", "GET "};
	const char *paths[] = {"/lookup", "/token", "/api"};
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(passages[i].request.rfind(expected[i] + base + paths[i], 0), 0u) << passages[i].request;
		EXPECT_EQ(passages[i].credentials, std::string("alice:") + PROXY_PASSWORD);
	}

	// No file in the data folder holds the proxy password or the certificate's passphrase.
	for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path())) {
		if (entry.is_regular_file()) {
			std::string bytes = fileBytes(entry.path());
			EXPECT_EQ(bytes.find(PROXY_PASSWORD), std::string::npos) << entry.path();
			EXPECT_EQ(bytes.find(PASSPHRASE), std::string::npos) << entry.path();
		}
	}
}

} // namespace
