#pragma once
// Test harness for zephra-cloud: starts the real server with a private PostgreSQL cluster in a
// temporary folder, and talks to it over loopback with plain HTTP and WebSocket clients.
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace cloud_test {

using nlohmann::json;

struct Server {
	std::string data_dir;
	std::vector<std::string> extra_args;
	int pid = -1;
	int port = 0;
	std::string anon_key;
	std::string start_line;

	// Starts the server and waits for its start line; returns an error text on failure.
	std::string start();
	void stop();  // SIGTERM and wait (clean shutdown stops the cluster)
	void kill();  // SIGKILL, no shutdown
	~Server();
};

std::string makeTempDir();
void removeTree(const std::string& path);

struct Response {
	int status = 0;
	std::map<std::string, std::string> headers;  // lower-case names
	std::string body;
	json parsed() const { return json::parse(body, nullptr, false); }
	std::string header(const std::string& name) const {
		auto it = headers.find(name);
		return it == headers.end() ? std::string() : it->second;
	}
};

Response request(int port, const std::string& method, const std::string& target, const std::string& body = {},
                 const std::map<std::string, std::string>& headers = {});

// Headers for a REST call: the anon key as apikey and the given token (or the anon key) as bearer.
std::map<std::string, std::string> authHeaders(const Server& server, const std::string& token = {},
                                               std::map<std::string, std::string> more = {});

struct User {
	std::string id;
	std::string email;
	std::string access_token;
	std::string refresh_token;
};
// Signs a fresh user up (the server must not require confirmation) and returns its session.
User signUp(const Server& server, const std::string& name);

// The id of `user`'s personal workspace (the server makes one at sign-up), or empty.
std::string personalWorkspace(const Server& server, const User& user);
// A shared workspace owned by `owner` with `member` joined in `role` through an invitation.
std::string sharedWorkspace(const Server& server, const User& owner, const User& member, const std::string& role);

// A Phoenix channel client over a real WebSocket; messages are collected by a background thread.
struct Realtime {
	boost::asio::io_context io;
	std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> ws;
	boost::beast::flat_buffer buffer;
	std::thread runner;
	std::mutex mutex;
	std::condition_variable arrived;
	std::deque<json> inbox;
	bool closed = false;
	int ref = 0;

	std::string connect(int port, const std::string& apikey);
	void send(const json& message);
	std::string nextRef() { return std::to_string(++ref); }
	// The first received message matching `pred`, removed from the inbox; nothing after `timeout_ms`.
	std::optional<json> waitFor(const std::function<bool(const json&)>& pred, int timeout_ms);
	~Realtime();
};

}  // namespace cloud_test
