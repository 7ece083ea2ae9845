#pragma once

#include "host/update/update_check.hpp"

#include <mutex>
#include <optional>

namespace zephra::update {

// The previous-version update found by the last check, waiting for an install. The lock is
// held only while the value is replaced or taken, never during network or file work.
struct PendingPrevious {
	std::mutex mutex;
	std::optional<FoundUpdate> update;
};

void replacePendingPrevious(PendingPrevious &pending, FoundUpdate update);
// Takes the value out, leaving it empty: a failed install needs a new check, and of two
// concurrent installs only the first gets the update.
std::optional<FoundUpdate> takePendingPrevious(PendingPrevious &pending);

} // namespace zephra::update
