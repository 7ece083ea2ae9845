#pragma once

#include "http/http_payload.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::pipeline {

// The signing identity of one request: long-term keys, or temporary ones with their session
// token.
struct AwsSigV4Key {
	std::string accessKey;
	std::string secretKey;
	std::string sessionToken; // empty: none
	std::string region;
	std::string service;
};

// A request as it goes on the wire, reduced to what the signature covers. `path` and `query`
// are the raw texts of the request line (`query` without `?`); `headers` must already hold
// `Host` and `X-Amz-Date`, and every header listed is signed.
struct SigV4Request {
	std::string method;
	std::string path;
	std::string query;
	std::vector<http::HeaderPair> headers;
	std::string payloadHash; // lower-case hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

struct SigV4Signature {
	std::string canonicalRequest;
	std::string stringToSign;
	std::string signature;     // lower-case hex
	std::string signedHeaders; // "host;x-amz-date"
	std::string authorization; // the whole `Authorization` header value
};

std::string sha256Hex(std::string_view data);

// `20150830T123600Z` for the given instant (UTC).
std::string amzDate(std::chrono::system_clock::time_point at);

// AWS Signature Version 4 over a request whose `X-Amz-Date` header gives the instant.
SigV4Signature signSigV4(const SigV4Request &request, const AwsSigV4Key &key, std::string_view amz_date);

// Signs an assembled payload in place: the URL's path is percent-encoded where it was not and
// its query put in canonical order (so what is sent is exactly what was signed), then
// `X-Amz-Date`, `X-Amz-Security-Token` (with a session token), `X-Amz-Content-Sha256` (for
// `s3`, or a multipart or file body, which only the engine builds or reads and which is
// therefore sent unsigned) and `Authorization` are added. Headers of those names that the user had are
// replaced: two of them would make the signature fail on the server.
void signPayloadSigV4(http::HttpRequestPayload &payload, const AwsSigV4Key &key, std::string_view amz_date);

} // namespace zephra::pipeline
