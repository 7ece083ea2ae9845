#pragma once

#include "http/http_engine.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::testkit {

// A GET payload with every required key; tests change what they exercise.
nlohmann::json basePayload(const std::string &url);

// Sends through the engine and waits for the answer (a hung exchange fails the test after
// 60 s instead of hanging the suite).
http::HttpResult sendAndWait(http::HttpEngine &engine, const nlohmann::json &payload,
                             const std::string &request_id = "test-request");
// The same for a payload built in the test (core-only fields such as the network settings).
http::HttpResult sendAndWait(http::HttpEngine &engine, const http::HttpRequestPayload &request,
                             const std::string &request_id = "test-request");

// Deterministic bodies the test server serves and the tests rebuild to compare:
// "a" (ASCII), "mix" (1- to 4-byte UTF-8 characters in turn, so chunk boundaries cut them),
// "mixbadend" (the same with one invalid last byte), "bin" (a PNG signature, then bytes
// that are not UTF-8).
std::string makeBody(const std::string &fill, size_t size);

// The whole file's bytes ("" when it cannot be read): spill files compared with the body sent.
std::string readFile(const std::filesystem::path &path);

// Sets the proxy variables (every other one of them unset) for one test and puts the old
// values back.
struct ScopedEnv {
	std::vector<std::pair<std::string, std::optional<std::string>>> saved;
	explicit ScopedEnv(std::map<std::string, std::string> vars);
	~ScopedEnv();
	ScopedEnv(const ScopedEnv &) = delete;
	ScopedEnv &operator=(const ScopedEnv &) = delete;
};

} // namespace zephra::testkit
