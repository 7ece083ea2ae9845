#pragma once

// Running generated snippets for real: a loopback server that records what arrives, and
// helpers that write a snippet to disk and run it with a time limit.

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zephra::snippettest {

struct Arrival {
	std::string method;
	std::string target; // path and query as sent
	std::multimap<std::string, std::string> headers; // names lower-cased
	std::string body;
	std::map<std::string, std::string> form; // multipart fields (name → content)
};

// Records every request; /redirect/X answers 302 to /run/X, anything else "snippet-ok".
class RecordingServer {
public:
	// port 0: any free port. With cert/key: TLS.
	explicit RecordingServer(int port = 0, const std::string &cert = "", const std::string &key = "");
	~RecordingServer();
	RecordingServer(const RecordingServer &) = delete;
	RecordingServer &operator=(const RecordingServer &) = delete;

	bool listening() const {
		return port_ > 0;
	}
	int port() const {
		return port_;
	}
	std::string url(const std::string &path) const;
	// Every arrival whose path starts with `prefix`.
	std::vector<Arrival> arrivals(const std::string &prefix) const;

private:
	std::unique_ptr<httplib::Server> server_;
	std::thread thread_;
	int port_ = 0;
	bool tls_ = false;
	mutable std::mutex mutex_;
	std::vector<Arrival> arrivals_;
};

struct RunResult {
	int exit_code = -1;
	std::string output; // standard output and error together
};

// Runs `command` with bash in `dir`, stdin from /dev/null, at most `seconds` long.
RunResult runIn(const std::filesystem::path &dir, const std::string &command, int seconds = 60, const std::string &env = "");

bool haveProgram(const std::string &name);
void writeFile(const std::filesystem::path &path, const std::string &text);

// A folder with node_modules holding the Node libraries the Node targets require (installed
// once with npm into the build tree and reused); nullopt when npm cannot provide them.
std::optional<std::filesystem::path> nodeLibraries();

} // namespace zephra::snippettest
