// `zephra send` as a program of its own for the benchmarks (the application's entry point
// calls the same function for `zephra send`).
#include "http/send_command.hpp"

int main(int argc, char **argv) {
	return zephra::http::runSendCommand(argc, argv);
}
