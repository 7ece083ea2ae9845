#pragma once

// The cloud client's own thread and event loop: every account, backend and sync step runs
// here, one after another, so none of them needs a lock and none blocks the UI's thread.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace zephra::cloud {

class CloudWorker {
public:
	CloudWorker() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {
	}
	~CloudWorker() {
		work_.reset();
		io_.stop();
		if (thread_.joinable()) thread_.join();
	}
	CloudWorker(const CloudWorker &) = delete;
	CloudWorker &operator=(const CloudWorker &) = delete;

	void post(std::function<void()> job) {
		boost::asio::post(io_, std::move(job));
	}
	// Runs `job` on the worker and waits for its result (for callers that are not the worker).
	template <typename F>
	auto call(F job) -> decltype(job()) {
		std::packaged_task<decltype(job())()> task(std::move(job));
		auto result = task.get_future();
		boost::asio::post(io_, [&task] { task(); });
		return result.get();
	}
	boost::asio::io_context &context() {
		return io_;
	}
	bool onWorker() const {
		return std::this_thread::get_id() == thread_.get_id();
	}

private:
	boost::asio::io_context io_;
	boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
	std::thread thread_;
};

} // namespace zephra::cloud
