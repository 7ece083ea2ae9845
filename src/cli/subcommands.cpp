#include "cli/subcommands.hpp"

#include "http/send_command.hpp"
#include "pipeline/script_worker.hpp"
#include "serve/serve_server.hpp"

#ifdef ZEPHRA_HAS_DESKTOP
#include "host/desktop_app.hpp"
#endif

#include <cstdio>

namespace zephra::cli {

int serve(int argc, char **argv) {
	return serve::runServeCommand(argc, argv);
}

int send(int argc, char **argv) {
	return http::runSendCommand(argc, argv);
}

int scriptWorker(int argc, char **argv) {
	return pipeline::runScriptWorker(argc, argv);
}

int desktop(int argc, char **argv) {
#ifdef ZEPHRA_HAS_DESKTOP
	return host::runDesktop(argc, argv);
#else
	(void)argc;
	(void)argv;
	std::fprintf(stderr, "This build of Zephra has no desktop window. Run `zephra serve` and open the address it prints.\n");
	return 1;
#endif
}

} // namespace zephra::cli
