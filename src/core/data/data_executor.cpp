/*
 * Runs posted jobs in order on one worker thread: post queues each job under the mutex and wakes
 * the thread, and the destructor's stop flag ends the loop only once the queue is empty.
 */
#include "data/data_executor.hpp"

#include <cstdio>
#include <exception>

namespace zephra::data {

DataExecutor::DataExecutor() : thread_([this] { loop(); }) {
}

DataExecutor::~DataExecutor() {
	{
		std::lock_guard lock(mutex_);
		stopping_ = true;
	}
	wake_.notify_all();
	thread_.join();
}

void DataExecutor::post(std::function<void()> job) {
	{
		std::lock_guard lock(mutex_);
		jobs_.push_back(std::move(job));
	}
	wake_.notify_one();
}

void DataExecutor::loop() {
	for (;;) {
		std::function<void()> job;
		{
			std::unique_lock lock(mutex_);
			wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
			if (jobs_.empty()) {
				return; // stopping and drained
			}
			job = std::move(jobs_.front());
			jobs_.pop_front();
		}
		// The job runs with the lock released, so a job may post further jobs without deadlocking.
		try {
			job();
		} catch (const std::exception &e) {
			// Jobs report their own failures; one that escapes must not end the thread.
			std::fprintf(stderr, "zephra: data job failed: %s\n", e.what());
		} catch (...) {
			std::fprintf(stderr, "zephra: data job failed\n");
		}
	}
}

} // namespace zephra::data
