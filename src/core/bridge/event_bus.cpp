/*
 * Listeners live in an id-keyed map under one mutex. subscribe hands out ids counting up from 1,
 * unsubscribe erases by id, and emit calls a snapshot of the listeners, in id order, outside the
 * lock.
 */
#include "bridge/event_bus.hpp"

#include <vector>

namespace zephra::bridge {

int EventBus::subscribe(Listener listener) {
	std::lock_guard lock(mutex_);
	int id = next_id_++;
	listeners_.emplace(id, std::move(listener));
	return id;
}

void EventBus::unsubscribe(int id) {
	std::lock_guard lock(mutex_);
	listeners_.erase(id);
}

size_t EventBus::emit(const std::string &event, const nlohmann::json &payload) {
	// Copy first: a listener may subscribe or unsubscribe while being called.
	std::vector<Listener> targets;
	{
		std::lock_guard lock(mutex_);
		for (const auto &entry : listeners_) {
			targets.push_back(entry.second);
		}
	}
	for (const auto &listener : targets) {
		listener(event, payload);
	}
	// The count is of the snapshot taken under the lock.
	return targets.size();
}

} // namespace zephra::bridge
