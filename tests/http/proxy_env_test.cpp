// Proxies from the environment and the per-request "no proxy", with a recording proxy on
// 127.0.0.1.
#include "http/proxy_env.hpp"

#include "http/http_engine.hpp"
#include "http_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/raw_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace zephra::testkit {
namespace {

// Builds an EnvLookup from a map, which the lambda captures by value so it outlives the argument.
// Names not in the map give nullopt, while a name mapped to "" gives an empty string. The "empty
// counts as unset" case therefore checks that proxyFromEnvironment itself skips empty values.
http::EnvLookup envOf(std::map<std::string, std::string> vars) {
	return [vars](const char *name) -> std::optional<std::string> {
		auto it = vars.find(name);
		return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
	};
}

// An expected value of "" means no proxy, i.e. a direct connection. The cases fix the lookup
// order: lower case beats upper case, https never falls back to http_proxy, ALL_PROXY is used when
// nothing scheme-specific is set, and a matching NO_PROXY wins over any proxy.
TEST(ProxyEnvironment, ChoiceByScheme) {
	struct Case {
		const char *label;
		std::map<std::string, std::string> env;
		const char *scheme;
		const char *expected;
	} cases[] = {
	    {"nothing set", {}, "http", ""},
	    {"lower case http", {{"http_proxy", "http://p:1"}}, "http", "http://p:1"},
	    {"upper case http is honoured", {{"HTTP_PROXY", "http://P:2"}}, "http", "http://P:2"},
	    {"lower case wins", {{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:2"}}, "http", "http://low:1"},
	    {"https has its own", {{"http_proxy", "http://p:1"}}, "https", ""},
	    {"https", {{"HTTPS_PROXY", "http://s:3"}, {"http_proxy", "http://p:1"}}, "https", "http://s:3"},
	    {"all_proxy as the last resort", {{"ALL_PROXY", "socks5://a:4"}}, "https", "socks5://a:4"},
	    {"empty counts as unset", {{"http_proxy", ""}, {"HTTP_PROXY", "http://up:2"}}, "http", "http://up:2"},
	    {"no_proxy applies", {{"http_proxy", "http://p:1"}, {"NO_PROXY", "example.com"}}, "http", ""},
	};
	for (const auto &c : cases) {
		// Every case asks about api.example.com on port 80, so the NO_PROXY entry "example.com"
		// has to cover a subdomain.
		EXPECT_EQ(http::proxyFromEnvironment(c.scheme, "api.example.com", 80, envOf(c.env)), c.expected) << c.label;
	}
}

// The table pins the NO_PROXY rules. "*" matches everything. A domain matches itself and its
// subdomains in any case, but not a mere suffix such as "badexample.com". Entries are separated by
// commas or spaces. A port on an entry limits it to that port. CIDR ranges, and IPv6 with or
// without brackets, also match. Empty entries match nothing.
TEST(ProxyEnvironment, NoProxyEntries) {
	struct Case {
		const char *list;
		const char *host;
		int port;
		bool direct;
	} cases[] = {
	    {"*", "anything.test", 80, true},
	    {"example.com", "example.com", 80, true},
	    {"example.com", "api.EXAMPLE.com", 80, true},
	    {"example.com", "badexample.com", 80, false},
	    {".example.com", "api.example.com", 80, true},
	    {"*.example.com", "example.com", 80, true},
	    {"localhost, 127.0.0.1", "127.0.0.1", 8080, true},
	    {"other.test example.com", "example.com", 443, true},
	    {"example.com:8443", "example.com", 8443, true},
	    {"example.com:8443", "example.com", 443, false},
	    {"10.0.0.0/8", "10.20.30.40", 80, true},
	    {"10.0.0.0/8", "11.0.0.1", 80, false},
	    {"::1", "[::1]", 80, true},
	    {"[::1]:9000", "::1", 9000, true},
	    {"", "example.com", 80, false},
	    {",,", "example.com", 80, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(http::matchesNoProxy(c.list, c.host, c.port), c.direct) << c.list << " / " << c.host << ":" << c.port;
	}
}

// Members are built in declaration order, so temp_ exists before engine_ takes a spill path inside
// it.
class ProxyExchangeTest : public ::testing::Test {
protected:
	TempDir temp_;
	http::HttpEngine engine_ {temp_ / "spill"};
	// A body of "origin" proves the request went straight to this server rather than through
	// proxy_.
	LoopbackHttpServer origin_ {[](httplib::Server &s) {
		s.Get("/where", [](const httplib::Request &, httplib::Response &res) { res.set_content("origin", "text/plain"); });
	}};
	// Answers plain requests itself ("via proxy") and refuses tunnels, recording both.
	RawHttpServer proxy_ {[](const RawExchange &e) {
		// rfind at position 0 is a prefix test, so only tunnel requests get the 403.
		if (e.head.rfind("CONNECT ", 0) == 0) {
			return RawHttpServer::response(403, "Forbidden", {}, "");
		}
		return RawHttpServer::response(200, "OK", {"Content-Type: text/plain"}, "via proxy");
	}};
};

TEST_F(ProxyExchangeTest, EnvironmentProxyNoProxyListAndPerRequestSetting) {
	std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy_.port());
	struct Case {
		const char *label;
		std::map<std::string, std::string> env;
		bool no_proxy_setting;
		const char *body;
	} cases[] = {
	    {"HTTP_PROXY sends it through the proxy", {{"HTTP_PROXY", proxy_url}}, false, "via proxy"},
	    {"NO_PROXY naming the host goes direct", {{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "localhost,127.0.0.1"}}, false, "origin"},
	    {"the request's no-proxy setting goes direct", {{"http_proxy", proxy_url}}, true, "origin"},
	    {"no proxy in the environment goes direct", {}, false, "origin"},
	};
	// Counts the cases expected to pass through the proxy, so the total can be compared with what
	// the proxy recorded.
	size_t through_proxy = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.label);
		// No lookup is passed to the engine, so it reads the real process environment; ScopedEnv
		// sets it for this iteration only.
		ScopedEnv env(c.env);
		auto payload = basePayload(origin_.url("/where"));
		if (c.no_proxy_setting) {
			// The per-request setting must win even though http_proxy is set for this case.
			payload["noProxy"] = true;
		}
		auto result = sendAndWait(engine_, payload);
		ASSERT_TRUE(result.response) << result.error;
		EXPECT_EQ(result.response->body, c.body);
		through_proxy += std::string(c.body) == "via proxy" ? 1 : 0;
	}
	// What reached the proxy: the absolute-form request line of a forward proxy.
	auto seen = proxy_.exchanges();
	// Only the first case is expected to use the proxy, so seen[0] is that case's request.
	ASSERT_EQ(seen.size(), through_proxy);
	EXPECT_EQ(seen[0].head.rfind("GET " + origin_.url("/where") + " HTTP/1.1\r\n", 0), 0u) << seen[0].head;
}

TEST_F(ProxyExchangeTest, HttpsGoesThroughAConnectTunnel) {
	ScopedEnv env({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy_.port())}});
	// Nothing listens on port 1. The only exchange that can be recorded is the engine asking the
	// proxy for a tunnel.
	auto result = sendAndWait(engine_, basePayload("https://127.0.0.1:1/secure"));
	// The proxy refuses the tunnel, so the request fails; what matters is where it went.
	EXPECT_FALSE(result.response);
	auto seen = proxy_.exchanges();
	ASSERT_EQ(seen.size(), 1u);
	// A tunnel request names host:port as its target, not a URL.
	EXPECT_EQ(seen[0].head.rfind("CONNECT 127.0.0.1:1 HTTP/1.1\r\n", 0), 0u) << seen[0].head;
}

} // namespace
} // namespace zephra::testkit
