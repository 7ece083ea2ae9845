// The desktop window as a loadable module: the executable opens it only when a window is asked
// for, so no other subcommand pays for loading GTK and WebKit.
#include "cli/module_entry.hpp"
#include "host/desktop_app.hpp"
#include "zephra_version.hpp"

namespace {

const ZephraModule DESKTOP_MODULE {ZEPHRA_MODULE_ABI, ZEPHRA_VERSION, zephra::host::runDesktop};

} // namespace

extern "C" __attribute__((visibility("default"))) const ZephraModule *zephra_desktop_module(void) {
	return &DESKTOP_MODULE;
}
