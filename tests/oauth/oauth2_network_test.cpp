// OAuth 2.0 token requests go out the way sends do: to a token endpoint that demands a client
// certificate from an authority made for the run, and to one whose name only a proxy on
// 127.0.0.1 can resolve (HTTP CONNECT/absolute form and SOCKS5, with credentials).
#include "test_authorization_server.hpp"

#include "oauth/oauth2_session.hpp"
#include "oauth/oauth2_token.hpp"
#include "secrets/secret_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/tunnel_proxy.hpp"

#include <gtest/gtest.h>

using namespace zephra;
using namespace zephra::oauth;
using http::ClientCertificate;
using http::NetworkSettings;

namespace {

// Passphrase of the client certificate bundle made for the run; the tests check it never shows up
// in an error message.
constexpr const char *PASSPHRASE = "token-p12-passphrase-41ac";
// Password the test proxy demands; each passage through the proxy must have carried it.
constexpr const char *PROXY_PASSWORD = "token-proxy-password-0d2e";
// A name no resolver here knows: only the proxy can reach it.
constexpr const char *PRIVATE_HOST = "auth.private.invalid";

// Members are built in declaration order, which matters here: the PKI is written into the
// temporary folder, and the mutual TLS server needs the PKI's certificates and keys.
struct TokenNetworkFixture : ::testing::Test {
	testkit::TempDir dir;
	testkit::TestPki pki = testkit::makeTestPki(dir.path(), PASSPHRASE);
	secrets::SecretStore store {secrets::Backend::Memory};
	// A token endpoint behind mutual TLS: it answers only a client with the certificate.
	testkit::LoopbackHttpServer mtls {[](httplib::Server &s) {
		                                  s.Post("/token", [](const httplib::Request &req, httplib::Response &res) {
			                                  res.set_content(
			                                      req.body.find("grant_type=client_credentials") != std::string::npos
			                                          ? R"({"access_token":"mtls-token","token_type":"bearer","expires_in":600})"
			                                          : R"({"error":"unsupported_grant_type"})",
			                                      "application/json");
		                                  });
	                                  },
	                                  pki.serverCert, pki.serverKey, pki.caCert};

	// The client secret holds a colon, a slash and a space, characters the request has to encode.
	OAuth2Config clientCredentials(const std::string &token_url) {
		OAuth2Config c;
		c.grantType = GRANT_CLIENT_CREDENTIALS;
		c.tokenUrl = token_url;
		c.clientId = "zephra-client";
		c.clientSecret = "s3cr3t:with/odd chars";
		return c;
	}

	NetworkSettings withCertificate(const std::string &passphrase) {
		NetworkSettings s;
		s.caFile = pki.caCert;
		s.clientCertificates.push_back(ClientCertificate {"c1", "127.0.0.1", "", "", pki.clientP12, passphrase, true});
		return s;
	}
};

TEST_F(TokenNetworkFixture, ATokenEndpointThatDemandsAClientCertificateGetsTheOneForItsHost) {
	struct Case {
		const char *label;
		std::optional<NetworkSettings> network;
		bool verify_tls;
		const char *error; // start of the error; "" when a token is expected
	} cases[] = {
	    {"no settings: no certificate, authority unknown", std::nullopt, true, "Token request failed: "},
	    {"certificate but the authority unknown", NetworkSettings {{}, {}, withCertificate(PASSPHRASE).clientCertificates}, true,
	     "Token request failed: "},
	    {"certificate and the added authority", withCertificate(PASSPHRASE), true, ""},
	    {"certificate, verification off as the request says",
	     NetworkSettings {{}, {}, withCertificate(PASSPHRASE).clientCertificates}, false, ""},
	    {"wrong passphrase", withCertificate("not the passphrase"), true,
	     "Token request failed: the client certificate for 127.0.0.1 could not be loaded (wrong passphrase"},
	};
	// A missing authority makes verification fail and a missing certificate is refused by the
	// server. Turning verification off lets a certificate-only setup through, and a wrong
	// passphrase is reported with the host.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		OAuth2Config config = clientCredentials(mtls.url("/token"));
		config.network = c.network;
		config.verifyTls = c.verify_tls;
		TokenOutcome outcome = getNewAccessToken(store, "oauth2token:req:r1", config, OpenUrl {}, {});
		if (std::string(c.error).empty()) {
			ASSERT_TRUE(outcome.token) << outcome.error;
			EXPECT_EQ(outcome.token->accessToken, "mtls-token");
		} else {
			EXPECT_FALSE(outcome.token);
			// Only the start of the error is compared, since the rest comes from the TLS layer.
			EXPECT_EQ(outcome.error.rfind(c.error, 0), 0u) << outcome.error;
			// Neither the passphrase tried nor the real one may appear in the error, in any case.
			EXPECT_EQ(outcome.error.find("not the passphrase"), std::string::npos);
			EXPECT_EQ(outcome.error.find(PASSPHRASE), std::string::npos);
		}
	}
}

TEST_F(TokenNetworkFixture, TokenAndRefreshRequestsReachAPrivateEndpointOnlyThroughTheProxy) {
	testkit::TestAuthorizationServer server;
	std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
	std::string private_base = std::string("http://") + PRIVATE_HOST + ":" + port;
	for (auto kind : {testkit::TunnelProxy::Kind::Http, testkit::TunnelProxy::Kind::Socks5}) {
		const char *type = kind == testkit::TunnelProxy::Kind::Http ? "http" : "socks5";
		SCOPED_TRACE(type);
		// A fresh proxy per kind, so its passage list holds only this pass's traffic.
		testkit::TunnelProxy proxy(kind, "alice", PROXY_PASSWORD);
		proxy.knowHost(PRIVATE_HOST, "127.0.0.1");
		OAuth2Config config = clientCredentials(private_base + "/token");
		config.clientId = server.clientId;
		config.clientSecret = server.clientSecret;
		config.grantType = GRANT_PASSWORD;
		config.username = server.username;
		config.password = server.password;

		// Direct ("none"): the name does not resolve here.
		NetworkSettings direct;
		// Proxy mode "none" forces a direct connection, where the private name cannot resolve.
		direct.proxy.mode = "none";
		config.network = direct;
		TokenOutcome unreachable = getNewAccessToken(store, "k", config, OpenUrl {}, {});
		EXPECT_FALSE(unreachable.token);
		EXPECT_EQ(unreachable.error.rfind("Token request failed: ", 0), 0u);

		NetworkSettings manual;
		manual.proxy = http::ProxySettings {"manual", type, "127.0.0.1", proxy.port(), "alice", PROXY_PASSWORD, true, ""};
		config.network = manual;
		// A 60-second lifetime lets the later send, one lifetime on, force a refresh.
		server.expiresIn = 60;
		TokenOutcome first = getNewAccessToken(store, "k", config, OpenUrl {}, {});
		ASSERT_TRUE(first.token) << first.error;
		// Close to expiry: the refresh goes the same way.
		TokenOutcome refreshed = tokenForSend(store, "k", config, nowMs() + 60000);
		ASSERT_TRUE(refreshed.token) << refreshed.error;
		EXPECT_NE(refreshed.token->accessToken, first.token->accessToken);

		auto passages = proxy.passages();
		// Exactly two tunnels, one for the password grant and one for the refresh; the failed
		// direct attempt never reached the proxy. Each target is the private name rather than an
		// address, so the proxy did the resolving.
		ASSERT_EQ(passages.size(), 2u);
		for (const auto &p : passages) {
			EXPECT_EQ(p.target, std::string(PRIVATE_HOST) + ":" + port);
			EXPECT_EQ(p.credentials, std::string("alice:") + PROXY_PASSWORD);
		}
		auto seen = server.tokenRequests();
		// The server outlives both proxy kinds, so only the last two requests belong to this pass.
		ASSERT_GE(seen.size(), 2u);
		EXPECT_EQ(seen[seen.size() - 2].fields["grant_type"], "password");
		EXPECT_EQ(seen.back().fields["grant_type"], "refresh_token");
		// Clearing the cache lets the next kind start with no token.
		ASSERT_EQ(clearCachedToken(store, "k"), "");
	}
}

} // namespace
