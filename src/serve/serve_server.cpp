#include "serve/serve_server.hpp"
#include "serve/slow_client_guard.hpp"

#include "bridge/bridge_message.hpp"

#include "app/core_services.hpp"
#include "assets/embedded_assets.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace zephra::serve {

using nlohmann::json;

namespace {

constexpr auto HEARTBEAT = std::chrono::seconds(15);
// Enough threads that long-running sends and open event streams never starve a bridge call.
constexpr size_t SERVER_THREADS = 64;

// One open `GET /bridge/events` stream.
struct EventClient {
	std::mutex mutex;
	std::condition_variable wake;
	std::deque<std::string> pending;
	bool closed = false;
};

bool sameSecret(const std::string &a, const std::string &b) {
	if (a.size() != b.size()) {
		return false;
	}
	unsigned char diff = 0;
	for (size_t i = 0; i < a.size(); i++) {
		diff |= static_cast<unsigned char>(a[i] ^ b[i]);
	}
	return diff == 0;
}

// cpp-httplib compresses a set_content body whenever the browser accepts br or gzip, and its
// Brotli runs at the highest quality: a 4 MB snapshot answer took 12 s to reach Chromium that
// way. On loopback compression buys nothing, and bodies with an announced length are sent as
// they are, so every answer goes out through a sized provider. `bytes` must outlive the
// response (held by the provider or static).
void sendUncompressed(httplib::Response &res, std::string_view bytes, const std::string &type,
                      std::shared_ptr<const std::string> owner = nullptr) {
	if (bytes.empty()) {
		res.set_content("", type.c_str());
		return;
	}
	res.set_content_provider(bytes.size(), type.c_str(), [bytes, owner](size_t offset, size_t length, httplib::DataSink &sink) {
		return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
	});
}

void sendUncompressed(httplib::Response &res, std::string body, const std::string &type) {
	auto owner = std::make_shared<const std::string>(std::move(body));
	sendUncompressed(res, std::string_view(*owner), type, owner);
}

void sendJson(httplib::Response &res, int status, const json &body) {
	res.status = status;
	sendUncompressed(res, body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

std::string withServeMarker(std::string_view html) {
	// Tells the page which transport to use; the token itself never goes into served files.
	std::string out(html);
	auto at = out.find("<head>");
	std::string marker = "<meta name=\"zephra-transport\" content=\"serve\" />";
	if (at == std::string::npos) {
		return marker + out;
	}
	out.insert(at + 6, marker);
	return out;
}

} // namespace

struct ServeState {
	app::CoreServices &core;
	ServeOptions options;
	httplib::Server server;
	std::vector<assets::Asset> assets;
	assets::AssetFolder ui_folder;
	std::string index_html;
	std::thread listener;
	int port = 0;
	int subscription = 0;
	std::mutex clients_mutex;
	std::set<std::shared_ptr<EventClient>> clients;
	// Sync commands run one at a time, as they would on the desktop's event thread.
	std::mutex sync_mutex;
	std::atomic<bool> stopped {false};
	std::unique_ptr<SlowClientGuard> guard; // from start on

	ServeState(app::CoreServices &c, ServeOptions o) : core(c), options(std::move(o)) {
	}

	bool hostAllowed(const httplib::Request &req) const {
		std::string host = req.get_header_value("Host");
		std::string p = std::to_string(port);
		return host == "127.0.0.1:" + p || host == "localhost:" + p;
	}

	bool originAllowed(const httplib::Request &req) const {
		if (!req.has_header("Origin")) {
			return true; // not a browser's cross-site call; the token still guards it
		}
		std::string origin = req.get_header_value("Origin");
		std::string p = std::to_string(port);
		return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
	}

	bool tokenFrom(const httplib::Request &req, bool allow_query) const {
		if (req.has_header("X-Zephra-Token")) {
			return sameSecret(req.get_header_value("X-Zephra-Token"), options.token);
		}
		if (allow_query && req.has_param("token")) {
			return sameSecret(req.get_param_value("token"), options.token);
		}
		return false;
	}

	void broadcast(const std::string &event, const json &payload) {
		std::string line = json {{"event", event}, {"payload", payload}}.dump(-1, ' ', false, json::error_handler_t::replace);
		std::lock_guard lock(clients_mutex);
		for (const auto &client : clients) {
			{
				std::lock_guard client_lock(client->mutex);
				client->pending.push_back(line);
			}
			client->wake.notify_all();
		}
	}

	void closeClients() {
		std::lock_guard lock(clients_mutex);
		for (const auto &client : clients) {
			{
				std::lock_guard client_lock(client->mutex);
				client->closed = true;
			}
			client->wake.notify_all();
		}
	}

	void invoke(const std::string &text, httplib::Response &res) {
		auto read = bridge::readBridgeMessage(text);
		if (!read.message) {
			sendJson(res, 400, {{"ok", false}, {"error", read.error}});
			return;
		}
		std::string name = std::move(read.message->command);
		json args = std::move(read.message->args);
		bridge::CallContext ctx {"main"};

		auto promise = std::make_shared<std::promise<bridge::Outcome>>();
		auto future = promise->get_future();
		auto answered = std::make_shared<std::once_flag>();
		auto reply = [promise, answered](bridge::Outcome outcome) {
			std::call_once(*answered, [&] { promise->set_value(std::move(outcome)); });
		};
		const bridge::Command *command = core.commands.find(name);
		if (command && command->kind == bridge::CommandKind::Sync) {
			std::lock_guard lock(sync_mutex);
			core.commands.invoke(name, args, ctx, reply);
		} else {
			core.commands.invoke(name, args, ctx, reply);
		}
		res.status = 200;
		sendUncompressed(res, bridge::answerText(future.get()), "application/json");
	}

	void events(httplib::Response &res) {
		auto client = std::make_shared<EventClient>();
		{
			std::lock_guard lock(clients_mutex);
			clients.insert(client);
		}
		res.set_header("Cache-Control", "no-store");
		res.set_chunked_content_provider(
		    "text/event-stream",
		    [client](size_t, httplib::DataSink &sink) {
			    std::unique_lock lock(client->mutex);
			    client->wake.wait_for(lock, HEARTBEAT, [&] { return client->closed || !client->pending.empty(); });
			    if (client->closed) {
				    sink.done();
				    return true;
			    }
			    std::string chunk;
			    if (client->pending.empty()) {
				    chunk = ": keep-alive\n\n"; // lets a dead connection be noticed
			    }
			    while (!client->pending.empty()) {
				    chunk += "data: " + client->pending.front() + "\n\n";
				    client->pending.pop_front();
			    }
			    lock.unlock();
			    return sink.write(chunk.data(), chunk.size());
		    },
		    [this, client](bool) {
			    std::lock_guard lock(clients_mutex);
			    clients.erase(client);
		    });
	}
};

ServeServer::ServeServer(app::CoreServices &core, ServeOptions options)
    : state_(std::make_unique<ServeState>(core, std::move(options))) {
	if (state_->options.token.empty()) {
		state_->options.token = randomToken();
	}
}

ServeServer::~ServeServer() {
	stop();
}

std::string ServeServer::start() {
	ServeState &s = *state_;
	if (s.options.ui_dir.empty()) {
		s.assets = assets::builtAssets();
	} else {
		if (auto error = assets::loadAssetFolder(s.options.ui_dir, s.ui_folder); !error.empty()) {
			return error;
		}
		s.assets = s.ui_folder.assets;
	}
	if (const auto *index = assets::findAsset(s.assets, "/index.html")) {
		s.index_html = withServeMarker(index->bytes);
	}
	auto &server = s.server;
	server.new_task_queue = [] { return new httplib::ThreadPool(SERVER_THREADS); };
	server.set_payload_max_length(s.options.max_body_bytes);
	server.set_keep_alive_max_count(1000);
	// Idle browser connections hold up a stop for this long.
	server.set_keep_alive_timeout(1);

	server.set_pre_routing_handler([&s](const httplib::Request &req, httplib::Response &res) {
		if (s.guard) {
			s.guard->headArrived(req.remote_addr, req.remote_port);
		}
		res.set_header("X-Content-Type-Options", "nosniff");
		// The token travels in the page address: never hand it to another site as a referrer.
		res.set_header("Referrer-Policy", "no-referrer");
		if (!s.hostAllowed(req) || !s.originAllowed(req)) {
			sendJson(res, 403, {{"ok", false}, {"error", "forbidden: this server answers only its own loopback address"}});
			return httplib::Server::HandlerResponse::Handled;
		}
		// Refuse bridge calls without the token before any body is read.
		bool events = req.path == "/bridge/events";
		if (req.path.rfind("/bridge/", 0) == 0 && !s.tokenFrom(req, events)) {
			sendJson(res, 401, {{"ok", false}, {"error", events ? "unauthorized: missing or wrong token" : "unauthorized: missing or wrong X-Zephra-Token"}});
			return httplib::Server::HandlerResponse::Handled;
		}
		return httplib::Server::HandlerResponse::Unhandled;
	});

	server.Post("/bridge/invoke", [&s](const httplib::Request &, httplib::Response &res, const httplib::ContentReader &reader) {
		// Read the body ourselves: the server's own limit is not applied to chunked bodies.
		std::string body;
		bool too_large = false;
		// Past the limit the rest is read and dropped (up to as much again), so the client sees
		// the answer instead of a connection reset in the middle of its upload.
		size_t dropped = 0;
		bool complete = reader([&](const char *data, size_t length) {
			if (too_large || body.size() + length > s.options.max_body_bytes) {
				too_large = true;
				body.clear();
				dropped += length;
				return dropped <= s.options.max_body_bytes;
			}
			body.append(data, length);
			return true;
		});
		// An announced length over the limit is refused by the server itself, which drains it.
		if (!complete && res.status == 413) {
			too_large = true;
		}
		if (too_large) {
			sendJson(res, 413, {{"ok", false}, {"error", "request body too large"}});
			return;
		}
		if (!complete) {
			sendJson(res, 400, {{"ok", false}, {"error", "could not read the request body"}});
			return;
		}
		s.invoke(body, res);
	});
	server.Get("/bridge/events", [&s](const httplib::Request &, httplib::Response &res) { s.events(res); });
	server.Get(R"(/.*)", [&s](const httplib::Request &req, httplib::Response &res) {
		if (req.path == "/" || req.path == "/index.html") {
			res.set_header("Cache-Control", "no-store");
			sendUncompressed(res, std::string_view(s.index_html), "text/html; charset=utf-8");
			return;
		}
		const auto *asset = assets::findAsset(s.assets, req.path);
		if (!asset) {
			res.status = 404;
			res.set_content("not found", "text/plain");
			return;
		}
		res.set_header("Cache-Control", "public, max-age=31536000, immutable");
		sendUncompressed(res, asset->bytes, assets::mimeTypeFor(asset->path));
	});
	server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
		if (res.status == 413) {
			sendJson(res, 413, {{"ok", false}, {"error", "request body too large"}});
		}
	});

	s.subscription = s.core.events.subscribe([&s](const std::string &event, const json &payload) { s.broadcast(event, payload); });

	if (s.options.port == 0) {
		s.port = server.bind_to_any_port("127.0.0.1");
		if (s.port < 0) {
			return "cannot bind 127.0.0.1";
		}
	} else {
		if (!server.bind_to_port("127.0.0.1", s.options.port)) {
			return "cannot bind 127.0.0.1:" + std::to_string(s.options.port);
		}
		s.port = s.options.port;
	}
	SlowClientLimits limits;
	limits.head_limit = std::chrono::milliseconds(std::max(1, s.options.head_limit_ms));
	limits.max_waiting = std::max<size_t>(1, s.options.max_waiting_connections);
	s.guard = std::make_unique<SlowClientGuard>(s.port, limits);
	// Called once the answer is written: the connection waits for its next head from here.
	server.set_logger([&s](const httplib::Request &req, const httplib::Response &) {
		s.guard->answered(req.remote_addr, req.remote_port);
	});
	s.listener = std::thread([&s] { s.server.listen_after_bind(); });
	// The listener counts as running only once its loop has begun; a stop before that would find
	// nothing to stop and leave the thread in accept() for good, so start() waits for it.
	for (int waited_ms = 0; !s.server.is_running() && !s.stopped && waited_ms < 5000; ++waited_ms) {
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return {};
}

void ServeServer::stop() {
	ServeState &s = *state_;
	if (s.stopped.exchange(true)) {
		return;
	}
	if (s.subscription) {
		s.core.events.unsubscribe(s.subscription);
	}
	s.closeClients();
	s.server.stop();
	if (s.listener.joinable()) {
		s.listener.join();
	}
	s.guard.reset();
}

int ServeServer::port() const {
	return state_->port;
}

const std::string &ServeServer::token() const {
	return state_->options.token;
}

std::string ServeServer::url() const {
	return "http://127.0.0.1:" + std::to_string(port()) + "/?token=" + token();
}

std::string randomToken() {
	std::random_device rd;
	static const char *HEX = "0123456789abcdef";
	std::string out;
	for (int i = 0; i < 4; i++) {
		uint32_t word = rd();
		for (int j = 0; j < 8; j++) {
			out.push_back(HEX[(word >> (j * 4)) & 0xf]);
		}
	}
	return out;
}

} // namespace zephra::serve
