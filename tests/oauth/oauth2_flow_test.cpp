/*
 * Drives the OAuth 2.0 token flows end to end against a local TestAuthorizationServer, with tokens
 * cached in an in-memory SecretStore. The authorization code flow is completed by a
 * HeadlessBrowser standing in for the user's browser. Other tests cover the client credentials and
 * password grants, server and client errors, and refresh near expiry. They also cover attaching
 * the cached token to an assembled request and the PKCE challenge computation. Each test gets a
 * fresh fixture, so the server's records and the store start empty.
 */
#include "test_authorization_server.hpp"

#include "oauth/oauth2_authorize.hpp"
#include "oauth/oauth2_session.hpp"
#include "oauth/oauth2_token.hpp"
#include "pipeline/request_assembly.hpp"
#include "pipeline/send_cycle.hpp"
#include "secrets/secret_store.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

using namespace zephra;
using namespace zephra::oauth;

namespace {

// A browser without a screen: loads the authorization page and follows its redirect to the
// application's listener, the way the user's browser does after consent.
struct HeadlessBrowser {
	// Every URL loaded, in order, including redirect targets.
	std::vector<std::string> visited;
	std::string operator()(const std::string &url) {
		std::string next = url;
		for (int hop = 0; hop < 5; ++hop) {
			visited.push_back(next);
			// The host part is everything before the first slash after "://"; the rest goes out as
			// the request target.
			auto scheme_end = next.find("://");
			auto path_start = next.find('/', scheme_end + 3);
			httplib::Client client(next.substr(0, path_start));
			client.set_url_encode(false); // the URL goes out as written, as a browser sends it
			auto res = client.Get(next.substr(path_start));
			if (!res) {
				return "browser could not load " + next;
			}
			// A non-redirect ends the walk: 200 counts as success and yields an empty string, and
			// any other status becomes the error text handed back to the caller.
			if (res->status / 100 != 3) {
				return res->status == 200 ? "" : "browser got " + std::to_string(res->status);
			}
			next = res->get_header_value("Location");
		}
		return "too many redirects";
	}
};

struct OAuthFixture : ::testing::Test {
	testkit::TestAuthorizationServer server;
	secrets::SecretStore store {secrets::Backend::Memory};

	// Builds a config aimed at this fixture's server with its known client and user credentials.
	// The space in scope "read write" is what the first test expects to see encoded as %20 on the
	// authorization page.
	OAuth2Config config(const std::string &grant, const std::string &client_auth = "header") {
		OAuth2Config c;
		c.grantType = grant;
		c.authUrl = server.url("/authorize");
		c.tokenUrl = server.url("/token");
		c.clientId = server.clientId;
		c.clientSecret = server.clientSecret;
		c.scope = "read write";
		c.username = server.username;
		c.password = server.password;
		c.clientAuth = client_auth;
		return c;
	}
};

} // namespace

TEST_F(OAuthFixture, AuthorizationCodeWithPkceCatchesTheRedirectOnLoopback) {
	HeadlessBrowser browser;
	OpenUrl open = [&browser](const std::string &url) { return browser(url); };
	TokenOutcome outcome = getNewAccessToken(store, "oauth2token:req:r1", config(GRANT_AUTHORIZATION_CODE), open,
	                                         std::chrono::seconds(20));
	ASSERT_TRUE(outcome.token) << outcome.error;
	EXPECT_EQ(outcome.token->accessToken, "access-1");
	EXPECT_EQ(outcome.token->refreshToken, "refresh-1");

	// The browser went to the authorization page and was sent back to 127.0.0.1.
	ASSERT_EQ(browser.visited.size(), 2u);
	// The first hop is the authorization page, carrying the PKCE method and scope; the second is
	// the loopback listener the server redirected to.
	EXPECT_NE(browser.visited[0].find("code_challenge_method=S256"), std::string::npos);
	EXPECT_NE(browser.visited[0].find("scope=read%20write"), std::string::npos);
	EXPECT_EQ(browser.visited[1].rfind("http://127.0.0.1:", 0), 0u);
	// The exchange carried the verifier (the server checked it against the challenge).
	auto seen = server.tokenRequests();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].fields["grant_type"], "authorization_code");
	EXPECT_FALSE(seen[0].fields["code_verifier"].empty());

	// Cached in the keychain, and a send now uses it without another request.
	TokenOutcome for_send = tokenForSend(store, "oauth2token:req:r1", config(GRANT_AUTHORIZATION_CODE), nowMs());
	ASSERT_TRUE(for_send.token);
	EXPECT_EQ(for_send.token->accessToken, "access-1");
	// The count staying at one shows the send was served from the cache.
	EXPECT_EQ(server.tokenRequests().size(), 1u);
}

TEST_F(OAuthFixture, ARefusalAtTheAuthorizationPageIsReported) {
	// With refuse set the server redirects back with access_denied, which the client must report
	// with the server's description while caching nothing.
	server.refuse = true;
	HeadlessBrowser browser;
	TokenOutcome outcome = getNewAccessToken(store, "k", config(GRANT_AUTHORIZATION_CODE),
	                                         [&browser](const std::string &url) { return browser(url); },
	                                         std::chrono::seconds(20));
	EXPECT_FALSE(outcome.token);
	EXPECT_EQ(outcome.error, "Authorization failed: access_denied (The user said no)");
	EXPECT_FALSE(loadCachedToken(store, "k").token);
}

TEST_F(OAuthFixture, ACallbackWithAForeignStateIsIgnoredUntilTheWaitEnds) {
	// A page that guesses the port but not the state cannot hand over a code.
	OpenUrl forger = [](const std::string &url) {
		auto at = url.find("redirect_uri=");
		std::string redirect = httplib::detail::decode_url(url.substr(at + 13, url.find('&', at) - at - 13), true);
		auto path_start = redirect.find('/', 7);
		httplib::Client client(redirect.substr(0, path_start));
		auto res = client.Get(redirect.substr(path_start) + "?code=forged&state=guess");
		// The listener must answer the wrong state with 400; any other outcome returns error text,
		// which counts as failing to open the page.
		return res && res->status == 400 ? std::string() : std::string("the forged callback was accepted");
	};
	// The short wait bounds the test: with no valid callback the flow can only end by timing out,
	// and the token endpoint must never be called.
	TokenOutcome outcome =
	    getNewAccessToken(store, "k", config(GRANT_AUTHORIZATION_CODE), forger, std::chrono::milliseconds(300));
	EXPECT_EQ(outcome.error, "Authorization timed out");
	EXPECT_TRUE(server.tokenRequests().empty());
}

TEST_F(OAuthFixture, ClientCredentialsAndPasswordWithEitherClientAuthentication) {
	struct Case {
		const char *grant;
		const char *clientAuth;
	};
	// Every grant and client-authentication pairing uses the same cache key, so each case
	// overwrites the token of the one before.
	for (const Case &c : {Case {GRANT_CLIENT_CREDENTIALS, "header"}, Case {GRANT_CLIENT_CREDENTIALS, "body"},
	                      Case {GRANT_PASSWORD, "header"}, Case {GRANT_PASSWORD, "body"}}) {
		SCOPED_TRACE(std::string(c.grant) + " / " + c.clientAuth);
		// The server keeps every token request, so the index taken before this case picks out the
		// one it sent.
		size_t before = server.tokenRequests().size();
		TokenOutcome outcome = getNewAccessToken(store, "k", config(c.grant, c.clientAuth), OpenUrl {}, {});
		ASSERT_TRUE(outcome.token) << outcome.error;
		auto seen = server.tokenRequests().at(before);
		EXPECT_EQ(seen.fields["grant_type"], c.grant);
		EXPECT_EQ(seen.fields["scope"], "read write");
		// Header authentication puts the credentials in a Basic header and leaves client_secret
		// out of the body; body authentication sends no Authorization header at all.
		if (std::string(c.clientAuth) == "header") {
			EXPECT_EQ(seen.authorization.rfind("Basic ", 0), 0u);
			EXPECT_EQ(seen.fields.count("client_secret"), 0u);
		} else {
			EXPECT_EQ(seen.authorization, "");
			EXPECT_EQ(seen.fields["client_secret"], server.clientSecret);
		}
		if (std::string(c.grant) == GRANT_PASSWORD) {
			EXPECT_EQ(seen.fields["username"], "alice");
		}
		EXPECT_EQ(loadCachedToken(store, "k").token->accessToken, outcome.token->accessToken);
	}
}

TEST_F(OAuthFixture, TokenEndpointErrorsAreShownWithTheServersWords) {
	struct Case {
		const char *what;
		std::function<void(OAuth2Config &)> change;
		std::string error;
	};
	// Each case starts from a client credentials config and changes one thing. The first two
	// errors come from the server's JSON. The last two texts come from the client, since a missing
	// URL or an unsupported grant gives the server nothing to answer.
	const Case cases[] = {
	    {"wrong client secret", [](OAuth2Config &c) { c.clientSecret = "wrong"; },
	     "Token request failed: invalid_client (Client authentication failed)"},
	    {"wrong password", [](OAuth2Config &c) { c.grantType = GRANT_PASSWORD, c.password = "nope"; },
	     "Token request failed: invalid_grant (Wrong username or password)"},
	    {"no token URL", [](OAuth2Config &c) { c.tokenUrl.clear(); }, "Enter the access token URL"},
	    {"unknown grant", [](OAuth2Config &c) { c.grantType = "implicit"; }, "Unknown grant type \u201cimplicit\u201d"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		OAuth2Config cfg = config(GRANT_CLIENT_CREDENTIALS);
		c.change(cfg);
		TokenOutcome outcome = getNewAccessToken(store, "k", cfg, OpenUrl {}, {});
		EXPECT_FALSE(outcome.token);
		EXPECT_EQ(outcome.error, c.error);
	}
	// None of the failures may leave a token in the cache.
	EXPECT_FALSE(loadCachedToken(store, "k").token);

	// Nothing listening: the connection failure, not a hang.
	OAuth2Config closed = config(GRANT_CLIENT_CREDENTIALS);
	// Port 1 is taken to have nothing listening on loopback, so the request fails at connect and
	// must return an error instead of waiting.
	closed.tokenUrl = "http://127.0.0.1:1/token";
	TokenOutcome outcome = getNewAccessToken(store, "k", closed, OpenUrl {}, {});
	EXPECT_EQ(outcome.error.rfind("Token request failed: ", 0), 0u);
}

TEST_F(OAuthFixture, AnExpiringTokenIsRefreshedBeforeTheSend) {
	OAuth2Config cfg = config(GRANT_PASSWORD);
	// An expiresIn of 60 makes the token expire 60000 ms after issue.
	server.expiresIn = 60;
	TokenOutcome first = getNewAccessToken(store, "k", cfg, OpenUrl {}, {});
	ASSERT_TRUE(first.token);
	std::int64_t issued = nowMs();

	// Still fresh: no request.
	EXPECT_EQ(tokenForSend(store, "k", cfg, issued).token->accessToken, first.token->accessToken);
	EXPECT_EQ(server.tokenRequests().size(), 1u);

	// Within the margin of its expiry: refreshed with the refresh token, and the new one kept.
	TokenOutcome refreshed = tokenForSend(store, "k", cfg, issued + 60000 - REFRESH_MARGIN_MS + 1000);
	// The time passed above is issue + 60000 - REFRESH_MARGIN_MS + 1000, one second inside the
	// refresh margin, so a refresh must happen before the token has actually expired.
	ASSERT_TRUE(refreshed.token) << refreshed.error;
	EXPECT_NE(refreshed.token->accessToken, first.token->accessToken);
	auto seen = server.tokenRequests();
	ASSERT_EQ(seen.size(), 2u);
	// The second request is a refresh_token grant using the first token's refresh token, which the
	// server retires on use.
	EXPECT_EQ(seen[1].fields["grant_type"], "refresh_token");
	EXPECT_EQ(seen[1].fields["refresh_token"], first.token->refreshToken);
	EXPECT_EQ(loadCachedToken(store, "k").token->accessToken, refreshed.token->accessToken);
}

TEST_F(OAuthFixture, AnExpiredAuthorizationCodeTokenWhoseRefreshFailsAsksForANewOne) {
	// The cached token expired a second ago and holds a refresh token the server never issued, so
	// the send-time refresh is refused and the server's words reach the caller.
	OAuth2Token stale {"old-access", "Bearer", "refresh-unknown-to-server", "", nowMs() - 1000};
	ASSERT_EQ(saveCachedToken(store, "k", stale), "");
	TokenOutcome outcome = tokenForSend(store, "k", config(GRANT_AUTHORIZATION_CODE), nowMs());
	EXPECT_EQ(outcome.error, "Token request failed: invalid_grant (Unknown refresh token)");

	// With the cache emptied there is nothing to refresh, and tokenForSend reports NO_TOKEN_YET.
	ASSERT_EQ(clearCachedToken(store, "k"), "");
	EXPECT_EQ(tokenForSend(store, "k", config(GRANT_AUTHORIZATION_CODE), nowMs()).error, NO_TOKEN_YET);
}

TEST_F(OAuthFixture, TheSendCarriesTheCachedTokenOfTheRequestOrItsCollection) {
	data::AuthConfig auth;
	auth.type = "oauth2";
	auth.oauth2GrantType = GRANT_CLIENT_CREDENTIALS;
	// The token URL goes through variable substitution, resolved here from the environment entry
	// for authBase.
	auth.oauth2TokenUrl = "{{authBase}}/token";
	auth.oauth2ClientId = server.clientId;
	auth.oauth2ClientSecret = server.clientSecret;
	pipeline::VariableScope scope;
	scope.environment.push_back({"v1", "authBase", server.url(""), true, false});

	struct Case {
		const char *what;
		bool inherit;
	};
	// The token is cached under the request's key when the request has its own auth, and under the
	// collection's key when it inherits.
	for (const Case &c : {Case {"own auth", false}, Case {"inherited from the collection", true}}) {
		SCOPED_TRACE(c.what);
		data::RequestRecord draft = data::newRequest();
		draft.id = "req-1";
		draft.url = "http://127.0.0.1:9/resource";
		std::optional<data::AuthConfig> collection_auth;
		if (c.inherit) {
			draft.auth.type = "inherit";
			collection_auth = auth;
		} else {
			draft.auth = auth;
		}
		ASSERT_EQ(pipeline::attachOAuth2Token(store, draft, collection_auth, "col-1", scope, std::nullopt), "");
		// Keys are "oauth2token:req:" plus the request id, or "oauth2token:col:" plus the
		// collection id.
		std::string key = c.inherit ? "oauth2token:col:col-1" : "oauth2token:req:req-1";
		auto cached = loadCachedToken(store, key);
		ASSERT_TRUE(cached.token);
		// The assembled request must carry the cached access token as a Bearer Authorization
		// header.
		auto resolved = pipeline::assembleRequest(draft, collection_auth, scope);
		bool found = false;
		for (const auto &[name, value] : resolved.payload.headers) {
			if (name == "Authorization") {
				EXPECT_EQ(value, "Bearer " + cached.token->accessToken);
				found = true;
			}
		}
		EXPECT_TRUE(found);
	}

	// A token URL that names a variable nobody defined stops the send with the usual text.
	data::RequestRecord draft = data::newRequest();
	draft.id = "req-2";
	draft.auth = auth;
	std::optional<data::AuthConfig> none;
	// With an empty scope authBase is undefined, and the error names the unresolved variable.
	EXPECT_EQ(pipeline::attachOAuth2Token(store, draft, none, "", pipeline::VariableScope {}, std::nullopt),
	          "Unresolved variables: {{authBase}}");
}

TEST(OAuthPkce, TheChallengeIsTheBase64UrlSha256OfTheVerifier) {
	// Checked against OpenSSL's own Base64 turned into its URL-safe form without padding.
	for (std::string verifier : {"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFwEjXk", "a", "ab", "abc"}) {
		unsigned char digest[SHA256_DIGEST_LENGTH];
		// The expected challenge is computed independently: OpenSSL's standard Base64, with '+'
		// and '/' swapped for '-' and '_' and trailing '=' removed. A 32-byte digest gives 44
		// Base64 characters ending in one '=', so 43 remain.
		SHA256(reinterpret_cast<const unsigned char *>(verifier.data()), verifier.size(), digest);
		unsigned char encoded[64] = {0};
		int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
		std::string expected(reinterpret_cast<char *>(encoded), static_cast<size_t>(length));
		std::replace(expected.begin(), expected.end(), '+', '-');
		std::replace(expected.begin(), expected.end(), '/', '_');
		expected.erase(expected.find_last_not_of('=') + 1);
		EXPECT_EQ(pkceChallengeOf(verifier), expected) << verifier;
	}
	// newPkce must give a 43-character verifier, a different one per call, and the challenge
	// derived from it.
	Pkce a = newPkce();
	Pkce b = newPkce();
	EXPECT_EQ(a.verifier.size(), 43u);
	EXPECT_NE(a.verifier, b.verifier);
	EXPECT_EQ(a.challenge, pkceChallengeOf(a.verifier));
}
