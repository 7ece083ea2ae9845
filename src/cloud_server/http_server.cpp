/*
 * Accepts TCP connections, parses each HTTP/1.1 request with Beast, converts it to the plain
 * HttpRequest, sends it by path prefix to the auth, REST, functions or public storage handler, and
 * writes the HttpResponse back with CORS headers. A Listener hands each accepted socket to a
 * Session. The Session loops read, route, reply on one connection until the client closes, a
 * timeout hits or keep-alive ends. WebSocket upgrades on the realtime path are checked for an API
 * key and protocol version, then the socket is released to the realtime module. Every handler gets
 * the one ServerContext passed to startHttpServer.
 */
#include "cloud_server/http_server.hpp"

#include "base/url_text.hpp"
#include "cloud_server/auth_api.hpp"
#include "cloud_server/functions_api.hpp"
#include "cloud_server/realtime.hpp"
#include "cloud_server/rest_api.hpp"
#include "cloud_server/server_context.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <iostream>

namespace zephra::cloud {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Prefixes are tried in order and the first match wins. The text after the prefix becomes the
// handler's sub-path: a request for /rest/v1/items?x=1 reaches handleRest with rest "items",
// because toRequest has already split off the query.
HttpResponse route(ServerContext& ctx, const HttpRequest& request) {
	const std::string& path = request.path;
	auto under = [&](const std::string& prefix, std::string& rest) {
		if (path.rfind(prefix, 0) != 0) return false;
		rest = path.substr(prefix.size());
		return true;
	};
	std::string rest;
	// CORS preflight: every OPTIONS request gets an empty 204 before any routing, whatever its
	// path. The allow headers themselves are added in toBeast.
	if (request.method == "OPTIONS") {
		HttpResponse r;
		r.status = 204;
		return r;
	}
	if (under("/auth/v1/", rest)) return handleAuth(ctx, request, rest);
	if (under("/rest/v1/", rest)) return handleRest(ctx, request, rest);
	if (under("/functions/v1/", rest)) return handleFunction(ctx, request, rest);
	if (under("/storage/v1/object/public/", rest)) return handlePublicStorage(ctx, request, rest);
	if (path == "/" || path == "/health") return jsonResponse(200, {{"name", "zephra-cloud"}, {"status", "ok"}});
	return jsonResponse(404, {{"code", "PGRST125"}, {"message", "Invalid path specified in request URL"},
	                          {"details", nullptr}, {"hint", nullptr}});
}

// Only the path part is percent-decoded here; the query is split and decoded by parseQuery. Header
// names are lower-cased to match HttpRequest::header lookups, and a header sent twice keeps its
// last value.
HttpRequest toRequest(const http::request<http::string_body>& req) {
	HttpRequest out;
	out.method = std::string(req.method_string());
	std::string target(req.target());
	size_t q = target.find('?');
	out.path = base::percentDecodeLenient(target.substr(0, q), false);
	if (q != std::string::npos) out.query = parseQuery(std::string_view(target).substr(q + 1));
	for (const auto& field : req) {
		std::string name(field.name_string());
		for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
		out.headers[name] = std::string(field.value());
	}
	out.body = req.body();
	return out;
}

http::response<http::string_body> toBeast(const HttpResponse& r, unsigned version, bool keep_alive) {
	http::response<http::string_body> res{static_cast<http::status>(r.status), version};
	// A 204 with an empty body goes out without Content-Type; every other response carries the
	// handler's content type.
	if (!r.body.empty() || r.status != 204) res.set(http::field::content_type, r.content_type);
	res.set(http::field::access_control_allow_origin, "*");
	res.set(http::field::access_control_allow_headers,
	        "authorization, apikey, content-type, prefer, range, accept, accept-profile, content-profile, x-client-info");
	res.set(http::field::access_control_allow_methods, "GET, HEAD, POST, PATCH, DELETE, OPTIONS");
	res.set(http::field::access_control_expose_headers, "Content-Range");
	// Handler headers are set after the defaults, so a handler can replace any of them.
	for (const auto& [k, v] : r.headers) res.set(k, v);
	res.keep_alive(keep_alive);
	res.body() = r.body;
	res.prepare_payload();
	return res;
}

// One Session exists per connection. Async callbacks capture shared_from_this, so the Session
// lives while a read or write is pending and is freed once the chain stops.
struct Session : std::enable_shared_from_this<Session> {
	beast::tcp_stream stream;
	beast::flat_buffer buffer;
	// A Beast parser reads a single message, so read() builds a fresh one for each request.
	std::optional<http::request_parser<http::string_body>> parser;
	ServerContext& ctx;
	// Holds the response being written, because async_write needs it to outlive reply().
	std::shared_ptr<http::response<http::string_body>> pending;

	Session(tcp::socket socket, ServerContext& c) : stream(std::move(socket)), ctx(c) {}

	void read() {
		parser.emplace();
		parser->body_limit(ctx.settings.body_limit);
		parser->header_limit(64 * 1024);
		// The 60-second deadline covers waiting for and reading the next request. When it expires
		// the read fails with a timeout, which onRead treats as a quiet close.
		stream.expires_after(std::chrono::seconds(60));
		http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, size_t) {
			self->onRead(ec);
		});
	}

	void reply(const HttpResponse& r, unsigned version, bool keep_alive) {
		pending = std::make_shared<http::response<http::string_body>>(toBeast(r, version, keep_alive));
		http::async_write(stream, *pending, [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
			// After a write error or a non-keep-alive reply, only the send side is shut down and
			// no new read is queued. The Session is released when this callback returns.
			if (ec || !keep_alive) {
				beast::error_code ignored;
				self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
				return;
			}
			self->read();
		});
	}

	void onRead(beast::error_code ec) {
		// A client close, an idle timeout or a cancelled read ends the connection silently,
		// because nothing is rearmed.
		if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::operation_aborted)
			return;
		if (ec == http::error::body_limit) {
			// An oversized body is answered with a 413 and the connection is always closed.
			reply(jsonResponse(413, {{"code", "PGRST413"},
			                         {"message", "Payload Too Large"},
			                         {"details", "The request body exceeds " + std::to_string(ctx.settings.body_limit) + " bytes."},
			                         {"hint", nullptr}}),
			      11, false);
			return;
		}
		if (ec) {
			// Resets and EOF get no reply; any other parse error gets a 400 and a close.
			if (ec != net::error::connection_reset && ec != net::error::eof)
				reply(jsonResponse(400, {{"message", "Malformed HTTP request"}}), 11, false);
			return;
		}
		auto req = parser->release();
		std::string target(req.target());
		if (beast::websocket::is_upgrade(req)) {
			if (target.rfind("/realtime/v1/websocket", 0) != 0) {
				reply(jsonResponse(404, {{"message", "No WebSocket endpoint here"}}), req.version(), false);
				return;
			}
			HttpRequest plain = toRequest(req);
			// The key may come as the apikey query parameter or as a header. If both are present,
			// the first query value wins over the header.
			std::string apikey = plain.param("apikey").value_or(plain.header("apikey"));
			std::string error;
			if (apikey.empty() || !callerFromToken(ctx, apikey, &error)) {
				reply(jsonResponse(401, {{"message", "Invalid API key"}}), req.version(), false);
				return;
			}
			// vsn is optional; when it is given, it must be exactly 1.0.0.
			if (auto vsn = plain.param("vsn"); vsn && *vsn != "1.0.0") {
				reply(jsonResponse(400, {{"message", "Unsupported protocol version " + *vsn + "; use vsn=1.0.0"}}),
				      req.version(), false);
				return;
			}
			// The read deadline is cleared before the socket leaves the stream, so no deadline
			// from this Session stays armed on the socket handed to the realtime module.
			stream.expires_never();
			acceptRealtimeSocket(ctx, stream.release_socket(), std::move(req));
			return;
		}
		auto started = std::chrono::steady_clock::now();
		HttpRequest request = toRequest(req);
		HttpResponse response;
		// Any exception from a handler becomes a 500 response; only the method and path are
		// logged.
		try {
			response = route(ctx, request);
		} catch (const std::exception& e) {
			std::cerr << "zephra-cloud: " << request.method << " " << request.path << " failed: " << e.what() << "\n";
			response = jsonResponse(500, {{"message", "Internal server error"}});
		}
		auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
		// Only method, path and status: queries and headers may carry keys and tokens.
		if (std::getenv("ZEPHRA_CLOUD_LOG_REQUESTS"))
			std::cerr << request.method << " " << request.path << " " << response.status << " " << ms << "ms\n";
		// The reply mirrors the request's HTTP version and keep-alive flag, so a keep-alive client
		// loops back into read().
		reply(response, req.version(), req.keep_alive());
	}
};

// Owns the accepting socket. Each accepted connection gets its own strand, so one Session's
// handlers never run at the same time, even when the io_context runs on several threads.
struct Listener : std::enable_shared_from_this<Listener> {
	net::io_context& io;
	tcp::acceptor acceptor;
	ServerContext& ctx;
	Listener(net::io_context& i, ServerContext& c) : io(i), acceptor(net::make_strand(i)), ctx(c) {}

	void accept() {
		acceptor.async_accept(net::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
			if (!ec) std::make_shared<Session>(std::move(socket), self->ctx)->read();
			// Accept is rearmed after errors too; the loop stops only once the acceptor is closed.
			if (self->acceptor.is_open()) self->accept();
		});
	}
};

}  // namespace

// Returns the port actually bound with an empty error, or port 0 with a message. The bound port
// matters when 0 was requested and the OS chose the port.
ListenResult startHttpServer(net::io_context& io, ServerContext& ctx, const std::string& host, unsigned short port) {
	auto listener = std::make_shared<Listener>(io, ctx);
	beast::error_code ec;
	auto address = net::ip::make_address(host, ec);
	if (ec) return {0, "Invalid --host " + host};
	tcp::endpoint endpoint(address, port);
	listener->acceptor.open(endpoint.protocol(), ec);
	// reuse_address lets a restarted server bind the port while old connections still linger in
	// TIME_WAIT.
	if (!ec) listener->acceptor.set_option(net::socket_base::reuse_address(true), ec);
	if (!ec) listener->acceptor.bind(endpoint, ec);
	if (!ec) listener->acceptor.listen(net::socket_base::max_listen_connections, ec);
	if (ec) return {0, "Could not listen on " + host + ":" + std::to_string(port) + ": " + ec.message()};
	unsigned short bound = listener->acceptor.local_endpoint().port();
	// After this function returns, the listener stays alive through the shared pointer captured by
	// the pending accept.
	listener->accept();
	return {bound, {}};
}

}  // namespace zephra::cloud
