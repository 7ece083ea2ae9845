#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zephra::http {

// Fired once to end one request in flight. Firing wakes the engine's I/O thread, which drops
// the transfer and answers "REQUEST_CANCELLED".
class CancelToken {
public:
	explicit CancelToken(std::function<void()> wake) : wake_(std::move(wake)) {
	}
	void fire() {
		if (!fired_.exchange(true) && wake_) {
			wake_();
		}
	}
	bool fired() const {
		return fired_.load();
	}

private:
	std::atomic<bool> fired_ {false};
	std::function<void()> wake_; // set once at creation, never changed
};

// Request id → token of the request in flight. The mutex is held only around map changes.
class HttpCancelRegistry {
public:
	// Replaces any token already held under the same id.
	void insert(const std::string &request_id, std::shared_ptr<CancelToken> token);
	// Removes and returns the entry (null when there is none).
	std::shared_ptr<CancelToken> take(const std::string &request_id);
	// Removes the entry only while it still holds `token`: a later request that reused the id
	// stays cancellable after the earlier one ends.
	void removeIfCurrent(const std::string &request_id, const std::shared_ptr<CancelToken> &token);
	bool contains(const std::string &request_id) const;
	size_t size() const;

private:
	mutable std::mutex mutex_;
	std::map<std::string, std::shared_ptr<CancelToken>> tokens_;
};

} // namespace zephra::http
