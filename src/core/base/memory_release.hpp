#pragma once

#include <cstddef>

namespace zephra::base {

// An answer this large (an import of a few hundred thousand requests) leaves behind a great many
// freed small blocks that the allocator keeps for later; they go back to the system once the
// answer is out, so a window that imported once does not stay a gigabyte large.
inline constexpr size_t LARGE_ANSWER_BYTES = 8u << 20;

// Returns the allocator's free memory to the system (every arena).
void releaseFreedMemory();

} // namespace zephra::base
