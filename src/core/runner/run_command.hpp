#pragma once

namespace zephra::runner {

// `zephra run SOURCE [options]`; argv[0] == "run". Returns the exit status: 0 everything
// passed, 1 a request or test failed (or the run was interrupted), 2 bad usage or an
// unreadable source.
int runRunCommand(int argc, char **argv);

} // namespace zephra::runner
