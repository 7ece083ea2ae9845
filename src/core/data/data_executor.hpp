#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace zephra::data {

// One thread that runs database jobs in the order they were posted. The connection is used
// only from here, so SQLite never sees two threads and writes never interleave.
class DataExecutor {
public:
	DataExecutor();
	// Runs every job already posted, then stops: a save accepted before shutdown is written.
	~DataExecutor();
	DataExecutor(const DataExecutor &) = delete;
	DataExecutor &operator=(const DataExecutor &) = delete;

	void post(std::function<void()> job);

	// Posts `fn` and returns a future for its result (or its exception).
	template <typename F>
	auto submit(F fn) -> std::future<std::invoke_result_t<F>> {
		using R = std::invoke_result_t<F>;
		auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
		auto future = task->get_future();
		post([task] { (*task)(); });
		return future;
	}

	bool onExecutorThread() const {
		return std::this_thread::get_id() == thread_.get_id();
	}

private:
	void loop();

	std::mutex mutex_;
	std::condition_variable wake_;
	std::deque<std::function<void()>> jobs_;
	bool stopping_ = false;
	std::thread thread_;
};

} // namespace zephra::data
