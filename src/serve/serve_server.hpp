#pragma once

#include <memory>
#include <string>

namespace zephra::app {
struct CoreServices;
}

namespace zephra::serve {

struct ServeOptions {
	int port = 0;      // 0 picks a free port
	std::string token; // empty makes a random 128-bit token
	// Largest bridge request body accepted; larger ones get 413 without being read whole.
	size_t max_body_bytes = 256u * 1024u * 1024u;
	// A Vite output folder served instead of the embedded UI (development only).
	std::string ui_dir;
	// A connection gets this long for each request head; past it, or past the number of
	// connections waiting for a head at once, it is ended.
	int head_limit_ms = 10000;
	size_t max_waiting_connections = 32;
};

struct ServeState;

// The command table and the embedded UI over a loopback-only HTTP server, for browsers on
// headless machines and for end-to-end tests.
class ServeServer {
public:
	ServeServer(app::CoreServices &core, ServeOptions options);
	~ServeServer();
	ServeServer(const ServeServer &) = delete;
	ServeServer &operator=(const ServeServer &) = delete;

	// Binds 127.0.0.1 and starts serving on background threads. Returns an error text, or
	// an empty string once the port is bound.
	std::string start();
	// Ends event streams and stops accepting; safe to call twice.
	void stop();

	int port() const;
	const std::string &token() const;
	std::string url() const; // http://127.0.0.1:{port}/?token={token}

private:
	std::unique_ptr<ServeState> state_;
};

// `zephra serve [--port N] [--data-dir DIR] [--token T] [--secrets system|memory] [--ui-dir DIR]`: prints the
// one address line, serves until SIGINT/SIGTERM, returns the exit code.
int runServeCommand(int argc, char **argv);

// A random 128-bit token as 32 lower-case hex digits.
std::string randomToken();

} // namespace zephra::serve
