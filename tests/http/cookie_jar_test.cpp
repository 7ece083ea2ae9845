// The cookie jar through the real engine: loopback servers set cookies with `Set-Cookie`, later
// requests show which ones came back. Host names under `localhost` reach 127.0.0.1 (libcurl
// resolves them itself), so domain rules can be checked without a name server.
#include "http/cookie_jar.hpp"
#include "http/http_engine.hpp"
#include "http_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/self_signed_cert.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace zephra::testkit {
namespace {

using http::HttpCookie;
using nlohmann::json;

// Routes for the loopback server. /set emits cookies and optional redirects, any path ending in
// /cookie plus /apix echoes the Cookie header, and /login with /account act out a password login.
void cookieRoutes(httplib::Server &s) {
	// Answers with one Set-Cookie per `c` parameter; with `to`, as a 302 redirect there.
	auto set = [](const httplib::Request &req, httplib::Response &res) {
		// Each set_header call adds one more Set-Cookie line, so several c parameters give several
		// cookies in one response.
		for (size_t i = 0; i < req.get_param_value_count("c"); i++) {
			res.set_header("Set-Cookie", req.get_param_value("c", i));
		}
		if (req.has_param("to")) {
			// The redirect status defaults to 302. A status parameter lets a case ask for 307,
			// which keeps the method and body.
			res.status = std::stoi(req.has_param("status") ? req.get_param_value("status") : std::string("302"));
			res.set_header("Location", req.get_param_value("to"));
		}
		res.set_content("set", "text/plain");
	};
	s.Get("/set", set);
	s.Post("/set", set);
	// The Cookie header as received, and how many there were.
	auto echo = [](const httplib::Request &req, httplib::Response &res) {
		// Counting the Cookie headers lets a test tell one joined header from several separate
		// ones.
		res.set_header("X-Cookie-Headers", std::to_string(req.get_header_value_count("Cookie")));
		res.set_content(req.get_header_value("Cookie"), "text/plain");
	};
	// The pattern matches any path that ends in /cookie, so /api/cookie echoes as well. /apix
	// exists so a path that only shares a text prefix with /api still gets an answer.
	s.Get(".*/cookie", echo);
	s.Post(".*/cookie", echo);
	s.Get("/apix", echo);
	// A login form: the right password gets a session cookie and a redirect to the account.
	s.Post("/login", [](const httplib::Request &req, httplib::Response &res) {
		if (req.get_param_value("user") != "ann" || req.get_param_value("password") != "open sesame") {
			res.status = 403;
			res.set_content("wrong password", "text/plain");
			return;
		}
		// A 303 makes the client follow with a GET to /account, which only succeeds if the cookie
		// set here is already in the jar.
		res.status = 303;
		res.set_header("Set-Cookie", "session=s3cr3t-77; Path=/; HttpOnly; SameSite=Lax");
		res.set_header("Location", "/account");
		res.set_content("welcome", "text/plain");
	});
	s.Get("/account", [](const httplib::Request &req, httplib::Response &res) {
		if (req.get_header_value("Cookie").find("session=s3cr3t-77") == std::string::npos) {
			res.status = 401;
			res.set_content("log in first", "text/plain");
			return;
		}
		res.set_content("account of ann", "text/plain");
	});
}

class CookieJarTest : public ::testing::Test {
protected:
	TempDir temp_;
	// temp_ is declared before engine_, so the folder exists before the engine gets its spill path
	// under it.
	http::HttpEngine engine_ {temp_ / "spill"};
	LoopbackHttpServer server_ {cookieRoutes};

	// Joins any host name with this server's port, and appends the path as given.
	std::string at(const std::string &host, const std::string &path) const {
		return "http://" + host + ":" + std::to_string(server_.port()) + path;
	}

	// One send with the jar; the jar comes back through `jar`.
	http::HttpResult send(json payload, std::vector<HttpCookie> &jar) {
		http::HttpRequestPayload request;
		EXPECT_FALSE(http::readRequestPayload(payload, request));
		request.cookie_jar = jar;
		// The promise sits in a shared_ptr so the callback that captures it can be copied. The
		// wait is capped at 60 seconds so a hung request fails the test.
		auto promise = std::make_shared<std::promise<http::HttpResult>>();
		auto future = promise->get_future();
		engine_.execute(request, "cookie-test", [promise](http::HttpResult r) { promise->set_value(std::move(r)); });
		EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
		http::HttpResult result = future.get();
		// Whenever a jar was sent, a response must bring one back. It replaces the caller's jar,
		// so the next send sees cookies that this one set or deleted.
		if (result.response) {
			EXPECT_TRUE(result.response->cookie_jar.has_value());
			if (result.response->cookie_jar) {
				jar = *result.response->cookie_jar;
			}
		}
		return result;
	}

	http::HttpResult get(const std::string &url, std::vector<HttpCookie> &jar) {
		return send(basePayload(url), jar);
	}
};

std::string encoded(const std::string &text) {
	// Query-parameter escaping keeps the semicolons, equals signs and spaces of a Set-Cookie line
	// intact inside c.
	return httplib::detail::encode_query_param(text);
}

TEST_F(CookieJarTest, LoginCookieIsKeptAcrossTheRedirectAndSentLater) {
	std::vector<HttpCookie> jar;
	json login = basePayload(server_.url("/login"));
	login["method"] = "POST";
	login["bodyMode"] = "urlencoded";
	login["urlencoded"] = json::array({json::array({"user", "ann"}), json::array({"password", "open sesame"})});
	auto first = send(login, jar);
	ASSERT_TRUE(first.response) << first.error;
	// The redirect after the login already carried the cookie the login set.
	EXPECT_EQ(first.response->status, 200);
	EXPECT_EQ(first.response->body, "account of ann");
	ASSERT_EQ(jar.size(), 1u);
	EXPECT_EQ(jar[0].name, "session");
	// With no Domain attribute, the cookie is host-only for the address it came from. An expires
	// of 0 marks a session cookie that had neither Max-Age nor Expires.
	EXPECT_EQ(jar[0].domain, "127.0.0.1");
	EXPECT_TRUE(jar[0].host_only);
	EXPECT_TRUE(jar[0].http_only);
	EXPECT_EQ(jar[0].same_site, "Lax");
	EXPECT_EQ(jar[0].expires, 0);

	auto later = get(server_.url("/account"), jar);
	ASSERT_TRUE(later.response);
	EXPECT_EQ(later.response->status, 200);

	// A wrong password sets nothing, and without a jar the account stays closed.
	std::vector<HttpCookie> empty;
	// Index 1, 1 is the password value of the second form pair.
	login["urlencoded"][1][1] = "wrong";
	auto refused = send(login, empty);
	ASSERT_TRUE(refused.response);
	EXPECT_EQ(refused.response->status, 403);
	EXPECT_TRUE(empty.empty());
	// sendAndWait sends no jar at all, so the response carries none either.
	auto no_jar = sendAndWait(engine_, basePayload(server_.url("/account")));
	ASSERT_TRUE(no_jar.response);
	EXPECT_EQ(no_jar.response->status, 401);
	EXPECT_FALSE(no_jar.response->cookie_jar.has_value());
}

TEST_F(CookieJarTest, DomainPathAndExpiryRules) {
	// A cookie set by a response from `set_host` (its Set-Cookie line), then a request to
	// `ask_host` + `ask_path`: is it sent?
	struct Case {
		const char *what;
		const char *set_host;
		const char *set_cookie;
		const char *ask_host;
		const char *ask_path;
		bool sent;
	} cases[] = {
	    {"host-only, same host", "app.zephra.localhost", "k=v", "app.zephra.localhost", "/cookie", true},
	    {"host-only, not a subdomain", "zephra.localhost", "k=v", "api.zephra.localhost", "/cookie", false},
	    {"host-only, not the parent", "app.zephra.localhost", "k=v", "zephra.localhost", "/cookie", false},
	    {"Domain reaches siblings", "app.zephra.localhost", "k=v; Domain=zephra.localhost", "api.zephra.localhost", "/cookie", true},
	    {"Domain with a dot", "app.zephra.localhost", "k=v; Domain=.zephra.localhost", "zephra.localhost", "/cookie", true},
	    {"Domain of another site refused", "app.zephra.localhost", "k=v; Domain=other.localhost", "other.localhost", "/cookie", false},
	    {"Domain of a child refused", "zephra.localhost", "k=v; Domain=deep.zephra.localhost", "deep.zephra.localhost", "/cookie", false},
	    {"Path prefix at a slash", "app.zephra.localhost", "k=v; Path=/api", "app.zephra.localhost", "/api/cookie", true},
	    {"Path not a mere text prefix", "app.zephra.localhost", "k=v; Path=/api", "app.zephra.localhost", "/apix", false},
	    {"Path not above itself", "app.zephra.localhost", "k=v; Path=/api", "app.zephra.localhost", "/cookie", false},
	    {"default path is the directory", "app.zephra.localhost", "k=v", "app.zephra.localhost", "/cookie", true},
	    {"Max-Age in the future", "app.zephra.localhost", "k=v; Max-Age=3600", "app.zephra.localhost", "/cookie", true},
	    {"Max-Age=0 deletes", "app.zephra.localhost", "k=v; Max-Age=0", "app.zephra.localhost", "/cookie", false},
	    {"Expires in the past", "app.zephra.localhost", "k=v; Expires=Thu, 01 Jan 2015 00:00:00 GMT", "app.zephra.localhost", "/cookie", false},
	    {"Expires in the future", "app.zephra.localhost", "k=v; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "app.zephra.localhost", "/cookie", true},
	    {"HttpOnly still goes over HTTP", "app.zephra.localhost", "k=v; HttpOnly", "app.zephra.localhost", "/cookie", true},
	    {"Secure not accepted over plain http", "app.zephra.localhost", "k=v; Secure", "app.zephra.localhost", "/cookie", false},
	    {"Secure from the machine itself", "localhost", "k=v; Secure", "localhost", "/cookie", true},
	};
	// Each case starts from an empty jar, so only the cookie set by its own /set request can be
	// sent.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<HttpCookie> jar;
		auto set = get(at(c.set_host, "/set?c=" + encoded(c.set_cookie)), jar);
		ASSERT_TRUE(set.response) << set.error << " " << set.cause;
		std::string ask = at(c.ask_host, c.ask_path);
		auto echo = get(ask, jar);
		ASSERT_TRUE(echo.response) << echo.error;
		// An empty body means the echo route received no Cookie header.
		EXPECT_EQ(echo.response->body, c.sent ? "k=v" : "");
		// The matcher scripts and copied commands use agrees with what went on the wire.
		EXPECT_EQ(http::cookieHeaderValue(http::cookiesForUrl(jar, ask, http::unixNow())), echo.response->body);
	}
}

TEST_F(CookieJarTest, StoredCookiesFollowTheirOwnFields) {
	// Builds a cookie as if it were already stored, so these cases test sending alone, with no
	// Set-Cookie parsing involved.
	auto cookie = [](const char *domain, bool host_only, const char *path, std::int64_t expires, bool secure) {
		HttpCookie c;
		c.domain = domain;
		c.host_only = host_only;
		c.path = path;
		c.name = "k";
		c.value = "v";
		c.expires = expires;
		c.secure = secure;
		return c;
	};
	// Times are Unix seconds: one hour back is expired, 365 days ahead is not, and 0 stands for a
	// session cookie.
	std::int64_t hour_ago = http::unixNow() - 3600;
	std::int64_t next_year = http::unixNow() + 365 * 86400;
	struct Case {
		const char *what;
		HttpCookie cookie;
		const char *ask_host;
		bool sent;
	} cases[] = {
	    {"session cookie", cookie("app.zephra.localhost", true, "/", 0, false), "app.zephra.localhost", true},
	    {"expired", cookie("app.zephra.localhost", true, "/", hour_ago, false), "app.zephra.localhost", false},
	    {"not expired", cookie("app.zephra.localhost", true, "/", next_year, false), "app.zephra.localhost", true},
	    {"Secure over plain http", cookie("app.zephra.localhost", true, "/", 0, true), "app.zephra.localhost", false},
	    {"domain cookie to a subdomain", cookie("zephra.localhost", false, "/", 0, false), "a.b.zephra.localhost", true},
	    {"host-only to a subdomain", cookie("zephra.localhost", true, "/", 0, false), "a.zephra.localhost", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The single stored cookie goes into the jar. The same cookie is passed straight to
		// cookiesForUrl to compare with what the server saw.
		std::vector<HttpCookie> jar {c.cookie};
		std::string ask = at(c.ask_host, "/cookie");
		auto echo = get(ask, jar);
		ASSERT_TRUE(echo.response) << echo.error;
		EXPECT_EQ(echo.response->body, c.sent ? "k=v" : "");
		EXPECT_EQ(http::cookieHeaderValue(http::cookiesForUrl({c.cookie}, ask, http::unixNow())), echo.response->body);
	}
}

TEST_F(CookieJarTest, SecureCookiesGoOverTls) {
	// A second server speaks TLS with a freshly made self-signed certificate, which is why
	// verifyTls is turned off for these requests.
	CertFiles cert = makeSelfSignedCert(temp_.path());
	LoopbackHttpServer tls(cookieRoutes, cert.cert, cert.key);
	HttpCookie c;
	c.domain = "127.0.0.1";
	c.name = "tls";
	c.value = "only";
	// A Secure cookie for the loopback address is expected to be sent over https.
	c.secure = true;
	std::vector<HttpCookie> jar {c};
	json p = basePayload(tls.url("/cookie"));
	p["verifyTls"] = false;
	auto echo = send(p, jar);
	ASSERT_TRUE(echo.response) << echo.error << " " << echo.cause;
	EXPECT_EQ(echo.response->body, "tls=only");
	// A Secure cookie set over TLS is kept.
	jar.clear();
	// The jar was cleared first, so its single entry afterward must be the cookie this response
	// set.
	p["url"] = tls.url("/set?c=" + encoded("s=1; Secure"));
	auto set = send(p, jar);
	ASSERT_TRUE(set.response);
	ASSERT_EQ(jar.size(), 1u);
	EXPECT_TRUE(jar[0].secure);
}

TEST_F(CookieJarTest, RedirectsCarryCookiesAsABrowserDoes) {
	// Each hop sends what the jar holds for it by then; SameSite=Strict stays off a hop that a
	// redirect through another site led to, Lax too when that hop is not a GET.
	std::string home = "app.zephra.localhost";
	std::string other = "elsewhere.localhost";
	// Every case starts with one cookie already stored for the home host, differing only in its
	// SameSite value.
	auto jarWith = [&](const char *same_site) {
		HttpCookie c;
		c.domain = home;
		c.name = "k";
		c.value = "v";
		c.same_site = same_site;
		return std::vector<HttpCookie> {c};
	};
	struct Case {
		const char *what;
		const char *same_site;
		bool via_other_site;
		const char *status;
		const char *method;
		bool sent;
	} cases[] = {
	    {"Strict, same site", "Strict", false, "302", "GET", true},
	    {"Strict through another site", "Strict", true, "302", "GET", false},
	    {"Lax through another site, GET", "Lax", true, "302", "GET", true},
	    {"Lax through another site, POST kept by 307", "Lax", true, "307", "POST", false},
	    {"None through another site, POST", "None", true, "307", "POST", true},
	    {"unset through another site", "", true, "302", "GET", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		auto jar = jarWith(c.same_site);
		std::string target = at(home, "/cookie");
		// The first hop goes to the other site or to home, and its response redirects to the home
		// /cookie echo. The cookie can therefore only appear on that final hop.
		std::string start = at(c.via_other_site ? other : home, "/set?status=" + std::string(c.status) + "&to=" + encoded(target));
		json p = basePayload(start);
		p["method"] = c.method;
		// A POST needs a body so the 307 redirect has one to keep.
		if (std::string(c.method) == "POST") {
			p["bodyMode"] = "raw";
			p["rawBody"] = "x=1";
		}
		auto echo = send(p, jar);
		ASSERT_TRUE(echo.response) << echo.error;
		// The final URL shows the redirect was really followed to the target.
		EXPECT_EQ(echo.response->final_url, target);
		EXPECT_EQ(echo.response->body, c.sent ? "k=v" : "");
		// Withheld from a hop is not lost.
		ASSERT_EQ(jar.size(), 1u);
		EXPECT_EQ(jar[0].same_site, c.same_site);
	}

	// A cookie set by a redirect's own response reaches the hop it leads to, on another host of
	// the same domain.
	std::vector<HttpCookie> jar;
	std::string target = at("api.zephra.localhost", "/cookie");
	// d carries a Domain that covers api.zephra.localhost, while h is host-only for the home host.
	// So only d reaches the target, even though the jar keeps both.
	auto echo = get(at(home, "/set?c=" + encoded("d=1; Domain=zephra.localhost") + "&c=" + encoded("h=2") + "&to=" + encoded(target)), jar);
	ASSERT_TRUE(echo.response);
	EXPECT_EQ(echo.response->body, "d=1");
	EXPECT_EQ(jar.size(), 2u);
}

TEST_F(CookieJarTest, AUserCookieHeaderJoinsTheJarInOneHeader) {
	HttpCookie c;
	c.domain = "127.0.0.1";
	c.name = "jar";
	c.value = "1";
	std::vector<HttpCookie> jar {c};
	json p = basePayload(server_.url("/cookie"));
	// The user's own Cookie header is merged after the jar's cookies, and the server must count
	// exactly one Cookie header.
	p["headers"] = json::array({json::array({"Cookie", "mine=2"})});
	auto echo = send(p, jar);
	ASSERT_TRUE(echo.response);
	EXPECT_EQ(echo.response->body, "jar=1; mine=2");
	EXPECT_EQ(echo.response->headers.size() > 0, true);
	bool one_header = false;
	for (const auto &[name, value] : echo.response->headers) {
		// Response header names are compared in lowercase, as this test expects the engine to
		// report them.
		if (name == "x-cookie-headers") {
			one_header = value == "1";
		}
	}
	EXPECT_TRUE(one_header);
}

TEST_F(CookieJarTest, SeveralCookiesGoInTheOrderTheMatcherGives) {
	std::vector<HttpCookie> jar;
	// Four cookies come from one response: two host-only with Path=/, one limited to /api, and one
	// for the parent domain.
	std::string set = "/set?c=" + encoded("a=1; Path=/") + "&c=" + encoded("longname=2; Path=/") + "&c=" + encoded("deep=3; Path=/api") +
	                  "&c=" + encoded("wide=4; Domain=zephra.localhost; Path=/");
	ASSERT_TRUE(get(at("app.zephra.localhost", set), jar).response);
	std::string ask = at("app.zephra.localhost", "/api/cookie");
	auto echo = get(ask, jar);
	ASSERT_TRUE(echo.response);
	// The expected order puts the /api cookie first, then the host's own Path=/ cookies with the
	// longer name ahead, and the domain-wide one last.
	EXPECT_EQ(echo.response->body, "deep=3; longname=2; a=1; wide=4");
	EXPECT_EQ(http::cookieHeaderValue(http::cookiesForUrl(jar, ask, http::unixNow())), echo.response->body);
}

TEST_F(CookieJarTest, ResponsesReplaceAndDeleteCookies) {
	std::vector<HttpCookie> jar;
	ASSERT_TRUE(get(server_.url("/set?c=" + encoded("a=1") + "&c=" + encoded("b=1; SameSite=Strict")), jar).response);
	ASSERT_EQ(jar.size(), 2u);
	// The same name, host and path replaces a. An empty value with Max-Age=0 removes b, leaving
	// one cookie whose value and SameSite come from the newer line.
	ASSERT_TRUE(get(server_.url("/set?c=" + encoded("a=2; SameSite=Lax") + "&c=" + encoded("b=; Max-Age=0")), jar).response);
	ASSERT_EQ(jar.size(), 1u);
	EXPECT_EQ(jar[0].name, "a");
	EXPECT_EQ(jar[0].value, "2");
	EXPECT_EQ(jar[0].same_site, "Lax");
	auto echo = get(server_.url("/cookie"), jar);
	ASSERT_TRUE(echo.response);
	EXPECT_EQ(echo.response->body, "a=2");
}

TEST(CookieLines, NetscapeLinesRoundTrip) {
	HttpCookie c;
	c.domain = "example.com";
	c.host_only = false;
	// A path with a space and a value with an equals sign check that fields survive the
	// tab-separated line intact.
	c.path = "/a b";
	c.name = "n";
	c.value = "v=w";
	c.expires = 1999999999;
	c.secure = true;
	c.http_only = true;
	auto back = http::fromNetscapeLine(http::toNetscapeLine(c));
	ASSERT_TRUE(back);
	EXPECT_EQ(back->domain, "example.com");
	EXPECT_FALSE(back->host_only);
	EXPECT_EQ(back->path, "/a b");
	EXPECT_EQ(back->value, "v=w");
	EXPECT_EQ(back->expires, 1999999999);
	EXPECT_TRUE(back->secure);
	EXPECT_TRUE(back->http_only);
	// The rejected lines are an empty one, a comment, one with too few fields, and a full line
	// whose expiry field is not a number.
	for (const char *bad : {"", "# a comment", "only\tthree\tfields", "d\tFALSE\t/\tFALSE\tsoon\tn\tv"}) {
		EXPECT_FALSE(http::fromNetscapeLine(bad)) << bad;
	}
}

TEST(CookieLines, SameSiteAndSites) {
	// SameSite names and values match regardless of case and surrounding spaces, and come back in
	// one spelling. An unknown value or a missing attribute gives an empty string.
	EXPECT_EQ(http::sameSiteOfSetCookie("a=1; SameSite=strict"), "Strict");
	EXPECT_EQ(http::sameSiteOfSetCookie("a=1;samesite = LAX ; Path=/"), "Lax");
	EXPECT_EQ(http::sameSiteOfSetCookie("a=1; SameSite=bogus"), "");
	EXPECT_EQ(http::sameSiteOfSetCookie("a=1"), "");
	// The cookie name is trimmed of the spaces around it.
	EXPECT_EQ(http::nameOfSetCookie(" sid =x; Path=/"), "sid");
	// siteOf keeps the scheme and the registrable domain, dropping subdomains and port. co.uk
	// counts as a suffix, so example.co.uk is the site, and an IP address stays whole.
	EXPECT_EQ(http::siteOf("https://a.b.example.co.uk/x"), "https://example.co.uk");
	EXPECT_EQ(http::siteOf("https://api.example.com"), http::siteOf("https://www.example.com"));
	EXPECT_NE(http::siteOf("http://example.com"), http::siteOf("https://example.com"));
	EXPECT_EQ(http::siteOf("http://127.0.0.1:8080/"), "http://127.0.0.1");
}

} // namespace
} // namespace zephra::testkit
