/*
 * Serves a local OAuth 2.0 authorization server on a free loopback port for tests. /authorize
 * checks a PKCE code request and redirects back to a loopback URI with a code, or with
 * access_denied when refuse is set. /token records every request, authenticates the client and
 * answers one of four grants. Handlers run on the server thread while tests read tokenRequests()
 * and issuedCount(), so seen requests, pending codes, refresh tokens and the issue counter share
 * one mutex. Codes and refresh tokens are single-use, and tokens are numbered in issue order.
 */
#include "test_authorization_server.hpp"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <chrono>
#include <thread>

namespace zephra::testkit {

namespace {

// Packs digest bits six at a time into the URL-safe alphabet without padding. At most 13 bits are
// pending after a byte is added, and the mask discards everything older. 32 bytes make 256 bits:
// 42 full characters, plus 4 leftover bits shifted up to form the 43rd.
std::string base64UrlOfSha256(const std::string &text) {
	unsigned char digest[SHA256_DIGEST_LENGTH];
	SHA256(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
	static const char *ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
	std::string out;
	unsigned bits = 0;
	int count = 0;
	for (unsigned char byte : digest) {
		bits = bits << 8 | byte;
		count += 8;
		while (count >= 6) {
			out += ALPHABET[(bits >> (count - 6)) & 63];
			count -= 6;
		}
	}
	if (count > 0) {
		out += ALPHABET[(bits << (6 - count)) & 63];
	}
	return out;
}

// Decodes standard Base64 six bits per character and stops at the first character outside the
// alphabet, so '=' padding ends it; leftover bits short of a byte are dropped.
std::string base64Decode(const std::string &text) {
	static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	unsigned bits = 0;
	int count = 0;
	for (char c : text) {
		auto at = ALPHABET.find(c);
		if (at == std::string::npos) {
			break;
		}
		bits = bits << 6 | static_cast<unsigned>(at);
		count += 6;
		if (count >= 8) {
			out += static_cast<char>((bits >> (count - 8)) & 0xFF);
			count -= 8;
		}
	}
	return out;
}

void jsonError(httplib::Response &res, int status, const std::string &error, const std::string &description) {
	res.status = status;
	res.set_content(nlohmann::json {{"error", error}, {"error_description", description}}.dump(), "application/json");
}

} // namespace

TestAuthorizationServer::TestAuthorizationServer() {
	server_.Get("/authorize", [this](const httplib::Request &req, httplib::Response &res) { authorize(req, res); });
	server_.Post("/token", [this](const httplib::Request &req, httplib::Response &res) { token(req, res); });
	port_ = server_.bind_to_any_port("127.0.0.1");
	thread_ = std::thread([this] { server_.listen_after_bind(); });
	// Stopping a server whose accept loop has not started yet would leave that loop running.
	for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

TestAuthorizationServer::~TestAuthorizationServer() {
	server_.stop();
	thread_.join();
}

std::string TestAuthorizationServer::url(const std::string &path) const {
	return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<TokenRequestSeen> TestAuthorizationServer::tokenRequests() {
	std::lock_guard lock(mutex_);
	return seen_;
}

int TestAuthorizationServer::issuedCount() {
	std::lock_guard lock(mutex_);
	return issued_;
}

void TestAuthorizationServer::authorize(const httplib::Request &req, httplib::Response &res) {
	std::string redirect = req.get_param_value("redirect_uri");
	// Only a loopback redirect, the code response type, the S256 method and a non-empty challenge
	// are accepted; anything else stops at 400 without redirecting.
	if (redirect.rfind("http://127.0.0.1:", 0) != 0 || req.get_param_value("response_type") != "code" ||
	    req.get_param_value("code_challenge_method") != "S256" || req.get_param_value("code_challenge").empty()) {
		res.status = 400;
		res.set_content("bad authorization request", "text/plain");
		return;
	}
	// The state is echoed back encoded, so the client receives the same value it sent.
	std::string state = httplib::detail::encode_query_param(req.get_param_value("state"));
	if (refuse) {
		res.set_redirect(redirect + "?error=access_denied&error_description=The+user+said+no&state=" + state);
		return;
	}
	std::string code;
	{
		std::lock_guard lock(mutex_);
		// The pending code keeps the challenge and redirect URI that the token request must match
		// later.
		code = "code-" + std::to_string(codes_.size() + 1);
		codes_[code] = {req.get_param_value("code_challenge"), redirect, req.get_param_value("client_id")};
	}
	res.set_redirect(redirect + "?code=" + code + "&state=" + state);
}

std::string TestAuthorizationServer::issue(httplib::Response &res, bool with_refresh) {
	std::lock_guard lock(mutex_);
	++issued_;
	std::string access = "access-" + std::to_string(issued_);
	// expiresIn is read at issue time, so a test can change the lifetime between requests.
	nlohmann::json answer = {{"access_token", access}, {"token_type", "bearer"}, {"expires_in", expiresIn}};
	if (with_refresh) {
		std::string refresh = "refresh-" + std::to_string(issued_);
		refreshTokens_[refresh] = true;
		answer["refresh_token"] = refresh;
	}
	res.set_content(answer.dump(), "application/json");
	return access;
}

void TestAuthorizationServer::token(const httplib::Request &req, httplib::Response &res) {
	TokenRequestSeen seen;
	for (const auto &[key, value] : req.params) {
		seen.fields[key] = value;
	}
	seen.authorization = req.get_header_value("Authorization");
	{
		std::lock_guard lock(mutex_);
		seen_.push_back(seen);
	}
	// The client's credentials: Basic (form-encoded id and secret) or the body's fields.
	std::string id;
	std::string secret;
	if (seen.authorization.rfind("Basic ", 0) == 0) {
		// The Basic value is split at its first colon and each half is form-decoded, so a secret
		// containing ':' or spaces, sent encoded, comes back intact; with no colon the secret is
		// empty.
		std::string pair = base64Decode(seen.authorization.substr(6));
		auto colon = pair.find(':');
		id = httplib::detail::decode_url(pair.substr(0, colon), true);
		secret = colon == std::string::npos ? "" : httplib::detail::decode_url(pair.substr(colon + 1), true);
	} else {
		id = seen.fields["client_id"];
		secret = seen.fields["client_secret"];
	}
	// Client authentication is checked before the grant, so a bad secret gets 401 invalid_client
	// whatever the grant.
	if (id != clientId || secret != clientSecret) {
		jsonError(res, 401, "invalid_client", "Client authentication failed");
		return;
	}
	const std::string grant = seen.fields["grant_type"];
	if (grant == "client_credentials") {
		issue(res, false);
	} else if (grant == "password") {
		if (seen.fields["username"] != username || seen.fields["password"] != password) {
			jsonError(res, 400, "invalid_grant", "Wrong username or password");
			return;
		}
		issue(res, true);
	} else if (grant == "authorization_code") {
		PendingCode pending;
		{
			std::lock_guard lock(mutex_);
			auto it = codes_.find(seen.fields["code"]);
			if (it == codes_.end()) {
				jsonError(res, 400, "invalid_grant", "Unknown code");
				return;
			}
			pending = it->second;
			codes_.erase(it); // one use only
		}
		// The code is already spent at this point, so a failed redirect or verifier check also
		// uses it up.
		if (pending.redirectUri != seen.fields["redirect_uri"] ||
		    base64UrlOfSha256(seen.fields["code_verifier"]) != pending.challenge) {
			jsonError(res, 400, "invalid_grant", "PKCE verification failed");
			return;
		}
		issue(res, true);
	} else if (grant == "refresh_token") {
		{
			std::lock_guard lock(mutex_);
			// erase returns 0 for a token never issued or already used, and each successful
			// refresh replaces the token with a new one.
			if (!refreshTokens_.erase(seen.fields["refresh_token"])) {
				jsonError(res, 400, "invalid_grant", "Unknown refresh token");
				return;
			}
		}
		issue(res, true);
	} else {
		// Any other grant gets 400 with its own name as the description.
		jsonError(res, 400, "unsupported_grant_type", grant);
	}
}

} // namespace zephra::testkit
