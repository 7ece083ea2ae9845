#pragma once

// An OAuth 2.0 authorization server on 127.0.0.1 for the tests: an authorization endpoint that
// sends the browser back with a code (or an error), and a token endpoint that checks the
// client's secret, the PKCE verifier, the resource owner's password and refresh tokens. It
// records each token request so a test can see what reached it.

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zephra::testkit {

struct TokenRequestSeen {
	std::map<std::string, std::string> fields; // the form body
	std::string authorization;                 // the Authorization header, "" when none
};

class TestAuthorizationServer {
public:
	std::string clientId = "zephra-client";
	std::string clientSecret = "s3cr3t:with/odd chars";
	std::string username = "alice";
	std::string password = "alice-pw";
	int expiresIn = 3600;
	// The user at the authorization page refuses instead of consenting.
	bool refuse = false;

	TestAuthorizationServer();
	~TestAuthorizationServer();

	std::string url(const std::string &path) const;
	std::vector<TokenRequestSeen> tokenRequests();
	int issuedCount();

private:
	struct PendingCode {
		std::string challenge;
		std::string redirectUri;
		std::string clientId;
	};
	void authorize(const httplib::Request &req, httplib::Response &res);
	void token(const httplib::Request &req, httplib::Response &res);
	std::string issue(httplib::Response &res, bool with_refresh);

	httplib::Server server_;
	std::thread thread_;
	int port_ = 0;
	std::mutex mutex_;
	std::map<std::string, PendingCode> codes_;
	std::map<std::string, bool> refreshTokens_;
	std::vector<TokenRequestSeen> seen_;
	int issued_ = 0;
};

} // namespace zephra::testkit
