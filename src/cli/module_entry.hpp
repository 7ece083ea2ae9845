#pragma once

// The one C entry point each loadable part of `zephra` exports. The executable itself holds only
// what a one-shot `zephra send` needs; the core (serve mode, the script helper) and the desktop
// window are shared objects opened on demand, so a short-lived process never loads GTK, WebKit,
// SpiderMonkey, SQLite or the keychain libraries.

#include <cstdint>

extern "C" {

// Raised whenever this struct or the meaning of its fields changes; `abi` stays the first field.
#define ZEPHRA_MODULE_ABI 1

struct ZephraModule {
	std::uint32_t abi;   // ZEPHRA_MODULE_ABI of the build that made the module
	const char *version; // the program version it was built with ("1.0.1")
	// Runs the module's part of the command line; returns the process exit code. The core
	// receives the subcommand's own arguments (argv[0] == "serve" or "script-worker"), the
	// desktop the whole command line.
	int (*main)(int argc, char **argv);
};

typedef const ZephraModule *(*ZephraModuleEntry)(void);

} // extern "C"

// Exported names of the entry points and the files that hold them (beside the executable, or in
// ../lib/zephra/ next to its folder).
#define ZEPHRA_CORE_ENTRY "zephra_core_module"
#define ZEPHRA_CORE_FILE "libzephra-core.so"
#define ZEPHRA_DESKTOP_ENTRY "zephra_desktop_module"
#define ZEPHRA_DESKTOP_FILE "zephra-desktop.so"
