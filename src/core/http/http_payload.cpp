/*
 * Turns a JSON request object into an HttpRequestPayload, field by field, through
 * readRequestPayload. Required keys are read with nlohmann's `at` and `get`, which throw when a
 * key is missing or has the wrong type. Malformed header pairs or credential header names are
 * instead returned as a message.
 */
#include "http/http_payload.hpp"

#include <cmath>
#include <limits>

namespace zephra::http {

using nlohmann::json;

namespace {

// An absent or null key adds nothing and succeeds. Otherwise each element must be a two-string
// array, or the message names its index, such as `headers[2]`; pairs before that index stay
// appended to `out`.
std::optional<std::string> readPairs(const json &req, const char *key, std::vector<HeaderPair> &out) {
	auto it = req.find(key);
	if (it == req.end() || it->is_null()) {
		return std::nullopt;
	}
	for (size_t i = 0; i < it->size(); i++) {
		const json &pair = (*it)[i];
		if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
			return std::string("expected a [name, value] pair of strings at `") + key + "[" + std::to_string(i) + "]`";
		}
		out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
	}
	return std::nullopt;
}

uint64_t readUnsigned(const json &value) {
	if (value.is_number_float()) {
		double d = value.get<double>();
		// Negative values, zero and NaN all fail `d > 0` and give 0. Values at or above 1.8e19
		// clamp to the uint64 maximum. Anything else truncates, so 2500.9 gives 2500.
		if (!(d > 0)) {
			return 0;
		}
		return d >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(d);
	}
	return value.get<uint64_t>();
}

std::optional<std::string> optionalString(const json &object, const char *key) {
	auto it = object.find(key);
	if (it == object.end() || it->is_null()) {
		return std::nullopt;
	}
	return it->get<std::string>();
}

} // namespace

// Returns nullopt on success. When a problem is returned, `out` may already be partly filled.
std::optional<std::string> readRequestPayload(const json &req, HttpRequestPayload &out) {
	out.method = req.at("method").get<std::string>();
	out.url = req.at("url").get<std::string>();
	if (auto problem = readPairs(req, "headers", out.headers)) {
		return problem;
	}
	out.body_mode = req.at("bodyMode").get<std::string>();
	out.raw_body = optionalString(req, "rawBody");
	out.binary_path = optionalString(req, "binaryPath");
	if (auto it = req.find("formData"); it != req.end() && it->is_array()) {
		for (const json &part : *it) {
			out.form_data.push_back(FormPart {part.at("key").get<std::string>(), part.at("value").get<std::string>(),
			                                  part.at("type").get<std::string>(), optionalString(part, "filePath")});
		}
	}
	if (auto problem = readPairs(req, "urlencoded", out.urlencoded)) {
		return problem;
	}
	out.follow_redirects = req.at("followRedirects").get<bool>();
	out.timeout_ms = readUnsigned(req.at("timeoutMs"));
	out.verify_tls = req.at("verifyTls").get<bool>();
	// noProxy and digestAuth are set only when they are present with the right JSON type;
	// otherwise `out` keeps its prior values.
	if (auto it = req.find("noProxy"); it != req.end() && it->is_boolean()) {
		out.no_proxy = it->get<bool>();
	}
	if (auto it = req.find("digestAuth"); it != req.end() && it->is_object()) {
		// A missing username or password becomes an empty string.
		out.digest_auth = DigestAuth {optionalString(*it, "username").value_or(""), optionalString(*it, "password").value_or("")};
	}
	if (auto it = req.find("credentialHeaders"); it != req.end() && it->is_array()) {
		for (size_t i = 0; i < it->size(); i++) {
			const json &name = (*it)[i];
			if (!name.is_string()) {
				return "expected a header name string at `credentialHeaders[" + std::to_string(i) + "]`";
			}
			out.credential_headers.push_back(name.get<std::string>());
		}
	}
	return std::nullopt;
}

} // namespace zephra::http
