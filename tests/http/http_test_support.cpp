/*
 * Provides the shared machinery of the HTTP tests: a complete GET payload as JSON, a blocking send
 * that turns the engine's callback into a return value, reproducible bodies and a whole-file
 * reader. The JSON overload of sendAndWait parses into an HttpRequestPayload and hands it to the
 * struct overload, which does the waiting. ScopedEnv saves the proxy variables of the process on
 * construction and restores them when it goes out of scope.
 */
#include "http_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

namespace zephra::testkit {

nlohmann::json basePayload(const std::string &url) {
	return {{"method", "GET"},          {"url", url},        {"headers", nlohmann::json::array()},
	        {"bodyMode", "none"},       {"followRedirects", true}, {"timeoutMs", 20000},
	        {"verifyTls", true}};
}

http::HttpResult sendAndWait(http::HttpEngine &engine, const nlohmann::json &payload, const std::string &request_id) {
	http::HttpRequestPayload request;
	// A parse problem is recorded as a non-fatal failure, and an empty HttpResult is returned so
	// the test carries on without a response.
	if (auto problem = http::readRequestPayload(payload, request)) {
		ADD_FAILURE() << *problem;
		return {};
	}
	return sendAndWait(engine, request, request_id);
}

http::HttpResult sendAndWait(http::HttpEngine &engine, const http::HttpRequestPayload &request, const std::string &request_id) {
	// The callback captures the shared pointer by value, so the promise stays alive as long as the
	// engine holds any copy of the callback, even after this frame has returned.
	auto promise = std::make_shared<std::promise<http::HttpResult>>();
	auto future = promise->get_future();
	engine.execute(request, request_id, [promise](http::HttpResult result) { promise->set_value(std::move(result)); });
	// The 60-second wait bounds a test whose exchange never completes.
	if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
		ADD_FAILURE() << "no answer within 60 s";
		engine.cancel(request_id);
		// After cancelling, this still blocks on the same future until the callback sets a value.
		return future.get();
	}
	return future.get();
}

std::string makeBody(const std::string &fill, size_t size) {
	std::string out;
	out.reserve(size);
	if (fill == "mix" || fill == "mixbadend") {
		static const std::string pattern = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
		while (out.size() < size) {
			out += pattern;
		}
		// Truncating to the exact size can cut a multi-byte character in the last pattern
		// repetition, as happens whenever size is not a whole number of patterns.
		out.resize(size);
		// The size check keeps back() off an empty string; 0xFF is never a valid byte in UTF-8, so
		// only the final byte is malformed.
		if (fill == "mixbadend" && size > 0) {
			out.back() = '\xFF';
		}
	} else if (fill == "bin") {
		out = "\x89PNG\r\n\x1a\n";
		// The seed is fixed, so every call with the same size yields the same bytes, and the
		// server and the test can rebuild identical bodies independently.
		uint32_t state = 2463534242u;
		while (out.size() < size) {
			state ^= state << 13;
			state ^= state >> 17;
			state ^= state << 5;
			// Each step mixes the state with three shift-and-XOR operations and appends only its
			// low byte.
			out += static_cast<char>(state & 0xFF);
		}
		// This matters only when size is below the signature's length, for example a size of 4
		// keeps the first 4 signature bytes.
		out.resize(size);
	} else {
		// Any other fill value, including "a" or an unknown word, gives size copies of 'a'.
		out.assign(size, 'a');
	}
	return out;
}

std::string readFile(const std::filesystem::path &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

} // namespace zephra::testkit

namespace zephra::testkit {

ScopedEnv::ScopedEnv(std::map<std::string, std::string> vars) {
	for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
		const char *old = std::getenv(name);
		// nullopt marks a variable that was unset, which the destructor must unset again instead
		// of setting it to an empty string.
		saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
		::unsetenv(name);
	}
	// The given values are applied after every listed proxy variable is cleared, so only these are
	// in effect during the test.
	for (const auto &[name, value] : vars) {
		::setenv(name.c_str(), value.c_str(), 1);
	}
}

// Restores each saved variable in the order it was recorded, setting its old value or unsetting
// it.
ScopedEnv::~ScopedEnv() {
	for (const auto &[name, value] : saved) {
		if (value) {
			::setenv(name.c_str(), value->c_str(), 1);
		} else {
			::unsetenv(name.c_str());
		}
	}
}

} // namespace zephra::testkit
