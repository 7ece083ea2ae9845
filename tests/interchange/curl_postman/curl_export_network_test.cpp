// "Copy as cURL" with this machine's network settings and a cached OAuth 2.0 token: the flags
// for each setting as a table, the command run by the real `curl` through a forwarding proxy to
// a server that demands a client certificate, and the command as `curl_from_request` builds it
// from stored settings, with no secret in its text.

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "interchange/commands/curl_postman_commands.hpp"
#include "interchange/curl/curl_export.hpp"
#include "oauth/oauth2_session.hpp"
#include "pipeline/network_profile.hpp"
#include "secrets/secret_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/tunnel_proxy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

namespace zephra::interchange {
namespace {

using http::ClientCertificate;
using http::NetworkSettings;
using http::ProxySettings;
using nlohmann::json;

// The fresh record's id later feeds the token cache key. Auth is none so that no auth header mixes
// into the expected flag lists.
data::RequestRecord request(std::string url) {
	data::RequestRecord r = data::newRequest();
	r.method = "GET";
	r.url = std::move(url);
	r.auth.type = "none";
	return r;
}

// The command's flags after the URL, one per element, as written (quoted).
std::vector<std::string> flagsOf(const std::string &command) {
	// Splits on the 5-character continuation " \\\n  ", so each flag and its value arrive as
	// separate elements. The first element is the URL's own line and is dropped.
	std::vector<std::string> out;
	size_t at = 0;
	while ((at = command.find(" \\\n  ", at)) != std::string::npos) {
		at += 5;
		size_t end = command.find(" \\\n  ", at);
		out.push_back(command.substr(at, end == std::string::npos ? std::string::npos : end - at));
	}
	out.erase(out.begin()); // the URL
	return out;
}

// A certificate is chosen by host and port, so "*.bank.test:8443" matches only on 8443. PEM gives
// --cert and --key, PKCS#12 adds --cert-type P12, a path with a space is single-quoted and http
// URLs get no TLS flags. SOCKS5 becomes socks5h, and there is no -U without a username. The bypass
// list, the request's No proxy and mode none each give --noproxy '*', while system mode writes
// nothing.
TEST(CurlFromRequestNetwork, EachSettingAsItsFlags) {
	NetworkSettings corp;
	corp.caFile = "/etc/corp/ca bundle.pem";
	corp.proxy = ProxySettings {"manual", "http", "proxy.corp", 3128, "alice", "proxy-pw", true, "*.internal.test"};
	corp.clientCertificates = {ClientCertificate {"1", "api.example.com", "/certs/client.pem", "/certs/client.key", "", "key-pw", true},
	                           ClientCertificate {"2", "*.bank.test:8443", "", "", "/certs/bank.p12", "p12-pw", true}};
	NetworkSettings socks = corp;
	socks.proxy.type = "socks5";
	socks.proxy.username = "";
	socks.proxy.port = 1080;
	NetworkSettings none = corp;
	none.proxy.mode = "none";
	NetworkSettings system = corp;
	system.proxy.mode = "system";

	struct Case {
		const char *label;
		NetworkSettings settings;
		std::string url;
		bool no_proxy;
		std::vector<std::string> flags;
	} cases[] = {
	    {"manual proxy with user, PEM certificate and key, CA", corp, "https://api.example.com/v1", false,
	     {"-x", "http://proxy.corp:3128", "-U", "alice", "--cert", "/certs/client.pem", "--key", "/certs/client.key", "--cacert",
	      "'/etc/corp/ca bundle.pem'"}},
	    {"PKCS#12 for a wildcard host and port", corp, "https://pay.bank.test:8443/x", false,
	     {"-x", "http://proxy.corp:3128", "-U", "alice", "--cert-type", "P12", "--cert", "/certs/bank.p12", "--cacert",
	      "'/etc/corp/ca bundle.pem'"}},
	    {"no certificate for another port, plain http gets no TLS flags", corp, "http://pay.bank.test/x", false,
	     {"-x", "http://proxy.corp:3128", "-U", "alice"}},
	    {"SOCKS5 without credentials", socks, "https://other.test/", false, {"-x", "socks5h://proxy.corp:1080", "--cacert", "'/etc/corp/ca bundle.pem'"}},
	    {"a host on the bypass list", corp, "http://db.internal.test/", false, {"--noproxy", "'*'"}},
	    {"the request's No proxy", corp, "http://other.test/", true, {"--noproxy", "'*'"}},
	    {"proxy mode none", none, "http://other.test/", false, {"--noproxy", "'*'"}},
	    {"system proxy: curl reads the same variables itself", system, "http://other.test/", false, {}},
	};
	for (const auto &c : cases) {
		data::RequestRecord r = request(c.url);
		r.settings.noProxy = c.no_proxy;
		std::string command = curlFromRequest(r, CurlContext {c.settings, std::nullopt});
		EXPECT_EQ(flagsOf(command), c.flags) << c.label << "\n" << command;
		// No password of the proxy, key or PKCS#12 file may appear in the command text in any
		// case.
		for (const char *secret : {"proxy-pw", "key-pw", "p12-pw"}) {
			EXPECT_EQ(command.find(secret), std::string::npos) << c.label;
		}
	}

	data::RequestRecord insecure = request("https://h/");
	insecure.settings.verifyTls = false;
	// Without a context, only the request's own settings count, so disabling verification yields
	// just -k.
	EXPECT_EQ(flagsOf(curlFromRequest(insecure)), std::vector<std::string>({"-k"}));
}

// Runs the command in a POSIX shell with no proxy variables; curl's exit status and output.
std::pair<int, std::string> runInShell(const std::string &command) {
	// Unsetting the proxy variables ensures that only the command's own -x routes traffic. The
	// extra continuation line adds quiet output with errors shown and a 10 s cap, and 2>&1 puts
	// curl's errors into the captured text.
	std::string full = "env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY " + command +
	                   " \\\n  -s -S --max-time 10 2>&1";
	std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(full.c_str(), "r"), pclose);
	if (!pipe) {
		return {-1, "popen failed"};
	}
	std::string output;
	std::array<char, 256> buffer {};
	while (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get())) {
		output += buffer.data();
	}
	// `release` hands the stream to this explicit pclose, so the deleter doesn't close it a second
	// time. The returned wait status is 0 only when curl succeeded.
	return {pclose(pipe.release()), output};
}

TEST(CurlFromRequestNetwork, RealCurlReachesAMutualTlsServerThroughTheProxy) {
	testkit::TempDir dir;
	testkit::TestPki pki = testkit::makeTestPki(dir.path(), "unused");
	testkit::LoopbackHttpServer server([](httplib::Server &s) { s.Get("/who", [](const httplib::Request &, httplib::Response &res) {
		                                   res.set_content("certificate accepted", "text/plain");
	                                   }); },
	                                   pki.serverCert, pki.serverKey, pki.caCert);
	testkit::TunnelProxy proxy(testkit::TunnelProxy::Kind::Http);
	NetworkSettings s;
	s.caFile = pki.caCert;
	s.proxy = ProxySettings {"manual", "http", "127.0.0.1", proxy.port(), "", "", false, ""};
	// The certificate entry names the host without a port, yet it is still chosen for the server's
	// port.
	s.clientCertificates = {ClientCertificate {"1", "127.0.0.1", pki.clientCert, pki.clientKey, "", "", false}};

	std::string command = curlFromRequest(request(server.url("/who")), CurlContext {s, std::nullopt});
	auto [status, output] = runInShell(command);
	EXPECT_EQ(status, 0) << output;
	EXPECT_EQ(output, "certificate accepted");
	// Exactly one connection went through the proxy, and it opened with a CONNECT to the server's
	// port, so curl tunnelled TLS end to end.
	ASSERT_EQ(proxy.passages().size(), 1u);
	EXPECT_EQ(proxy.passages()[0].request.rfind("CONNECT 127.0.0.1:" + std::to_string(server.port()), 0), 0u);

	// Without the certificate flags the same server refuses curl: the flags are what got it in.
	s.clientCertificates.clear();
	auto [refused, refusal] = runInShell(curlFromRequest(request(server.url("/who")), CurlContext {s, std::nullopt}));
	EXPECT_NE(refused, 0) << refusal;
}

// This goes through the registered command, which reads the stored network settings and the proxy
// password from the secret store, and prefers a cached OAuth 2.0 token over the auth block's own
// token.
TEST(CurlFromRequestNetwork, CommandUsesStoredSettingsAndTheCachedTokenWithoutSecrets) {
	testkit::TempDir dir;
	secrets::SecretStore secrets(secrets::Backend::Memory);
	data::LocalData data(dir / "orvane.db", secrets);
	ASSERT_EQ(data.open(), "");
	bridge::CommandTable table {2};
	registerInterchangeCurlPostmanCommands(table, data);

	NetworkSettings s;
	s.proxy = ProxySettings {"manual", "socks5", "10.0.0.9", 1080, "bob", "", false, ""};
	// `.get()` waits for the settings write to finish before the command reads them.
	data.run([&](data::Repository &repo) { data::setMeta(repo, pipeline::NETWORK_SETTINGS_META, json(s).dump()); }).get();
	secrets.set(pipeline::PROXY_PASSWORD_KEY, "socks-secret");

	data::RequestRecord r = request("https://api.example.com/me");
	r.auth.type = "oauth2";
	r.auth.oauth2GrantType = "client_credentials";
	r.auth.oauth2AccessToken = "imported-token";
	// The cache key is built from "req" and the record's id; an empty string from the save means
	// success.
	ASSERT_EQ(oauth::saveCachedToken(secrets, oauth::tokenCacheKey("req", r.id), oauth::OAuth2Token {"cached-token", "bearer", "", "", 0}), "");

	bridge::Outcome out = table.invokeAndWait("curl_from_request", {{"request", r}});
	ASSERT_TRUE(out.ok) << out.error;
	std::string command = out.resultValue().get<std::string>();
	// The Authorization header comes before the proxy flags. -U carries only the user name, and
	// the stored proxy password appears nowhere.
	EXPECT_EQ(flagsOf(command), std::vector<std::string>({"-H", "'Authorization: Bearer cached-token'", "-x", "socks5h://10.0.0.9:1080", "-U", "bob"}))
	    << command;
	EXPECT_EQ(command.find("socks-secret"), std::string::npos);

	// No token cached: the block's own (imported) token, as before.
	oauth::clearCachedToken(secrets, oauth::tokenCacheKey("req", r.id));
	// With the cache cleared, the command falls back to the token held in the auth block.
	command = table.invokeAndWait("curl_from_request", {{"request", r}}).resultValue().get<std::string>();
	EXPECT_NE(command.find("'Authorization: Bearer imported-token'"), std::string::npos) << command;
}

} // namespace
} // namespace zephra::interchange
