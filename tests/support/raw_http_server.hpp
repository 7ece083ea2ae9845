#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zephra::testkit {

// One request exactly as it arrived on the wire.
struct RawExchange {
	std::string head; // request line and header lines, up to and including the blank line
	std::string body; // Content-Length bytes after the head
};

// A bare HTTP/1.1 server on 127.0.0.1 for what a library server hides or refuses: it records
// every request byte for byte (method tokens, header order and case, duplicates) and answers
// with whatever bytes the test scripts (odd reason phrases, non-ASCII header values).
// One connection at a time; each is closed after its answer.
class RawHttpServer {
public:
	// Returns the complete response bytes for a request.
	using Responder = std::function<std::string(const RawExchange &)>;

	explicit RawHttpServer(Responder respond);
	~RawHttpServer();
	RawHttpServer(const RawHttpServer &) = delete;
	RawHttpServer &operator=(const RawHttpServer &) = delete;

	int port() const {
		return port_;
	}
	std::string url(const std::string &path = "/") const;
	std::vector<RawExchange> exchanges() const;
	// Connections accepted so far (a request refused before sending leaves it at 0).
	size_t connectionCount() const {
		return connections_.load();
	}

	// A response with a Content-Length, for the common case.
	static std::string response(int status, const std::string &reason, const std::vector<std::string> &header_lines,
	                            const std::string &body);

private:
	void serve();

	Responder respond_;
	int listen_fd_ = -1;
	int port_ = 0;
	std::atomic<bool> stopping_ {false};
	std::atomic<size_t> connections_ {0};
	mutable std::mutex mutex_;
	std::vector<RawExchange> exchanges_;
	std::thread thread_;
};

} // namespace zephra::testkit
