// Client certificates, an added CA file and proxies (HTTP CONNECT and SOCKS5, with and
// without credentials) against real servers on 127.0.0.1: a TLS server that demands a
// certificate from an authority made for the run, and forwarding proxies that record what
// passed through them.
#include "http/network_settings.hpp"

#include "http/http_engine.hpp"
#include "http_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/tunnel_proxy.hpp"

#include <gtest/gtest.h>

namespace zephra::testkit {
namespace {

using http::ClientCertificate;
using http::NetworkSettings;
using http::ProxySettings;

// Locks the encrypted client key and the PKCS#12 file made for the run; the tests also check that
// it never appears in a failure's cause.
constexpr const char *PASSPHRASE = "open sesame 7f3a";

// Goes through readRequestPayload so the fields get the same defaults as JSON input, then sets
// network directly on the struct. A parse problem is a non-fatal failure.
http::HttpRequestPayload payloadFor(const std::string &url, std::optional<NetworkSettings> network) {
	http::HttpRequestPayload p;
	EXPECT_EQ(http::readRequestPayload(basePayload(url), p), std::nullopt);
	p.network = std::move(network);
	return p;
}

TEST(NetworkSettings, CertificateHostPatterns) {
	struct Case {
		const char *pattern;
		const char *host;
		int port;
		bool matches;
	} cases[] = {
	    {"api.example.com", "api.example.com", 443, true},
	    {"API.Example.com", "api.example.COM", 443, true},
	    {"api.example.com", "example.com", 443, false},
	    {"api.example.com", "x.api.example.com", 443, false},
	    {"*.example.com", "api.example.com", 443, true},
	    {"*.example.com", "example.com", 443, false},
	    {"*.example.com", "badexample.com", 443, false},
	    {"api.example.com:8443", "api.example.com", 8443, true},
	    {"api.example.com:8443", "api.example.com", 443, false},
	    {"127.0.0.1", "127.0.0.1", 9000, true},
	    {"[::1]:9000", "[::1]", 9000, true},
	    {"::1", "::1", 443, true},
	    {" api.example.com ", "api.example.com", 443, true},
	    {"", "api.example.com", 443, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(http::certificateHostMatches(c.pattern, c.host, c.port), c.matches) << c.pattern << " / " << c.host << ":" << c.port;
	}
}

TEST(NetworkSettings, RefusedSettingsSayWhy) {
	// Starts from settings that pass the check, with a manual proxy and one PEM certificate,
	// applies a single change and returns the check's message, so each expectation pins the
	// message for one broken field.
	auto with = [](auto change) {
		NetworkSettings s;
		s.proxy.mode = "manual";
		s.proxy.host = "proxy.local";
		s.proxy.port = 3128;
		s.clientCertificates.push_back(ClientCertificate {"c1", "api.example.com", "/c.pem", "/k.pem", "", "", false});
		change(s);
		return http::checkNetworkSettings(s);
	};
	EXPECT_EQ(with([](NetworkSettings &) {}), std::nullopt);
	EXPECT_EQ(with([](NetworkSettings &s) { s.clientCertificates[0].host = " "; }), "A client certificate needs a host");
	// A port of 0 in a certificate host is refused, just as an out-of-range proxy port is.
	EXPECT_EQ(with([](NetworkSettings &s) { s.clientCertificates[0].host = "h:0"; }), "Invalid port in host \u201ch:0\u201d");
	EXPECT_EQ(with([](NetworkSettings &s) { s.clientCertificates[0].certPath = ""; }),
	          "The certificate for \u201capi.example.com\u201d needs a PEM certificate or a PKCS#12 file");
	EXPECT_EQ(with([](NetworkSettings &s) { s.proxy.mode = "auto"; }), "Unknown proxy mode \u201cauto\u201d");
	EXPECT_EQ(with([](NetworkSettings &s) { s.proxy.type = "socks4"; }), "Unknown proxy type \u201csocks4\u201d");
	// A host carrying credentials before "@" is not accepted as a proxy host.
	EXPECT_EQ(with([](NetworkSettings &s) { s.proxy.host = "user@proxy"; }), "The proxy needs a host name or address");
	EXPECT_EQ(with([](NetworkSettings &s) { s.proxy.port = 70000; }), "The proxy port must be between 1 and 65535");
	// A manual proxy's fields do not matter while another mode is chosen.
	EXPECT_EQ(with([](NetworkSettings &s) {
		          // Port 0 would be refused in manual mode, so this case shows the proxy fields
		          // are skipped entirely outside it.
		          s.proxy.mode = "none";
		          s.proxy.port = 0;
	          }),
	          std::nullopt);
}

TEST(NetworkSettings, JsonNeverCarriesSecretsAndToleratesOtherBuilds) {
	NetworkSettings s;
	s.caFile = "/etc/corp-ca.pem";
	// Both secrets contain the word "secret", so a search of the dumped text for it catches either
	// one being serialised.
	s.proxy = ProxySettings {"manual", "socks5", "proxy.local", 1080, "alice", "proxy-secret", true, "localhost"};
	s.clientCertificates.push_back(ClientCertificate {"c1", "api.example.com", "", "", "/c.p12", "cert-secret", true});
	nlohmann::json j = s;
	std::string text = j.dump();
	EXPECT_EQ(text.find("secret"), std::string::npos) << text;
	// Reading back keeps the non-secret fields: the CA file, the proxy port and bypass list, and
	// the PKCS#12 path.
	auto back = j.get<NetworkSettings>();
	EXPECT_EQ(back.caFile, s.caFile);
	EXPECT_EQ(back.proxy.port, 1080);
	EXPECT_EQ(back.proxy.bypass, "localhost");
	ASSERT_EQ(back.clientCertificates.size(), 1u);
	EXPECT_EQ(back.clientCertificates[0].pfxPath, "/c.p12");

	// Missing keys take their defaults, unknown ones are skipped, wrong types are ignored.
	auto loose = nlohmann::json::parse(R"({"proxy": {"port": "x", "later": 1}, "clientCertificates": [3, {"host": "h"}]})")
	                 .get<NetworkSettings>();
	// The missing mode falls back to "system", the same mode a default-constructed ProxySettings
	// uses in the proxy-choice test.
	EXPECT_EQ(loose.proxy.mode, "system");
	// The string "x" for port is the wrong type, so the default 0 stays; the unknown key "later"
	// is skipped.
	EXPECT_EQ(loose.proxy.port, 0);
	// The bare number 3 is not an object, so it is dropped and only the entry with a host remains.
	ASSERT_EQ(loose.clientCertificates.size(), 1u);
	EXPECT_EQ(loose.clientCertificates[0].host, "h");
}

TEST(NetworkSettings, ProxyChoiceByMode) {
	// The stub environment answers only for HTTPS_PROXY and NO_PROXY; every other name reads as
	// unset.
	http::EnvLookup env = [](const char *name) -> std::optional<std::string> {
		std::string n = name;
		if (n == "HTTPS_PROXY") {
			return "http://env-proxy:3128";
		}
		if (n == "NO_PROXY") {
			return "internal.test";
		}
		return std::nullopt;
	};
	// The bypass list mixes a wildcard domain and a CIDR range, so both forms are exercised.
	ProxySettings manual {"manual", "socks5", "corp-proxy", 1080, "alice", "pw", true, "*.corp.test, 10.0.0.0/8"};
	// An IPv6 proxy host, expected back in brackets in the proxy URL.
	ProxySettings https_proxy {"manual", "https", "::1", 8443, "", "", false, ""};
	struct Case {
		const char *label;
		ProxySettings settings;
		const char *host;
		const char *url;
		const char *user;
	};
	ProxySettings none_mode;
	none_mode.mode = "none";
	const Case cases[] = {
	    {"system: the environment", ProxySettings {}, "api.example.com", "http://env-proxy:3128", ""},
	    {"system: NO_PROXY", ProxySettings {}, "a.internal.test", "", ""},
	    {"manual: SOCKS5 resolves names at the proxy", manual, "api.example.com", "socks5h://corp-proxy:1080", "alice"},
	    {"manual: bypass by domain", manual, "db.corp.test", "", ""},
	    {"manual: bypass by range", manual, "10.1.2.3", "", ""},
	    {"manual: environment's NO_PROXY is not the manual list", manual, "internal.test", "socks5h://corp-proxy:1080", "alice"},
	    {"manual: an IPv6 proxy in brackets", https_proxy, "api.example.com", "https://[::1]:8443", ""},
	    {"none: direct whatever the environment says", none_mode, "api.example.com", "", ""},
	};
	for (const auto &c : cases) {
		// Every case asks for an https URL on port 443; an empty url in the choice means a direct
		// connection with no username.
		auto choice = http::chooseProxy(c.settings, "https", c.host, 443, env);
		EXPECT_EQ(choice.url, c.url) << c.label;
		EXPECT_EQ(choice.username, c.user) << c.label;
	}
}

// The fixture's server demands a client certificate issued by the test authority, passed as the
// fourth argument. Members are built in declaration order, so the PKI exists before the server is
// given its files.
class MutualTlsTest : public ::testing::Test {
protected:
	TempDir temp_;
	TestPki pki_ = makeTestPki(temp_.path(), PASSPHRASE);
	http::HttpEngine engine_ {temp_ / "spill"};
	LoopbackHttpServer server_ {[](httplib::Server &s) { s.Get("/who", [](const httplib::Request &, httplib::Response &res) {
		                           res.set_content("certificate accepted", "text/plain");
	                           }); },
	                           pki_.serverCert, pki_.serverKey, pki_.caCert};

	NetworkSettings withCertificate(ClientCertificate cert) {
		NetworkSettings s;
		s.caFile = pki_.caCert;
		// An empty host leaves the list empty, which is how the "no certificate" case sends none
		// at all; caFile is always set, so the server's own certificate verifies.
		if (!cert.host.empty()) {
			s.clientCertificates.push_back(std::move(cert));
		}
		return s;
	}
};

TEST_F(MutualTlsTest, ServerAcceptsOnlyTheRightCertificateInEveryForm) {
	// A host:port pattern equal to the server's address, used to show that a pattern with the
	// right port is presented.
	std::string here = "127.0.0.1:" + std::to_string(server_.port());
	struct Case {
		const char *label;
		ClientCertificate cert;
		bool accepted;
		// An empty prefix accepts any cause, because rfind("", 0) is always 0.
		const char *cause; // start of the failure's cause when refused ("" = any)
	} cases[] = {
	    {"no certificate", {}, false, ""},
	    {"PEM certificate and key", {"a", "127.0.0.1", pki_.clientCert, pki_.clientKey, "", "", false}, true, ""},
	    {"PEM with an encrypted key", {"b", here, pki_.clientCert, pki_.clientKeyLocked, "", PASSPHRASE, true}, true, ""},
	    {"PKCS#12", {"c", "127.0.0.1", "", "", pki_.clientP12, PASSPHRASE, true}, true, ""},
	    {"PKCS#12 with a wrong passphrase", {"d", "127.0.0.1", "", "", pki_.clientP12, "not it", true}, false,
	     "the client certificate for 127.0.0.1 could not be loaded (wrong passphrase"},
	    {"encrypted PEM key without its passphrase", {"e", "127.0.0.1", pki_.clientCert, pki_.clientKeyLocked, "", "", false}, false,
	     "the client certificate for 127.0.0.1 could not be loaded"},
	    {"a certificate for another host is not presented", {"f", "api.example.com", pki_.clientCert, pki_.clientKey, "", "", false},
	     false, ""},
	    {"a certificate for another port is not presented", {"g", "127.0.0.1:1", pki_.clientCert, pki_.clientKey, "", "", false},
	     false, ""},
	    {"a certificate from another authority", {"h", "127.0.0.1", pki_.strangerCert, pki_.strangerKey, "", "", false}, false, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		auto result = sendAndWait(engine_, payloadFor(server_.url("/who"), withCertificate(c.cert)));
		if (c.accepted) {
			ASSERT_TRUE(result.response) << result.error << " / " << result.cause;
			EXPECT_EQ(result.response->status, 200);
			EXPECT_EQ(result.response->body, "certificate accepted");
		} else {
			// gtest builds the streamed message only when the assertion fails, that is when a
			// response exists, so the dereference always has a value.
			ASSERT_FALSE(result.response) << "status " << result.response->status;
			EXPECT_EQ(result.error, "error sending request for url (" + server_.url("/who") + ")");
			// The refused cases split in two: a certificate that cannot be loaded has a specific
			// cause, while one that is not presented or not trusted is rejected by the server
			// during the handshake.
			EXPECT_EQ(result.cause.rfind(c.cause, 0), 0u) << result.cause;
			// The passphrase never appears in what the user (or a log) is shown.
			EXPECT_EQ(result.cause.find(PASSPHRASE), std::string::npos);
		}
	}
}

TEST_F(MutualTlsTest, AddedAuthorityIsTrustedAndWithoutItVerificationFails) {
	// This server is given no authority to check clients against, so it does not ask for a
	// certificate; it isolates trust of the server side.
	LoopbackHttpServer plain_tls {[](httplib::Server &s) { s.Get("/", [](const httplib::Request &, httplib::Response &res) {
		                              res.set_content("trusted", "text/plain");
	                              }); },
	                              pki_.serverCert, pki_.serverKey};
	// Without caFile the test authority is unknown, so the server's certificate fails
	// verification.
	auto without = sendAndWait(engine_, payloadFor(plain_tls.url("/"), NetworkSettings {}));
	ASSERT_FALSE(without.response);
	EXPECT_EQ(without.cause.rfind("TLS failure: ", 0), 0u) << without.cause;

	NetworkSettings trusted;
	trusted.caFile = pki_.caCert;
	auto with = sendAndWait(engine_, payloadFor(plain_tls.url("/"), trusted));
	ASSERT_TRUE(with.response) << with.error << " / " << with.cause;
	EXPECT_EQ(with.response->body, "trusted");

	// A CA file that does not exist is a clear failure, not a silent fallback.
	trusted.caFile = (temp_ / "missing.pem").string();
	// A path inside temp_ that was never created.
	auto missing = sendAndWait(engine_, payloadFor(plain_tls.url("/"), trusted));
	ASSERT_FALSE(missing.response);
	EXPECT_EQ(missing.cause.rfind("TLS failure", 0), 0u) << missing.cause;
}

// Adds a plain HTTP origin alongside the mutual-TLS server, so each proxy test covers both a plain
// request and a tunnelled TLS one.
class ManualProxyTest : public MutualTlsTest {
protected:
	LoopbackHttpServer origin_ {[](httplib::Server &s) {
		s.Get("/where", [](const httplib::Request &, httplib::Response &res) { res.set_content("origin", "text/plain"); });
	}};

	NetworkSettings through(const TunnelProxy &proxy, const char *type, std::string user = "", std::string password = "") {
		NetworkSettings s = withCertificate(ClientCertificate {"p", "127.0.0.1", "", "", pki_.clientP12, PASSPHRASE, true});
		s.proxy = ProxySettings {"manual", type, "127.0.0.1", proxy.port(), std::move(user), std::move(password), false, ""};
		return s;
	}
};

TEST_F(ManualProxyTest, HttpAndSocks5ProxiesCarryPlainAndTlsRequests) {
	struct Case {
		const char *label;
		TunnelProxy::Kind kind;
		const char *type;
		bool tls;
		const char *request_line; // HTTP proxy: how the request reached it
	} cases[] = {
	    {"HTTP proxy, plain request in absolute form", TunnelProxy::Kind::Http, "http", false, "GET http://"},
	    {"HTTP proxy, TLS through a CONNECT tunnel with a client certificate", TunnelProxy::Kind::Http, "http", true, "CONNECT 127.0.0.1:"},
	    {"SOCKS5, plain", TunnelProxy::Kind::Socks5, "socks5", false, ""},
	    {"SOCKS5, TLS with a client certificate", TunnelProxy::Kind::Socks5, "socks5", true, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		// A fresh proxy for each case keeps its record of passages at exactly the one request
		// sent.
		TunnelProxy proxy(c.kind);
		std::string url = c.tls ? server_.url("/who") : origin_.url("/where");
		int target_port = c.tls ? server_.port() : origin_.port();
		auto result = sendAndWait(engine_, payloadFor(url, through(proxy, c.type)));
		ASSERT_TRUE(result.response) << result.error << " / " << result.cause;
		EXPECT_EQ(result.response->body, c.tls ? "certificate accepted" : "origin");
		auto passages = proxy.passages();
		ASSERT_EQ(passages.size(), 1u);
		EXPECT_EQ(passages[0].target, "127.0.0.1:" + std::to_string(target_port));
		// An HTTP proxy sees a plain request in absolute form, but a TLS one only as a CONNECT;
		// SOCKS5 records no request line, which the empty prefix accepts.
		EXPECT_EQ(passages[0].request.rfind(c.request_line, 0), 0u) << passages[0].request;
		// No credentials were configured, so none may reach the proxy.
		EXPECT_EQ(passages[0].credentials, "");
	}
}

TEST_F(ManualProxyTest, ProxyCredentialsAreSentAndAWrongPasswordIsRefused) {
	for (auto kind : {TunnelProxy::Kind::Http, TunnelProxy::Kind::Socks5}) {
		const char *type = kind == TunnelProxy::Kind::Http ? "http" : "socks5";
		SCOPED_TRACE(type);
		TunnelProxy proxy(kind, "alice", "proxy pass");
		// Only the password is wrong.
		auto refused = sendAndWait(engine_, payloadFor(origin_.url("/where"), through(proxy, type, "alice", "wrong")));
		if (kind == TunnelProxy::Kind::Http) {
			// An HTTP proxy's refusal is its own 407 response, shown like any other.
			ASSERT_TRUE(refused.response);
			EXPECT_EQ(refused.response->status, 407);
		} else {
			EXPECT_FALSE(refused.response);
		}
		// A refused attempt is not recorded as a passage, so the later count of two covers only
		// the successful requests.
		EXPECT_TRUE(proxy.passages().empty());

		auto plain = sendAndWait(engine_, payloadFor(origin_.url("/where"), through(proxy, type, "alice", "proxy pass")));
		ASSERT_TRUE(plain.response) << plain.error << " / " << plain.cause;
		// The proxy's 407 that asked for the credentials is not the response: the origin's is.
		EXPECT_EQ(plain.response->status, 200);
		EXPECT_EQ(plain.response->body, "origin");
		// The TLS request goes through the same authenticated proxy, by CONNECT for HTTP and by a
		// SOCKS5 tunnel otherwise.
		auto tunnelled = sendAndWait(engine_, payloadFor(server_.url("/who"), through(proxy, type, "alice", "proxy pass")));
		ASSERT_TRUE(tunnelled.response) << tunnelled.error << " / " << tunnelled.cause;
		EXPECT_EQ(tunnelled.response->body, "certificate accepted");
		auto passages = proxy.passages();
		// Both successful requests presented the right credentials, recorded as user:password.
		ASSERT_EQ(passages.size(), 2u);
		for (const auto &p : passages) {
			EXPECT_EQ(p.credentials, "alice:proxy pass");
		}
	}
}

TEST_F(ManualProxyTest, HttpsProxyIsReachedOverTlsCheckedByTheAddedAuthority) {
	// The proxy's TLS identity is the server certificate from the test authority, so it verifies
	// only through the caFile that through() adds.
	TunnelProxy proxy(TunnelProxy::Kind::Http, "alice", "proxy pass", TunnelProxy::TlsIdentity {pki_.serverCert, pki_.serverKey});
	NetworkSettings s = through(proxy, "https", "alice", "proxy pass");

	// TLS to the origin inside a CONNECT tunnel inside the proxy's TLS session, with the
	// client certificate; then a plain request, which an HTTPS proxy also gets over TLS.
	auto tunnelled = sendAndWait(engine_, payloadFor(server_.url("/who"), s));
	ASSERT_TRUE(tunnelled.response) << tunnelled.error << " / " << tunnelled.cause;
	EXPECT_EQ(tunnelled.response->status, 200);
	EXPECT_EQ(tunnelled.response->body, "certificate accepted");
	auto plain = sendAndWait(engine_, payloadFor(origin_.url("/where"), s));
	ASSERT_TRUE(plain.response) << plain.error << " / " << plain.cause;
	EXPECT_EQ(plain.response->body, "origin");
	auto passages = proxy.passages();
	ASSERT_EQ(passages.size(), 2u);
	// Exact match: the tunnel to the mutual-TLS server is requested first.
	EXPECT_EQ(passages[0].request, "CONNECT 127.0.0.1:" + std::to_string(server_.port()) + " HTTP/1.1");
	// A plain URL still reaches an HTTPS proxy as an absolute-form GET over the proxy's TLS
	// session.
	EXPECT_EQ(passages[1].request.rfind("GET http://127.0.0.1:" + std::to_string(origin_.port()) + "/where", 0), 0u);
	for (const auto &p : passages) {
		EXPECT_EQ(p.credentials, "alice:proxy pass");
	}

	// A wrong password: the proxy's 407, nothing forwarded.
	auto refused = sendAndWait(engine_, payloadFor(origin_.url("/where"), through(proxy, "https", "alice", "wrong")));
	ASSERT_TRUE(refused.response) << refused.error << " / " << refused.cause;
	EXPECT_EQ(refused.response->status, 407);

	// The proxy's own certificate is verified: without the authority that signed it the
	// connection fails before any request reaches it, unless verification is off.
	NetworkSettings untrusted = s;
	// Removing the authority also removes trust in the proxy's certificate, which is the point of
	// this case.
	untrusted.caFile.clear();
	auto unverified = sendAndWait(engine_, payloadFor(origin_.url("/where"), untrusted));
	ASSERT_FALSE(unverified.response) << "status " << unverified.response->status;
	EXPECT_NE(unverified.cause.find("TLS"), std::string::npos) << unverified.cause;
	// The count stays at 2, showing the failed handshake forwarded nothing.
	EXPECT_EQ(proxy.passages().size(), 2u);
	auto lenient_payload = payloadFor(origin_.url("/where"), untrusted);
	// Turning verification off lets the same untrusted proxy carry the plain request.
	lenient_payload.verify_tls = false;
	auto lenient = sendAndWait(engine_, lenient_payload);
	ASSERT_TRUE(lenient.response) << lenient.error << " / " << lenient.cause;
	EXPECT_EQ(lenient.response->body, "origin");
	EXPECT_EQ(proxy.passages().size(), 3u);
}

TEST_F(ManualProxyTest, BypassListNoneModeAndTheRequestsNoProxyGoDirect) {
	TunnelProxy proxy(TunnelProxy::Kind::Http);
	// ScopedEnv clears every proxy variable, including the no_proxy that the test main sets for
	// loopback, and points both HTTP_PROXY and HTTPS_PROXY at this proxy. Without that, system
	// mode would go direct.
	ScopedEnv env({{"HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())}, {"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())}});
	struct Case {
		const char *label;
		std::string mode;
		std::string bypass;
		bool no_proxy;
		bool through_proxy;
	} cases[] = {
	    {"manual", "manual", "", false, true},
	    {"manual, host in the bypass list", "manual", "localhost, 127.0.0.0/8", false, false},
	    {"manual, the request's No proxy", "manual", "", true, false},
	    {"system: the environment's HTTP_PROXY", "system", "", false, true},
	    {"system, the request's No proxy", "system", "", true, false},
	    {"none, despite HTTP_PROXY", "none", "", false, false},
	};
	// The proxy lives across all cases, so expected grows by one for each request that should pass
	// through it, and stays put for each one that goes direct.
	size_t expected = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		NetworkSettings s = through(proxy, "http");
		s.proxy.mode = c.mode;
		s.proxy.bypass = c.bypass;
		// Each case sends a plain request and a TLS request, checking that the choice holds for
		// both schemes.
		for (const std::string &url : {origin_.url("/where"), server_.url("/who")}) {
			auto payload = payloadFor(url, s);
			payload.no_proxy = c.no_proxy;
			auto result = sendAndWait(engine_, payload);
			ASSERT_TRUE(result.response) << result.error << " / " << result.cause;
			// Example: "manual" adds 2, and its two bypass cases add nothing; "system" then adds 2
			// more, and "none" adds nothing, ending at 4.
			expected += c.through_proxy ? 1 : 0;
			EXPECT_EQ(proxy.passages().size(), expected);
		}
	}
}

} // namespace
} // namespace zephra::testkit
