/*
 * Registers the cpp-httplib handlers of an HTTP/1.1 test server, each shaping a response from
 * query parameters read through `param`, so that client tests can drive fixed-length streamed
 * bodies, delays, slow or trickling chunked bodies, redirect chains, cookies set on a redirect,
 * arbitrary statuses, an echo of the request and a JSON view of multipart parts. Handlers keep
 * nothing between requests. Per-response state lives in values or shared pointers captured by
 * provider lambdas, because httplib calls those providers again and again after the handler itself
 * has returned.
 */
#include "test_routes.hpp"

#include "http/body_encoding.hpp"
#include "http_test_support.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <thread>

namespace zephra::testkit {

namespace {

// A missing key yields `fallback`; a present value goes through `std::stoul`, so "?n=10" gives 10
// and a non-numeric value throws instead of falling back.
size_t param(const httplib::Request &req, const char *key, size_t fallback) {
	return req.has_param(key) ? std::stoul(req.get_param_value(key)) : fallback;
}

// Headers go out as an array of two-element [name, value] arrays rather than an object, so each
// repeat of a header name keeps its own entry.
void echo(const httplib::Request &req, httplib::Response &res) {
	nlohmann::json headers = nlohmann::json::array();
	for (const auto &[name, value] : req.headers) {
		headers.push_back({name, value});
	}
	nlohmann::json out = {{"method", req.method}, {"body", req.body}, {"headers", headers}};
	res.set_content(out.dump(), "application/json");
}

} // namespace

void installTestRoutes(httplib::Server &server) {
	// The body is built once and held by a shared pointer, so every call of the provider below
	// reads the same buffer for the life of the response.
	server.Get("/bytes", [](const httplib::Request &req, httplib::Response &res) {
		size_t n = param(req, "n", 0);
		auto body = std::make_shared<std::string>(makeBody(req.get_param_value("fill"), n));
		std::string type = req.has_param("type") ? req.get_param_value("type") : "application/octet-stream";
		// n == 0 is answered with an empty fixed body rather than a provider.
		if (n == 0) {
			res.set_content("", type); // a provider of length 0 never ends its response
			return;
		}
		// httplib passes the bytes still owed as `length`, and each call writes at most 64 KiB
		// from `offset`. For n = 150000 that is 65536, 65536 and then 18928 bytes.
		res.set_content_provider(n, type, [body](size_t offset, size_t length, httplib::DataSink &sink) {
			return sink.write(body->data() + offset, std::min<size_t>(length, 65536));
		});
	});
	// The sleep blocks this server worker before any byte of the response is sent, so a client
	// sees nothing until M ms have passed (0 by default).
	server.Get("/delay", [](const httplib::Request &req, httplib::Response &res) {
		std::this_thread::sleep_for(std::chrono::milliseconds(param(req, "ms", 0)));
		res.set_content("late", "text/plain");
	});
	server.Get("/slow", [](const httplib::Request &req, httplib::Response &res) {
		size_t first = param(req, "first", 0);
		size_t ms = param(req, "ms", 50);
		// The flag is shared through a pointer because the provider lambda is called once per
		// piece, and only the first call may send the `first` bytes.
		auto sent_first = std::make_shared<bool>(false);
		res.set_chunked_content_provider("application/octet-stream",
		                                 [first, ms, sent_first](size_t offset, httplib::DataSink &sink) {
			                                 if (!*sent_first) {
				                                 *sent_first = true;
				                                 std::string block = makeBody("a", first);
				                                 return sink.write(block.data(), block.size());
			                                 }
			                                 // `offset` counts the bytes written so far, including
			                                 // the first block. Pieces therefore go out at offsets
			                                 // first, first+4096, … first+1638400, which is 401
			                                 // pieces, about 20 s at the default 50 ms.
			                                 if (offset > first + 4096 * 400) {
				                                 sink.done(); // bounded: never more than ~400 slow pieces
				                                 return true;
			                                 }
			                                 std::this_thread::sleep_for(std::chrono::milliseconds(ms));
			                                 std::string piece(4096, 'b');
			                                 return sink.write(piece.data(), piece.size());
		                                 });
	});
	// The head at once, then `pieces` small pieces each `ms` later: the body takes its time.
	server.Get("/trickle", [](const httplib::Request &req, httplib::Response &res) {
		size_t pieces = param(req, "pieces", 3);
		size_t ms = param(req, "ms", 100);
		res.set_chunked_content_provider("text/plain", [pieces, ms](size_t offset, httplib::DataSink &sink) {
			// Each piece is one byte, so `offset` equals the pieces already sent; with the
			// defaults, three "x" go out over about 300 ms before `done`.
			if (offset >= pieces) {
				sink.done();
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(ms));
			return sink.write("x", 1);
		});
	});
	// n = 3 answers 302 to n=2, then n=1, then n=0, which answers "arrived": exactly n redirects,
	// each with no body.
	server.Get("/redirect", [](const httplib::Request &req, httplib::Response &res) {
		size_t n = param(req, "n", 0);
		if (n == 0) {
			res.set_content("arrived", "text/plain");
			return;
		}
		res.status = 302;
		res.set_header("Location", "/redirect?n=" + std::to_string(n - 1));
	});
	// One handler serves GET and POST so that a client's method handling on each redirect status
	// can be tested; `to` is used as written and is empty when absent.
	auto redirect_to = [](const httplib::Request &req, httplib::Response &res) {
		res.status = static_cast<int>(param(req, "status", 302));
		res.set_header("Location", req.get_param_value("to"));
		res.set_content("moved", "text/plain");
	};
	server.Get("/redirect-to", redirect_to);
	server.Post("/redirect-to", redirect_to);
	// The cookie travels on the redirect itself, so only a client that keeps it for the next hop
	// shows it in the headers echoed by /echo.
	server.Get("/set-cookie-then-echo", [](const httplib::Request &, httplib::Response &res) {
		res.status = 302;
		res.set_header("Set-Cookie", "session=abc; Path=/");
		res.set_header("Location", "/echo");
	});
	server.Get("/status", [](const httplib::Request &req, httplib::Response &res) {
		// Any integer is taken as the status; the body repeats it, e.g. "?code=418" gives "status
		// 418".
		res.status = static_cast<int>(param(req, "code", 200));
		res.set_content("status " + std::to_string(res.status), "text/plain");
	});
	server.Get("/echo", echo);
	server.Post("/echo", echo);
	server.Put("/echo", echo);
	server.Delete("/echo", echo);
	server.Patch("/echo", echo);
	// Each part's bytes are Base64-encoded so that binary file contents survive the JSON text
	// unchanged.
	server.Post("/form", [](const httplib::Request &req, httplib::Response &res) {
		nlohmann::json parts = nlohmann::json::array();
		for (const auto &[name, file] : req.files) {
			parts.push_back({{"name", file.name},
			                 {"filename", file.filename},
			                 {"contentType", file.content_type},
			                 {"contentBase64", http::base64Encode(file.content)}});
		}
		res.set_content(parts.dump(), "application/json");
	});
}

} // namespace zephra::testkit
