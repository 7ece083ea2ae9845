#pragma once

// The serial task chain of workspace sync: one thread running tasks alone, in the order they
// were scheduled. A task that throws is written to stderr and the chain goes on.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zephra::cloud {

class SyncChain {
public:
	explicit SyncChain(const char *name);
	// Drops tasks not yet started, finishes the running one, joins.
	~SyncChain();
	SyncChain(const SyncChain &) = delete;
	SyncChain &operator=(const SyncChain &) = delete;

	void post(std::function<void()> task);
	// Waits until every task posted before this call has run (tests and shutdown order).
	void drain();

private:
	void loop();

	const char *name_;
	std::mutex mutex_;
	std::condition_variable wake_;
	std::condition_variable idle_;
	std::deque<std::function<void()>> tasks_;
	bool running_task_ = false;
	bool stopping_ = false;
	std::thread thread_;
};

} // namespace zephra::cloud
