#pragma once

#include "cli/module_entry.hpp"

#include <string>

namespace zephra::cli {

// A module that was found, opened and answered with a matching version. Its handle is never
// closed: the module runs until the process ends.
struct LoadedModule {
	const ZephraModule *module = nullptr; // null when loading failed
	std::string error;                    // why, when it failed
};

// Opens `file` from the first folder that holds it (the executable's own folder, then
// ../lib/zephra beside it; both from the executable's real path, /proc/self/exe, never from a
// search path the environment can change), looks up `entry` and checks that the module was built
// for this program's ABI and version.
LoadedModule loadModule(const char *file, const char *entry);

} // namespace zephra::cli
