// The core as a loadable module: serve mode, collection runs and the script helper, with every library they
// need (SQLite, the keychain, SpiderMonkey, the HTTP server). The desktop module links to it.
#include "cli/module_entry.hpp"
#include "pipeline/script_worker.hpp"
#include "runner/run_command.hpp"
#include "serve/serve_server.hpp"
#include "zephra_version.hpp"

#include <cstdio>
#include <string>

namespace {

int coreMain(int argc, char **argv) {
	std::string command = argc > 0 ? argv[0] : "";
	if (command == "serve") {
		return zephra::serve::runServeCommand(argc, argv);
	}
	if (command == "run") {
		return zephra::runner::runRunCommand(argc, argv);
	}
	if (command == "script-worker") {
		return zephra::pipeline::runScriptWorker(argc, argv);
	}
	std::fprintf(stderr, "zephra: the core has no subcommand %s\n", command.c_str());
	return 2;
}

const ZephraModule CORE_MODULE {ZEPHRA_MODULE_ABI, ZEPHRA_VERSION, coreMain};

} // namespace

extern "C" __attribute__((visibility("default"))) const ZephraModule *zephra_core_module(void) {
	return &CORE_MODULE;
}
