/*
 * Starts a fixed set of threads that wait on one condition variable and take jobs from the front
 * of a shared deque. post appends under the mutex and wakes one thread. The destructor drops
 * queued jobs, wakes every thread and joins them.
 */
#include "bridge/worker_pool.hpp"

#include <cstdio>
#include <exception>

namespace zephra::bridge {

WorkerPool::WorkerPool(size_t threads) {
	// With zero threads, posted jobs would never run.
	if (threads == 0) {
		threads = 1;
	}
	for (size_t i = 0; i < threads; i++) {
		threads_.emplace_back([this] { loop(); });
	}
}

WorkerPool::~WorkerPool() {
	{
		std::lock_guard lock(mutex_);
		stopping_ = true;
		jobs_.clear();
	}
	wake_.notify_all();
	for (auto &thread : threads_) {
		thread.join();
	}
}

void WorkerPool::post(std::function<void()> job) {
	{
		std::lock_guard lock(mutex_);
		if (stopping_) {
			return;
		}
		jobs_.push_back(std::move(job));
	}
	wake_.notify_one();
}

void WorkerPool::loop() {
	for (;;) {
		std::function<void()> job;
		{
			std::unique_lock lock(mutex_);
			wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
			if (stopping_) {
				return;
			}
			job = std::move(jobs_.front());
			jobs_.pop_front();
		}
		job();
	}
}

} // namespace zephra::bridge
