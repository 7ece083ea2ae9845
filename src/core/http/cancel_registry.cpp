/*
 * Keeps one cancel token per request id, guarded by a mutex so any thread may call in. A later
 * insert for the same id replaces the earlier token; take hands the token out and forgets it.
 */
#include "http/cancel_registry.hpp"

namespace zephra::http {

void HttpCancelRegistry::insert(const std::string &request_id, std::shared_ptr<CancelToken> token) {
	std::lock_guard lock(mutex_);
	tokens_[request_id] = std::move(token);
}

std::shared_ptr<CancelToken> HttpCancelRegistry::take(const std::string &request_id) {
	std::lock_guard lock(mutex_);
	auto it = tokens_.find(request_id);
	if (it == tokens_.end()) {
		return nullptr;
	}
	auto token = std::move(it->second);
	tokens_.erase(it);
	return token;
}

void HttpCancelRegistry::removeIfCurrent(const std::string &request_id, const std::shared_ptr<CancelToken> &token) {
	std::lock_guard lock(mutex_);
	auto it = tokens_.find(request_id);
	// Compares token pointers, so a finishing request cannot remove a newer token inserted under
	// its id.
	if (it != tokens_.end() && it->second == token) {
		tokens_.erase(it);
	}
}

bool HttpCancelRegistry::contains(const std::string &request_id) const {
	std::lock_guard lock(mutex_);
	return tokens_.count(request_id) > 0;
}

size_t HttpCancelRegistry::size() const {
	std::lock_guard lock(mutex_);
	return tokens_.size();
}

} // namespace zephra::http
