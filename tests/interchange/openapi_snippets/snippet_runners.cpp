/*
 * Runs generated snippets against a loopback server. RecordingServer answers every method on every
 * path and keeps a copy of each request, while writeFile and runIn put a snippet on disk and run
 * it through bash with a time limit. Request handlers run on the server's own thread and append
 * arrivals under the mutex. arrivals() reads under the same lock, so a test can inspect what
 * arrived once the run has finished.
 */
#include "snippet_runners.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zephra::snippettest {

namespace fs = std::filesystem;

RecordingServer::RecordingServer(int port, const std::string &cert, const std::string &key) {
	if (!cert.empty()) {
		server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
		tls_ = true;
	} else {
		server_ = std::make_unique<httplib::Server>();
	}
	// Header names are lower-cased so lookups need not care how a client spelled them; multipart
	// parts go into form by field name, keeping only their content.
	auto record = [this](const httplib::Request &req, httplib::Response &res) {
		Arrival a;
		a.method = req.method;
		a.target = req.target;
		for (const auto &[name, value] : req.headers) {
			std::string lower = name;
			for (char &c : lower) {
				c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			}
			a.headers.emplace(lower, value);
		}
		a.body = req.body;
		for (const auto &[name, file] : req.files) {
			a.form[name] = file.content;
		}
		{
			std::lock_guard lock(mutex_);
			arrivals_.push_back(std::move(a));
		}
		// The arrival is stored before the redirect is answered, so both hops of a followed
		// redirect are recorded. "/redirect/" is ten characters, so "/redirect/abc" gets Location
		// "/run/abc".
		if (req.path.rfind("/redirect/", 0) == 0) {
			res.status = 302;
			res.set_header("Location", "/run/" + req.path.substr(10));
			return;
		}
		res.set_content("snippet-ok", "text/plain");
	};
	// A request without Content-Length or chunking has no body; the library would wait for one
	// (curl sends a body-less PATCH or DELETE that way), so such requests are answered here.
	server_->set_pre_routing_handler([record](const httplib::Request &req, httplib::Response &res) {
		if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
			return httplib::Server::HandlerResponse::Unhandled;
		}
		record(req, res);
		return httplib::Server::HandlerResponse::Handled;
	});
	server_->Get(".*", record);
	server_->Post(".*", record);
	server_->Put(".*", record);
	server_->Patch(".*", record);
	server_->Delete(".*", record);
	server_->Options(".*", record);
	// With port 0 the library picks a free port and returns it. A fixed port that cannot be bound
	// leaves port_ at 0, which makes listening() false and skips starting the thread.
	if (port == 0) {
		port_ = server_->bind_to_any_port("127.0.0.1");
	} else {
		port_ = server_->bind_to_port("127.0.0.1", port) ? port : 0;
	}
	if (port_ <= 0) {
		return;
	}
	thread_ = std::thread([this] { server_->listen_after_bind(); });
	// Waits at most five seconds for the accept loop, so a URL from url() is not used before the
	// server takes connections.
	auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (!server_->is_running() && std::chrono::steady_clock::now() < until) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

RecordingServer::~RecordingServer() {
	server_->stop();
	// When binding failed no thread was started, so there is nothing to join.
	if (thread_.joinable()) {
		thread_.join();
	}
}

std::string RecordingServer::url(const std::string &path) const {
	return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Arrival> RecordingServer::arrivals(const std::string &prefix) const {
	std::lock_guard lock(mutex_);
	std::vector<Arrival> out;
	for (const auto &a : arrivals_) {
		if (a.target.rfind(prefix, 0) == 0) {
			out.push_back(a);
		}
	}
	return out;
}

namespace {

// Wraps text in single quotes for the shell; each quote inside becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string shellQuote(const std::string &text) {
	std::string out = "'";
	for (char c : text) {
		out += c == '\'' ? std::string("'\\''") : std::string(1, c);
	}
	return out + "'";
}

std::string readAll(const fs::path &path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream out;
	out << in.rdbuf();
	return out.str();
}

} // namespace

void writeFile(const fs::path &path, const std::string &text) {
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary) << text;
}

RunResult runIn(const fs::path &dir, const std::string &command, int seconds, const std::string &env) {
	fs::create_directories(dir);
	fs::path out = dir / "run-output.txt";
	// env is pasted in unquoted before timeout, so it can carry assignments such as NAME=value for
	// the child. Output and errors go together to run-output.txt in dir, replaced on each run.
	std::string line = "cd " + shellQuote(dir.string()) + " && " + env + " timeout " + std::to_string(seconds) + " bash -c " +
	                   shellQuote(command) + " < /dev/null > " + shellQuote(out.string()) + " 2>&1";
	int status = std::system(line.c_str());
	RunResult result;
	// A run ended by a signal has no exit status and reports -1; when timeout stops the command,
	// timeout's own exit code is what comes back.
	result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	result.output = readAll(out);
	return result;
}

bool haveProgram(const std::string &name) {
	// command -v exits with 0 only when the name resolves to something the shell can run.
	return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

std::optional<fs::path> nodeLibraries() {
	// Installed from the committed lockfile by the set-up script (npm ci).
	fs::path dir = ZEPHRA_SNIPPET_NODE_RUNTIME;
	const char *packages[] = {"axios", "follow-redirects", "request", "unirest", "jsdom", "jquery"};
	// Any package missing its package.json makes the whole folder unusable, so the first gap
	// returns nullopt.
	for (const char *p : packages) {
		if (!fs::exists(dir / "node_modules" / p / "package.json")) {
			return std::nullopt;
		}
	}
	return dir;
}

} // namespace zephra::snippettest
