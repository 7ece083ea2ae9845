#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zephra::base {

// How much of an outside value an error message repeats: enough to recognise it, never a whole
// multi-megabyte input copied into every message, toast and log line.
inline constexpr size_t MAX_ECHOED_BYTES = 200;

// The text itself when short; else its first MAX_ECHOED_BYTES bytes, cut back to a whole UTF-8
// character, then "…".
std::string clipForMessage(std::string_view text, size_t max_bytes = MAX_ECHOED_BYTES);

} // namespace zephra::base
