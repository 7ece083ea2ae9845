#pragma once

#include "http/cookie_jar.hpp"
#include "http/network_settings.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::http {

using HeaderPair = std::pair<std::string, std::string>;

// One part of a multipart body: a file part when `type` is exactly "file".
struct FormPart {
	std::string key;
	std::string value;
	std::string type;
	std::optional<std::string> file_path;
};

// HTTP Digest credentials: the engine answers the server's challenge with them.
struct DigestAuth {
	std::string username;
	std::string password;
};

// What the UI asks to send (`req` of `execute_http`).
struct HttpRequestPayload {
	std::string method;
	std::string url;
	std::vector<HeaderPair> headers;
	std::string body_mode; // "raw", "urlencoded", "form-data", "binary"; anything else sends no body
	std::optional<std::string> raw_body;
	std::optional<std::string> binary_path; // "binary": the file whose bytes are the body
	std::vector<FormPart> form_data;
	std::vector<HeaderPair> urlencoded;
	bool follow_redirects = true;
	uint64_t timeout_ms = 30000;
	bool verify_tls = true;
	std::optional<DigestAuth> digest_auth; // `digestAuth` {username, password}
	bool no_proxy = false;                 // `noProxy`: ignore the environment's proxy
	// Names of the headers that carry credentials added by the request's authentication (an
	// API key's own header name, say): dropped with `Authorization` when a redirect leaves the
	// origin. Absent from older payloads, where only the well-known names are dropped.
	std::vector<std::string> credential_headers;
	// The workspace's cookies. When present the engine sends the matching ones on every hop,
	// keeps what each response sets and hands the jar back with the response; absent, no
	// cookie engine runs at all. Never read from or written to JSON: cookie values stay in
	// the core.
	std::optional<std::vector<HttpCookie>> cookie_jar;
	// This machine's network settings (client certificates, CA file, proxy), set by the core
	// like the jar and never read from JSON: they carry passphrases. Absent, the environment's
	// proxy applies and no certificate is presented.
	std::optional<NetworkSettings> network;
};

// What comes back from `execute_http`.
struct HttpResponsePayload {
	long status = 0;
	std::string status_text;
	std::vector<HeaderPair> headers;
	std::string body; // whole body, or the preview of a spilled one
	std::string body_encoding;
	uint64_t body_bytes = 0;
	bool body_truncated = false;
	std::optional<std::string> body_spill_path;
	uint64_t latency_ms = 0; // to the response head
	uint64_t total_ms = 0;   // the whole exchange, body and redirects included
	std::string timestamp; // whole seconds since the Unix epoch, as decimal text
	std::string content_type;
	std::string final_url;
	// The jar after the exchange, when the request carried one (not part of the JSON).
	std::optional<std::vector<HttpCookie>> cookie_jar;
};

// Reads a payload whose key types the command table has already checked. The only thing left
// to refuse is a pair that is not exactly two strings; the returned text names where
// ("headers[2]") and why.
std::optional<std::string> readRequestPayload(const nlohmann::json &req, HttpRequestPayload &out);

// The response as JSON. With nlohmann::ordered_json the keys keep the documented order.
template <class Json = nlohmann::ordered_json>
Json responseToJson(const HttpResponsePayload &r) {
	Json headers = Json::array();
	for (const auto &[name, value] : r.headers) {
		headers.push_back(Json::array({name, value}));
	}
	Json out = Json::object();
	out["status"] = r.status;
	out["statusText"] = r.status_text;
	out["headers"] = std::move(headers);
	out["body"] = r.body;
	out["bodyEncoding"] = r.body_encoding;
	out["bodyBytes"] = r.body_bytes;
	out["bodyTruncated"] = r.body_truncated;
	if (r.body_spill_path) {
		out["bodySpillPath"] = *r.body_spill_path;
	}
	out["latencyMs"] = r.latency_ms;
	out["totalMs"] = r.total_ms;
	out["timestamp"] = r.timestamp;
	out["contentType"] = r.content_type;
	out["finalUrl"] = r.final_url;
	return out;
}


} // namespace zephra::http
