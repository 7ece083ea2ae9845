/*
 * Guards the single pending previous-version update with its mutex, so a check's replace and an
 * install's take never overlap.
 */
#include "host/update/previous_update.hpp"

namespace zephra::update {

void replacePendingPrevious(PendingPrevious &pending, FoundUpdate update) {
	std::lock_guard lock(pending.mutex);
	pending.update = std::move(update);
}

std::optional<FoundUpdate> takePendingPrevious(PendingPrevious &pending) {
	std::lock_guard lock(pending.mutex);
	std::optional<FoundUpdate> taken = std::move(pending.update);
	pending.update.reset();
	return taken;
}

} // namespace zephra::update
