#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zephra::bridge {

// A fixed set of threads draining one FIFO of jobs: where async commands do their blocking
// disk or database work without holding up the event thread.
class WorkerPool {
public:
	explicit WorkerPool(size_t threads);
	~WorkerPool(); // drains nothing further: pending jobs are dropped, running ones finish
	WorkerPool(const WorkerPool &) = delete;
	WorkerPool &operator=(const WorkerPool &) = delete;

	void post(std::function<void()> job);

private:
	void loop();

	std::mutex mutex_;
	std::condition_variable wake_;
	std::deque<std::function<void()>> jobs_;
	bool stopping_ = false;
	std::vector<std::thread> threads_;
};

} // namespace zephra::bridge
