/*
 * Obtains OAuth 2.0 tokens from a token endpoint over libcurl. Each grant function builds its form
 * fields and calls requestToken. requestToken adds client authentication as a Basic header or as
 * body fields, form-encodes the body, and POSTs it with the shared network settings.
 * parseTokenResponse then reads the JSON answer. The answer is collected into a string capped at 1
 * MiB, and every failure path returns an error text beginning "Token request failed: ", except a
 * missing token URL.
 */
#include "oauth/oauth2_token.hpp"

#include "http/body_encoding.hpp"
#include "http/curl_network.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>

namespace zephra::oauth {

using nlohmann::json;

namespace {

const char *FAILED = "Token request failed: ";

struct CurlDeleter {
	void operator()(CURL *c) const {
		curl_easy_cleanup(c);
	}
};
struct SlistDeleter {
	void operator()(curl_slist *l) const {
		curl_slist_free_all(l);
	}
};

// Returning less than size*count makes libcurl abort the transfer with a write error. So an answer
// over 1 MiB (1048576 bytes) fails rather than growing without bound.
size_t appendBody(char *data, size_t size, size_t count, void *user) {
	auto *out = static_cast<std::string *>(user);
	// A token answer is small; a server that streams without end is cut off.
	if (out->size() + size * count > 1024 * 1024) {
		return 0;
	}
	out->append(data, size * count);
	return size * count;
}

std::string formEscape(CURL *curl, const std::string &text) {
	// A null result from curl_easy_escape yields "".
	char *escaped = curl_easy_escape(curl, text.c_str(), static_cast<int>(text.size()));
	std::string out = escaped ? escaped : "";
	curl_free(escaped);
	return out;
}

// The client's credentials in a Basic header are form-encoded first, as the token endpoint
// rules ask, so a secret with ':' or non-ASCII characters survives.
std::string basicHeader(CURL *curl, const OAuth2Config &config) {
	// The id and secret are form-escaped, joined with ':' and passed through http::base64Encode.
	return "Authorization: Basic " + http::base64Encode(formEscape(curl, config.clientId) + ":" + formEscape(curl, config.clientSecret));
}

} // namespace

std::int64_t nowMs() {
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
	    .count();
}

TokenOutcome parseTokenResponse(long status, const std::string &body, std::int64_t now_ms) {
	json answer = json::parse(body, nullptr, false);
	bool is_object = !answer.is_discarded() && answer.is_object();
	// A key that is missing or not a string reads as "", including when the body is not a JSON
	// object.
	auto text = [&](const char *key) {
		auto it = is_object ? answer.find(key) : answer.end();
		return is_object && it != answer.end() && it->is_string() ? it->get<std::string>() : std::string();
	};
	if (status >= 200 && status < 300 && is_object && !text("access_token").empty()) {
		OAuth2Token token;
		token.accessToken = text("access_token");
		token.tokenType = text("token_type").empty() ? "Bearer" : text("token_type");
		token.refreshToken = text("refresh_token");
		token.scope = text("scope");
		auto expires = answer.find("expires_in");
		std::int64_t seconds = 0;
		// expires_in is accepted as a number or a numeric string. For example, 3600 or "3600" at
		// now_ms 1000 gives 3601000. Zero, negative or unparsable values leave expiresAtMs at 0.
		if (expires != answer.end() && expires->is_number()) {
			seconds = expires->get<std::int64_t>();
		} else if (expires != answer.end() && expires->is_string()) {
			seconds = std::strtoll(expires->get<std::string>().c_str(), nullptr, 10);
		}
		if (seconds > 0) {
			token.expiresAtMs = now_ms + seconds * 1000;
		}
		return {std::move(token), {}};
	}
	// A server error field is reported ahead of the status. A 400 with {"error":"invalid_grant"}
	// gives "Token request failed: invalid_grant".
	std::string error = text("error");
	if (!error.empty()) {
		std::string description = text("error_description");
		return {std::nullopt, FAILED + error + (description.empty() ? "" : " (" + description + ")")};
	}
	if (status >= 200 && status < 300) {
		return {std::nullopt, std::string(FAILED) + "the answer has no access_token"};
	}
	return {std::nullopt, std::string(FAILED) + "HTTP " + std::to_string(status)};
}

TokenOutcome requestToken(const OAuth2Config &config, std::vector<std::pair<std::string, std::string>> fields,
                          std::int64_t now_ms) {
	if (config.tokenUrl.empty()) {
		return {std::nullopt, "Enter the access token URL"};
	}
	std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
	if (!curl) {
		return {std::nullopt, std::string(FAILED) + "could not start the HTTP client"};
	}
	CURL *c = curl.get();
	std::unique_ptr<curl_slist, SlistDeleter> headers;
	// curl_slist_append returns the new list head, so ownership leaves the unique_ptr through
	// release and returns through reset.
	auto add_header = [&](const std::string &line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
	add_header("Accept: application/json");
	if (config.clientAuth == "body") {
		fields.emplace_back("client_id", config.clientId);
		if (!config.clientSecret.empty()) {
			fields.emplace_back("client_secret", config.clientSecret);
		}
	} else {
		add_header(basicHeader(c, config));
	}
	std::string body;
	for (const auto &[key, value] : fields) {
		// Pairs are joined in field order, with each key and value percent-encoded. For example,
		// scope "read write" is sent as scope=read%20write.
		body += (body.empty() ? "" : "&") + formEscape(c, key) + "=" + formEscape(c, value);
	}
	std::string answer;
	char error_text[CURL_ERROR_SIZE] = {0};
	curl_easy_setopt(c, CURLOPT_URL, config.tokenUrl.c_str());
	curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
	// Setting POSTFIELDS makes the request a POST. The pointer refers to body, which stays alive
	// until after the perform.
	curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
	curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
	curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
	curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
	curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
	curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
	curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, config.timeoutMs);
	// NOSIGNAL stops libcurl from using signals for timeouts, which matters when this runs off the
	// main thread.
	curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
	http::AppliedNetwork applied = http::applyNetworkSettings(c, config.tokenUrl, config.network, config.verifyTls, false);
	CURLcode rc = curl_easy_perform(c);
	if (rc != CURLE_OK) {
		std::string cause = error_text[0] ? error_text : curl_easy_strerror(rc);
		// A certificate load failure is reworded by http::certificateLoadError when a certificate
		// was applied for this URL.
		if (rc == CURLE_SSL_CERTPROBLEM && !applied.certificateFor.empty()) {
			cause = http::certificateLoadError(applied.certificateFor, cause);
		}
		return {std::nullopt, FAILED + cause};
	}
	long status = 0;
	curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
	// A non-2xx status still goes through parseTokenResponse, so the server's own error text can
	// be reported.
	return parseTokenResponse(status, answer, now_ms);
}

namespace {
void addScope(std::vector<std::pair<std::string, std::string>> &fields, const OAuth2Config &config) {
	if (!config.scope.empty()) {
		fields.emplace_back("scope", config.scope);
	}
}
} // namespace

TokenOutcome clientCredentialsToken(const OAuth2Config &config, std::int64_t now_ms) {
	std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "client_credentials"}};
	addScope(fields, config);
	return requestToken(config, std::move(fields), now_ms);
}

TokenOutcome passwordToken(const OAuth2Config &config, std::int64_t now_ms) {
	std::vector<std::pair<std::string, std::string>> fields = {
	    {"grant_type", "password"}, {"username", config.username}, {"password", config.password}};
	addScope(fields, config);
	return requestToken(config, std::move(fields), now_ms);
}

TokenOutcome refreshAccessToken(const OAuth2Config &config, const std::string &refresh_token, std::int64_t now_ms) {
	std::vector<std::pair<std::string, std::string>> fields = {{"grant_type", "refresh_token"},
	                                                           {"refresh_token", refresh_token}};
	addScope(fields, config);
	TokenOutcome out = requestToken(config, std::move(fields), now_ms);
	// The carry-over applies only to a successful refresh.
	if (out.token && out.token->refreshToken.empty()) {
		out.token->refreshToken = refresh_token;
	}
	return out;
}

TokenOutcome exchangeAuthorizationCode(const OAuth2Config &config, const std::string &code,
                                       const std::string &redirect_uri, const std::string &code_verifier,
                                       std::int64_t now_ms) {
	// redirect_uri must be the same string sent in the authorization URL, and code_verifier is the
	// one whose S256 challenge was sent there.
	return requestToken(config,
	                    {{"grant_type", "authorization_code"},
	                     {"code", code},
	                     {"redirect_uri", redirect_uri},
	                     {"code_verifier", code_verifier}},
	                    now_ms);
}

} // namespace zephra::oauth
