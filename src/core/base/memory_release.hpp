#pragma once

#include <cstddef>

namespace zephra::base {

// An answer this large (an import of a few hundred thousand requests) leaves behind a great many
// freed small blocks that the allocator keeps for later; they go back to the system once the
// answer is out, so a window that imported once does not stay a gigabyte large.
inline constexpr size_t LARGE_ANSWER_BYTES = 8u << 20;

// Returns the allocator's free memory to the system (every arena).
void releaseFreedMemory();

// Asks the kernel to back a large buffer (hundreds of megabytes of import records) with huge
// pages: filling it then takes a few hundred page faults instead of a hundred thousand. Only a
// hint; buffers under a few megabytes are left alone.
void preferHugePages(const void *data, size_t bytes);

} // namespace zephra::base
