#pragma once

namespace zephra::http {

// `zephra send --payload FILE` (or `-` for standard input): sends one request payload JSON
// object through the engine and prints the response payload JSON on standard output. A
// failure prints its error text on standard error and returns 1. `argv[0]` is "send".
int runSendCommand(int argc, char **argv);

} // namespace zephra::http
