#include "base/memory_release.hpp"

#include <malloc.h>

namespace zephra::base {

void releaseFreedMemory() {
	::malloc_trim(0);
}

} // namespace zephra::base
