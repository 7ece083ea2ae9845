#include "cli/subcommands.hpp"

#include "app/data_location.hpp"
#include "cli/module_loader.hpp"
#include "host/single_instance.hpp"
#include "http/send_command.hpp"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace zephra::cli {

namespace {

const ZephraModule *loadCore() {
	auto core = loadModule(ZEPHRA_CORE_FILE, ZEPHRA_CORE_ENTRY);
	if (!core.module) {
		std::fprintf(stderr, "zephra: the core module is not available: %s\n"
		                     "Rebuild Zephra (scripts/build.sh) or reinstall it.\n",
		             core.error.c_str());
	}
	return core.module;
}

int runInCore(int argc, char **argv) {
	const ZephraModule *core = loadCore();
	return core ? core->main(argc, argv) : 1;
}

} // namespace

int serve(int argc, char **argv) {
	return runInCore(argc, argv);
}

// The runner needs the whole pipeline (SpiderMonkey, the Postman reader, SQLite for database
// sources), so it lives in the core.
int run(int argc, char **argv) {
	return runInCore(argc, argv);
}

int scriptWorker(int argc, char **argv) {
	return runInCore(argc, argv);
}

// Linked into the executable itself: a one-shot request loads nothing but libcurl.
int send(int argc, char **argv) {
	return http::runSendCommand(argc, argv);
}

int desktop(int argc, char **argv) {
#ifdef ZEPHRA_HAS_DESKTOP
	// A second launch hands its links to the running window before loading anything: GTK and
	// WebKit alone take a few hundred milliseconds to load. (The window repeats the check, in
	// case two launches race.)
	char cwd[4096];
	host::Handover handover {std::vector<std::string>(argv, argv + argc), ::getcwd(cwd, sizeof cwd) ? cwd : ""};
	if (host::forwardToRunningInstance(host::SingleInstance::socketPathFor(app::defaultDataDir()), handover)) {
		return 0;
	}
	// The core first, from its absolute path: the desktop module names it as a dependency,
	// and the loader then reuses this copy instead of searching for one.
	auto core = loadModule(ZEPHRA_CORE_FILE, ZEPHRA_CORE_ENTRY);
	auto window = core.module ? loadModule(ZEPHRA_DESKTOP_FILE, ZEPHRA_DESKTOP_ENTRY) : LoadedModule {};
	if (!window.module) {
		std::fprintf(stderr, "zephra: the desktop window is not available: %s\n"
		                     "Run `zephra serve` and open the address it prints in a browser.\n",
		             core.module ? window.error.c_str() : core.error.c_str());
		return 1;
	}
	return window.module->main(argc, argv);
#else
	(void)argc;
	(void)argv;
	std::fprintf(stderr, "zephra: the desktop window is not available: this build has no desktop window.\n"
	                     "Run `zephra serve` and open the address it prints in a browser.\n");
	return 1;
#endif
}

} // namespace zephra::cli
