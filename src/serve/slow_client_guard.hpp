#pragma once

// The HTTP library reads a request head with a time-out per read, not per head: a client that
// sends one byte every few seconds keeps a server thread for hours, and enough of them stall
// every bridge call. This guard watches the server's connections from outside the library and
// ends those that have not finished a head in time, and the oldest when too many are waiting.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zephra::serve {

struct SlowClientLimits {
	std::chrono::milliseconds head_limit {10000}; // from connecting, or from the last answer, to a whole head
	size_t max_waiting = 32;                      // connections waiting for their head at once
	std::chrono::milliseconds sweep_every {200};
};

class SlowClientGuard {
public:
	SlowClientGuard(int port, SlowClientLimits limits);
	~SlowClientGuard(); // stops watching
	SlowClientGuard(const SlowClientGuard &) = delete;
	SlowClientGuard &operator=(const SlowClientGuard &) = delete;

	// A whole request head has arrived on the connection from this peer (called before routing).
	void headArrived(const std::string &remote_addr, int remote_port);
	// Its answer is written: the connection waits for its next head again.
	void answered(const std::string &remote_addr, int remote_port);

private:
	struct Connection {
		int fd = -1;
		std::chrono::steady_clock::time_point since;
		bool waiting = true;
		bool seen = false; // found in the last sweep
	};
	void run();
	void sweep();

	int port_;
	SlowClientLimits limits_;
	std::mutex mutex_;
	std::condition_variable wake_;
	bool stopping_ = false;
	std::map<std::string, Connection> connections_; // keyed by "address port"
	std::thread thread_;
};

} // namespace zephra::serve
