#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace zephra::bridge {

// Named events with JSON payloads, delivered to every subscriber (each desktop window, each
// serve-mode event stream). Emitting from any thread is allowed; subscribers marshal to
// their own thread.
class EventBus {
public:
	using Listener = std::function<void(const std::string &event, const nlohmann::json &payload)>;

	int subscribe(Listener listener);
	void unsubscribe(int id);
	// Returns how many subscribers were told: zero means nobody heard it.
	size_t emit(const std::string &event, const nlohmann::json &payload);

private:
	std::mutex mutex_;
	std::map<int, Listener> listeners_;
	int next_id_ = 1;
};

} // namespace zephra::bridge
