#pragma once

#include "support/loopback_http_server.hpp"

#include <map>
#include <mutex>
#include <string>

namespace zephra::updatetest {

// Where the hosted backend's public storage keeps the update manifests.
inline constexpr const char *MANIFESTS = "/storage/v1/object/public/zephra-updates/";

// What the loopback server answers for one path.
struct Answer {
	int status = 200;
	std::string body;
	bool chunked = false; // no Content-Length
};

// The hosted backend's public storage, played by a loopback server whose answers the test sets;
// 404 for any path without one.
class UpdateServer {
public:
	UpdateServer();

	void set(const std::string &path, Answer answer);
	// The Accept header of the last request for `path` ("" when none came).
	std::string accept(const std::string &path);
	std::string url(const std::string &path = "") const {
		return server_.url(path);
	}

private:
	std::mutex mutex_;
	std::map<std::string, Answer> answers_;
	std::map<std::string, std::string> accepts_;
	testkit::LoopbackHttpServer server_;
};

} // namespace zephra::updatetest
