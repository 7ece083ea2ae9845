#pragma once

namespace zephra::host {

// The desktop program: single-instance hand-over, the core, the GTK main window and its web
// view, until the last window closes. Returns the process exit code.
int runDesktop(int argc, char **argv);

} // namespace zephra::host
