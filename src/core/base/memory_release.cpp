#include "base/memory_release.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace zephra::base {

void releaseFreedMemory() {
	::malloc_trim(0);
}

void preferHugePages(const void *data, size_t bytes) {
	constexpr uintptr_t HUGE_PAGE = 2u << 20;
	if (!data || bytes < 4 * HUGE_PAGE) {
		return;
	}
	uintptr_t start = (reinterpret_cast<uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
	uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
	if (end > start) {
		// Fails harmlessly where transparent huge pages are off or the range is not a private mapping.
		(void)::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
	}
}

} // namespace zephra::base
