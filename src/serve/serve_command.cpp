/*
 * Runs `zephra serve`. It parses the options into server and core settings, starts the core
 * services and then the loopback server, and prints its address. It then blocks until SIGINT or
 * SIGTERM and stops the server. A usage error returns 2, a start failure returns 1, and help or a
 * normal stop returns 0.
 */
#include "app/core_services.hpp"
#include "serve/serve_server.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <string>

namespace zephra::serve {

namespace {

constexpr const char *USAGE =
    "usage: zephra serve [--port N] [--data-dir DIR] [--token T] [--secrets system|memory]\n"
    "                    [--ui-dir DIR]   (serve a Vite build folder instead of the built-in UI)\n";

int usageError(const std::string &message) {
	std::fprintf(stderr, "zephra serve: %s\n%s", message.c_str(), USAGE);
	return 2;
}

// Only digits are accepted, and at most five of them, so stoi cannot throw. For example, "70000"
// passes the digit check but fails the range test, while "-1" fails the digit check.
bool parsePort(const std::string &text, int &port) {
	if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
		return false;
	}
	port = std::stoi(text);
	return port <= 65535;
}

} // namespace

int runServeCommand(int argc, char **argv) {
	ServeOptions options;
	app::CoreOptions core_options;
	core_options.data_dir = app::defaultDataDir();
	core_options.script_worker = "/proc/self/exe"; // this executable answers `script-worker`
	// argv[0] is "serve".
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		// Takes the next argument as this option's value and moves i past it; returns false when
		// the option is the last argument.
		auto value = [&](std::string &out) {
			if (i + 1 >= argc) {
				return false;
			}
			out = argv[++i];
			return true;
		};
		std::string v;
		if (arg == "--port") {
			if (!value(v) || !parsePort(v, options.port)) {
				return usageError("--port needs a number from 0 to 65535");
			}
		} else if (arg == "--data-dir") {
			if (!value(v) || v.empty()) {
				return usageError("--data-dir needs a folder");
			}
			core_options.data_dir = v;
		} else if (arg == "--token") {
			if (!value(v) || v.empty()) {
				return usageError("--token needs a value");
			}
			options.token = v;
		} else if (arg == "--secrets") {
			if (!value(v) || (v != "system" && v != "memory")) {
				return usageError("--secrets takes system or memory");
			}
			core_options.secrets = v == "memory" ? app::SecretsMode::Memory : app::SecretsMode::System;
		} else if (arg == "--ui-dir") {
			if (!value(v) || v.empty()) {
				return usageError("--ui-dir needs a folder");
			}
			options.ui_dir = v;
		} else if (arg == "--help" || arg == "-h") {
			std::fputs(USAGE, stdout);
			return 0;
		} else {
			return usageError("unknown option " + arg);
		}
	}

	// Block the stop signals in every thread we start, so only sigwait below receives them.
	sigset_t stop_signals;
	sigemptyset(&stop_signals);
	sigaddset(&stop_signals, SIGINT);
	sigaddset(&stop_signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
	// SIGPIPE is ignored so that writing to a client that has gone away fails with an error
	// instead of ending the process.
	std::signal(SIGPIPE, SIG_IGN);

	std::unique_ptr<app::CoreServices> core;
	try {
		core = app::startCore(core_options);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "zephra serve: %s\n", e.what());
		return 1;
	}
	ServeServer server(*core, options);
	if (auto error = server.start(); !error.empty()) {
		std::fprintf(stderr, "zephra serve: %s\n", error.c_str());
		return 1;
	}
	std::cout << "Zephra serving at " << server.url() << std::endl;

	int received = 0;
	// Blocks the main thread until one of the blocked stop signals arrives; which signal it was
	// does not matter.
	sigwait(&stop_signals, &received);
	server.stop();
	return 0;
}

} // namespace zephra::serve
