// The `zephra` executable: the desktop window by default, and the subcommands that share the
// same core (serve mode, send, and the script helper the core starts for itself).
#include "cli/subcommands.hpp"
#include "zephra_version.hpp"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
	std::string first = argc > 1 ? argv[1] : "";
	if (first == "serve") {
		return zephra::cli::serve(argc - 1, argv + 1);
	}
	if (first == "send") {
		return zephra::cli::send(argc - 1, argv + 1);
	}
	if (first == "run") {
		return zephra::cli::run(argc - 1, argv + 1);
	}
	if (first == "script-worker") {
		return zephra::cli::scriptWorker(argc - 1, argv + 1);
	}
	if (first == "--version" || first == "version") {
		std::printf("Zephra %s\n", ZEPHRA_VERSION);
		return 0;
	}
	if (first == "--help" || first == "-h" || first == "help") {
		std::printf("usage:\n"
		            "  zephra [LINK…]             open the desktop window (links of orvane-api: are forwarded)\n"
		            "  zephra serve [OPTIONS]     serve the UI to a browser on 127.0.0.1 (see zephra serve --help)\n"
		            "  zephra send --payload FILE send one request payload (JSON; - reads standard input)\n"
		            "  zephra run SOURCE [OPTIONS] run a collection headless, for CI (see zephra run --help)\n"
		            "  zephra --version\n");
		return 0;
	}
	// Anything else (nothing, or links handed over by the desktop) opens the window.
	return zephra::cli::desktop(argc, argv);
}
