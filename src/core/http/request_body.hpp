#pragma once

#include "http/http_payload.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zephra::http {

// The body of one request as it goes on the wire, with the header the engine adds for it.
struct RequestBody {
	bool present = false; // false: no body at all (not even an empty one)
	std::string bytes;
	// Appended after the user's headers ("multipart/form-data; boundary=…", or the
	// urlencoded type when the user gave no Content-Type).
	std::optional<std::string> content_type;
};

struct RequestBodyResult {
	RequestBody body;
	std::string error; // non-empty: the exact message the request fails with
};

// application/x-www-form-urlencoded: UTF-8, space as "+", pairs joined by "&" in order.
std::string formUrlEncode(const std::vector<HeaderPair> &pairs);

// A fresh random multipart boundary.
std::string randomBoundary();

// The body for the payload's mode. File parts are read whole here, before any network
// traffic, so a missing file fails the request without contacting the server.
RequestBodyResult buildRequestBody(const HttpRequestPayload &payload);

} // namespace zephra::http
