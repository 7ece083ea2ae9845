/*
 * Runs posted tasks one at a time on a single worker thread, in the order they were posted. The
 * worker loop shares one mutex with post, drain and the destructor. It wakes on wake_ and signals
 * idle_ whenever the queue empties after a task, or when the chain stops.
 */
#include "cloud/sync_chain.hpp"

#include <cstdio>
#include <exception>

namespace zephra::cloud {

SyncChain::SyncChain(const char *name) : name_(name), thread_([this] { loop(); }) {
}

SyncChain::~SyncChain() {
	{
		std::lock_guard lock(mutex_);
		stopping_ = true;
		tasks_.clear();
	}
	wake_.notify_all();
	thread_.join();
}

void SyncChain::post(std::function<void()> task) {
	{
		std::lock_guard lock(mutex_);
		if (stopping_) {
			return;
		}
		tasks_.push_back(std::move(task));
	}
	wake_.notify_one();
}

void SyncChain::drain() {
	std::unique_lock lock(mutex_);
	idle_.wait(lock, [this] { return (tasks_.empty() && !running_task_) || stopping_; });
}

void SyncChain::loop() {
	std::unique_lock lock(mutex_);
	while (true) {
		wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
		if (stopping_) {
			idle_.notify_all();
			return;
		}
		auto task = std::move(tasks_.front());
		tasks_.pop_front();
		running_task_ = true;
		// The lock is released while the task runs so post and drain are not blocked by it;
		// running_task_ keeps drain waiting until the task returns.
		lock.unlock();
		try {
			task();
		} catch (const std::exception &e) {
			std::fprintf(stderr, "%s: a sync task failed: %s\n", name_, e.what());
		} catch (...) {
			std::fprintf(stderr, "%s: a sync task failed\n", name_);
		}
		lock.lock();
		running_task_ = false;
		if (tasks_.empty()) {
			idle_.notify_all();
		}
	}
}

} // namespace zephra::cloud
