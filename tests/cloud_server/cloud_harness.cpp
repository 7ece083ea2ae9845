/*
 * Starts the cloud server binary as a child process and gives tests blocking helpers for HTTP,
 * accounts and workspaces, plus a minimal websocket client. Server::start forks and execs the
 * binary, then reads the port and anon key from its first stdout line; stop and kill signal the
 * child and reap it. Each request call opens its own connection. Realtime::connect does a
 * synchronous handshake, then a read loop on its own thread fills an inbox that waitFor searches
 * under the shared mutex.
 */
#include "cloud_harness.hpp"

#include <fcntl.h>
#include <future>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>

namespace cloud_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string makeTempDir() {
	// mkdtemp replaces the XXXXXX in place; an empty string means it failed.
	char tmpl[] = "/tmp/zcloud.XXXXXX";
	char* dir = mkdtemp(tmpl);
	return dir ? dir : "";
}

void removeTree(const std::string& path) {
	std::error_code ec;
	std::filesystem::remove_all(path, ec);
}

std::string Server::start() {
	int out[2];
	if (pipe(out) != 0) return "pipe failed";
	// Port 0 lets the server choose a port, which it reports on its start line.
	std::vector<std::string> args = {ZEPHRA_CLOUD_BIN, "--data-dir", data_dir, "--port", "0"};
	args.insert(args.end(), extra_args.begin(), extra_args.end());
	pid = fork();
	if (pid == 0) {
		// The child's stdout goes into the pipe. _exit(127) is reached only if execv fails.
		dup2(out[1], 1);
		close(out[0]);
		close(out[1]);
		std::vector<char*> argv;
		for (auto& a : args) argv.push_back(a.data());
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(out[1]);
	std::string line;
	char c;
	while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
	close(out[0]);
	start_line = line;
	static const std::regex pattern(R"(^Zephra Cloud at http://127\.0\.0\.1:(\d+) anon key (\S+)$)");
	std::smatch m;
	// A line that does not match stops the child and returns the text that was seen.
	if (!std::regex_match(line, m, pattern)) {
		stop();
		return "unexpected start line: " + line;
	}
	port = std::stoi(m[1]);
	anon_key = m[2];
	return {};
}

void Server::stop() {
	// A pid of 0 or less means nothing is running. Setting it to -1 after reaping makes repeated
	// calls, including the destructor's, do nothing.
	if (pid <= 0) return;
	::kill(pid, SIGTERM);
	int status = 0;
	waitpid(pid, &status, 0);
	pid = -1;
}

void Server::kill() {
	if (pid <= 0) return;
	::kill(pid, SIGKILL);
	int status = 0;
	waitpid(pid, &status, 0);
	pid = -1;
}

Server::~Server() { stop(); }

Response request(int port, const std::string& method, const std::string& target, const std::string& body,
                 const std::map<std::string, std::string>& headers) {
	net::io_context io;
	beast::tcp_stream stream(io);
	// One 60-second deadline covers connect, write and read.
	stream.expires_after(std::chrono::seconds(60));
	stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
	http::request<http::string_body> req{http::string_to_verb(method), target, 11};
	req.set(http::field::host, "127.0.0.1");
	for (const auto& [k, v] : headers) req.set(k, v);
	// A body and a JSON content type are set for any non-empty body, and for POST or PATCH even
	// when the body is empty. A content type supplied by the caller is kept.
	if (!body.empty() || method == "POST" || method == "PATCH") {
		if (req.find(http::field::content_type) == req.end()) req.set(http::field::content_type, "application/json");
		req.body() = body;
	}
	req.prepare_payload();
	// A server may answer a body it refuses (too large) before it has read it all and close;
	// the write then fails with a broken pipe, but its answer is still there to read.
	beast::error_code write_error;
	http::write(stream, req, write_error);
	beast::flat_buffer buffer;
	http::response_parser<http::string_body> parser;
	// The response body is limited to 64 MiB, and a HEAD reply is parsed without a body.
	parser.body_limit(64 * 1024 * 1024);
	if (method == "HEAD") parser.skip(true);
	beast::error_code ec;
	http::read(stream, buffer, parser, ec);
	Response out;
	// A read failure is reported as status -1 with the error text as the body.
	if (ec) {
		out.status = -1;
		out.body = ec.message();
		return out;
	}
	auto res = parser.release();
	out.status = static_cast<int>(res.result_int());
	for (const auto& f : res) {
		std::string name(f.name_string());
		// Header names are lowercased, and a repeated header keeps its last value.
		for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
		out.headers[name] = std::string(f.value());
	}
	out.body = res.body();
	return out;
}

std::map<std::string, std::string> authHeaders(const Server& server, const std::string& token,
                                               std::map<std::string, std::string> more) {
	more["apikey"] = server.anon_key;
	// An empty token falls back to the anon key as the bearer.
	more["authorization"] = "Bearer " + (token.empty() ? server.anon_key : token);
	return more;
}

User signUp(const Server& server, const std::string& name) {
	// Every character that is not a letter or digit becomes '-'. A random suffix below 1000000000
	// keeps emails distinct, so "Kim" gives "kim-<n>@example.test".
	static std::mt19937_64 rng(std::random_device{}());
	User user;
	std::string local;
	for (char c : name) local += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '-';
	user.email = local + "-" + std::to_string(rng() % 1000000000) + "@example.test";
	json body = {{"email", user.email}, {"password", "correct horse 1"}, {"data", {{"full_name", name}}}};
	auto r = request(server.port, "POST", "/auth/v1/signup", body.dump(), {{"apikey", server.anon_key}});
	auto j = r.parsed();
	// Throws unless the reply is 200 and carries an access token.
	if (r.status != 200 || !j.contains("access_token")) throw std::runtime_error("signup failed: " + r.body);
	user.id = j["user"]["id"];
	user.access_token = j["access_token"];
	user.refresh_token = j["refresh_token"];
	return user;
}

std::string personalWorkspace(const Server& server, const User& user) {
	// Returns the first membership whose workspace is personal, or an empty string when there is
	// none.
	auto r = request(server.port, "GET", "/rest/v1/workspace_members?select=workspace_id,workspaces(is_personal)&user_id=eq." + user.id,
	                 {}, authHeaders(server, user.access_token));
	auto rows = r.parsed();
	if (rows.is_array())
		for (const auto& row : rows)
			if (row["workspaces"]["is_personal"] == true) return row["workspace_id"];
	return {};
}

std::string sharedWorkspace(const Server& server, const User& owner, const User& member, const std::string& role) {
	// Each call throws on a status of 300 or above. The owner's invitation token is then accepted
	// with the member's token.
	auto rpc = [&](const std::string& name, const json& args, const std::string& token) {
		auto r = request(server.port, "POST", "/rest/v1/rpc/" + name, args.dump(), authHeaders(server, token));
		if (r.status >= 300) throw std::runtime_error(name + " failed: " + r.body);
		return r.parsed();
	};
	std::string ws = rpc("create_shared_workspace", {{"ws_name", "Team"}}, owner.access_token);
	auto invite = rpc("create_workspace_invitation", {{"ws_id", ws}, {"member_role", role}}, owner.access_token);
	rpc("accept_workspace_invitation", {{"invite_token", invite["invite_token"]}}, member.access_token);
	return ws;
}

// ---- realtime client ---------------------------------------------------------------------

namespace {
void readLoop(Realtime* rt) {
	rt->ws->async_read(rt->buffer, [rt](beast::error_code ec, size_t) {
		if (ec) {
			std::lock_guard lock(rt->mutex);
			rt->closed = true;
			rt->arrived.notify_all();
			return;
		}
		// Frames are parsed without exceptions, and only JSON objects get the arrival timestamp.
		auto msg = json::parse(beast::buffers_to_string(rt->buffer.data()), nullptr, false);
		// When it arrived, for the fan-out benchmark (steady clock, nanoseconds).
		if (msg.is_object())
			msg["_received_ns"] = std::chrono::duration_cast<std::chrono::nanoseconds>(
			                          std::chrono::steady_clock::now().time_since_epoch())
			                          .count();
		// The buffer is emptied before the next read so each frame is parsed on its own.
		rt->buffer.consume(rt->buffer.size());
		{
			std::lock_guard lock(rt->mutex);
			rt->inbox.push_back(msg);
		}
		rt->arrived.notify_all();
		// The read is re-armed only after a success; an error leaves the loop stopped and closed
		// set.
		readLoop(rt);
	});
}
}  // namespace

// Connect and handshake are synchronous; the read loop is armed before io.run starts on the runner
// thread.
std::string Realtime::connect(int port, const std::string& apikey) {
	ws.emplace(io);
	beast::error_code ec;
	beast::get_lowest_layer(*ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
	if (ec) return ec.message();
	ws->handshake("127.0.0.1", "/realtime/v1/websocket?apikey=" + apikey + "&vsn=1.0.0", ec);
	if (ec) return ec.message();
	readLoop(this);
	runner = std::thread([this] { io.run(); });
	return {};
}

// The write is posted to the io thread, and the caller waits up to 10 seconds for it to complete.
void Realtime::send(const json& message) {
	auto text = std::make_shared<std::string>(message.dump());
	std::promise<void> done;
	auto future = done.get_future();
	net::post(io, [this, text, &done] {
		ws->text(true);
		ws->async_write(net::buffer(*text), [text, &done](beast::error_code, size_t) { done.set_value(); });
	});
	future.wait_for(std::chrono::seconds(10));
}

// Returns and removes the first matching message, or nullopt once the socket is closed with no
// match or the deadline passes.
std::optional<json> Realtime::waitFor(const std::function<bool(const json&)>& pred, int timeout_ms) {
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	std::unique_lock lock(mutex);
	while (true) {
		for (auto it = inbox.begin(); it != inbox.end(); ++it) {
			if (pred(*it)) {
				json found = *it;
				inbox.erase(it);
				return found;
			}
		}
		if (closed) return std::nullopt;
		// On timeout, one last scan catches a message that arrived just as the deadline passed.
		if (arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
			for (auto it = inbox.begin(); it != inbox.end(); ++it)
				if (pred(*it)) {
					json found = *it;
					inbox.erase(it);
					return found;
				}
			return std::nullopt;
		}
	}
}

Realtime::~Realtime() {
	if (ws) {
		// The close runs on the io thread. The pending read then fails and is not re-armed,
		// leaving run with nothing to do, so the join returns.
		net::post(io, [this] {
			beast::error_code ec;
			beast::get_lowest_layer(*ws).socket().close(ec);
		});
	}
	if (runner.joinable()) runner.join();
}

}  // namespace cloud_test
