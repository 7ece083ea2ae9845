/*
 * Tests the serve HTTP front end end to end. Each test builds a Served fixture, which starts the
 * app core with in-memory secrets in a temporary folder and a ServeServer with a fixed token, then
 * talks to it over loopback with cpp-httplib clients or raw sockets. Bridge calls are JSON POSTs
 * to /bridge/invoke, checked for status and for the ok/result/error answer. Events are read from
 * /bridge/events. Several tests end with a plain preferences_load call to show that the server
 * still answers after bad or slow input.
 */
#include "app/core_services.hpp"
#include "serve/serve_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace zephra;
using nlohmann::json;

namespace {

// Members are destroyed in reverse order, so the server goes before the core it was given, and the
// temporary folder goes last.
struct Served {
	testkit::TempDir dir;
	std::unique_ptr<app::CoreServices> core;
	std::unique_ptr<serve::ServeServer> server;

	// A failed start is recorded as a test failure, but the fixture is still built.
	explicit Served(size_t max_body = 256u * 1024u * 1024u, std::string ui_dir = {}, int head_limit_ms = 10000) {
		app::CoreOptions options;
		options.data_dir = dir / "data";
		options.secrets = app::SecretsMode::Memory;
		core = app::startCore(options);
		serve::ServeOptions serve_options;
		serve_options.token = "secret-token";
		serve_options.max_body_bytes = max_body;
		serve_options.ui_dir = std::move(ui_dir);
		serve_options.head_limit_ms = head_limit_ms;
		server = std::make_unique<serve::ServeServer>(*core, serve_options);
		EXPECT_EQ(server->start(), "");
	}

	// Uses a fresh client per request with a 5 s read timeout, so an answer that never comes fails
	// the request instead of hanging the test.
	httplib::Client client() const {
		httplib::Client c("127.0.0.1", server->port());
		c.set_read_timeout(5, 0);
		return c;
	}
};

httplib::Headers withToken(const char *token = "secret-token") {
	return {{"X-Zephra-Token", token}};
}

} // namespace

TEST(ServeServer, GuardsTheBridgeWithTokenHostAndOrigin) {
	Served s;
	std::string port = std::to_string(s.server->port());
	std::string body = R"({"command":"preference_set","args":{"key":"k","value":"v"}})";
	struct Case {
		const char *name;
		httplib::Headers headers;
		int status;
	};
	// Each case differs from an accepted request in one header only. A missing or wrong token gets
	// 401; an Origin or Host naming another site or port gets 403.
	const Case cases[] = {
	    {"no token", {}, 401},
	    {"wrong token", withToken("secret-tokem"), 401},
	    {"foreign origin", {{"X-Zephra-Token", "secret-token"}, {"Origin", "http://evil.example"}}, 403},
	    {"origin on another port", {{"X-Zephra-Token", "secret-token"}, {"Origin", "http://127.0.0.1:1"}}, 403},
	    {"rebound host name", {{"X-Zephra-Token", "secret-token"}, {"Host", "evil.example:" + port}}, 403},
	};
	for (const auto &c : cases) {
		auto res = s.client().Post("/bridge/invoke", c.headers, body, "application/json");
		ASSERT_TRUE(res) << c.name;
		EXPECT_EQ(res->status, c.status) << c.name;
	}
	// Nothing ran: the preference was never set.
	EXPECT_FALSE(s.core->preferences.get("k").has_value());

	// An Origin of localhost on the server's own port is accepted, although the client connects to
	// 127.0.0.1.
	httplib::Headers own {{"X-Zephra-Token", "secret-token"}, {"Origin", "http://localhost:" + port}};
	auto ok = s.client().Post("/bridge/invoke", own, body, "application/json");
	ASSERT_TRUE(ok);
	EXPECT_EQ(ok->status, 200);
	EXPECT_EQ(json::parse(ok->body), (json {{"ok", true}, {"result", nullptr}}));
	EXPECT_EQ(s.core->preferences.get("k").value_or(""), "v");
}

// Copying a parsed value recurses once per level: a few hundred thousand brackets in one call
// used to overflow the stack of the whole process.
TEST(ServeServer, DeeplyNestedBodiesAreRefusedWithoutHarm) {
	// 4 << 20 is 4 MiB, so both bodies reach the parser: the "[" body is about 400 000 bytes, the
	// "{\"a\":" body about 200 000 × 6 = 1.2 MB. The 400 therefore comes from the depth check, not
	// from the size limit.
	Served s(4 << 20);
	for (const char *open_close : {"[]", "{}"}) {
		std::string nested;
		for (int i = 0; i < 200000; i++) {
			nested += open_close[0] == '[' ? "[" : "{\"a\":";
		}
		nested += "1";
		nested += std::string(200000, open_close[1]);
		std::string body = "{\"command\": \"preference_set\", \"args\": {\"key\": \"k\", \"value\": " + nested + "}}";
		auto res = s.client().Post("/bridge/invoke", withToken(), body, "application/json");
		ASSERT_TRUE(res) << open_close;
		EXPECT_EQ(res->status, 400);
		EXPECT_EQ(json::parse(res->body)["error"], "malformed JSON body: JSON is nested more than 256 levels deep");
	}
	auto alive = s.client().Post("/bridge/invoke", withToken(), R"({"command":"preferences_load"})", "application/json");
	ASSERT_TRUE(alive);
	EXPECT_EQ(alive->status, 200);
}

TEST(ServeServer, BadRequestsGetAClearErrorAndTheServerKeepsServing) {
	// With a 1024-byte limit, the 300-level body (about 650 bytes) still reaches the parser, while
	// the body of over 4096 bytes gets 413.
	Served s(1024);
	struct Case {
		const char *name;
		std::string body;
		int status;
		std::string error_starts;
	};
	// Faults in the request itself get a 4xx status, but an unknown command or wrong args come
	// back as 200 with ok false.
	const Case cases[] = {
	    {"malformed JSON", "{\"command\": ", 400, "malformed JSON body"},
	    {"nested past the limit", "{\"command\": \"preference_set\", \"args\": " + std::string(300, '[') + std::string(300, ']') + "}",
	     400, "malformed JSON body: JSON is nested more than 256 levels deep"},
	    {"not an object", "[1,2]", 400, "the body must be an object"},
	    {"command not a string", "{\"command\": 7}", 400, "the body must be an object"},
	    {"unknown command", "{\"command\": \"format_disk\"}", 200, "command format_disk not found"},
	    {"args of the wrong shape", "{\"command\": \"preference_set\", \"args\": {\"key\": 1}}", 200,
	     "invalid args `key` for command `preference_set`"},
	    {"oversize body", "{\"command\": \"preference_set\", \"args\": {\"key\": \"" + std::string(4096, 'x') + "\"}}", 413,
	     "request body too large"},
	};
	for (const auto &c : cases) {
		auto res = s.client().Post("/bridge/invoke", withToken(), c.body, "application/json");
		ASSERT_TRUE(res) << c.name;
		EXPECT_EQ(res->status, c.status) << c.name;
		// Parsed without exceptions, so a non-JSON body fails the is_object check and shows the
		// body instead of throwing.
		json answer = json::parse(res->body, nullptr, false);
		ASSERT_TRUE(answer.is_object()) << c.name << ": " << res->body;
		EXPECT_EQ(answer["ok"], false) << c.name;
		EXPECT_EQ(answer["error"].get<std::string>().rfind(c.error_starts, 0), 0u) << c.name << ": " << answer["error"];
	}
	auto alive = s.client().Post("/bridge/invoke", withToken(), R"({"command":"preferences_load"})", "application/json");
	ASSERT_TRUE(alive);
	EXPECT_EQ(alive->status, 200);
}

TEST(ServeServer, ServesTheUiWithoutTokenAndMarksTheTransport) {
	Served s;
	auto index = s.client().Get("/");
	ASSERT_TRUE(index);
	EXPECT_EQ(index->status, 200);
	// No token is sent here: the page is public, and it must not contain the token.
	EXPECT_NE(index->body.find("<meta name=\"zephra-transport\" content=\"serve\" />"), std::string::npos);
	EXPECT_EQ(index->body.find("secret-token"), std::string::npos);
	EXPECT_EQ(index->get_header_value("Referrer-Policy"), "no-referrer");
	auto missing = s.client().Get("/assets/nothing.js");
	ASSERT_TRUE(missing);
	EXPECT_EQ(missing->status, 404);
}

TEST(ServeServer, ServesADeveloperUiFolderInsteadOfTheBuiltInOne) {
	testkit::TempDir ui;
	std::filesystem::create_directories(ui / "assets" / "fonts");
	std::ofstream(ui / "index.html") << "<html><head><title>dev</title></head></html>";
	std::ofstream(ui / "assets" / "fonts" / "a.woff2", std::ios::binary) << std::string("\0\1\2", 3);
	// Passing (ui / "") gives the folder path with a trailing separator.
	Served s(256u * 1024u * 1024u, (ui / "").string());
	auto index = s.client().Get("/");
	ASSERT_TRUE(index);
	EXPECT_NE(index->body.find("<title>dev</title>"), std::string::npos);
	EXPECT_NE(index->body.find("zephra-transport"), std::string::npos);
	auto font = s.client().Get("/assets/fonts/a.woff2");
	ASSERT_TRUE(font);
	EXPECT_EQ(font->status, 200);
	// The body is compared byte for byte, including the NUL, so assets are served unchanged.
	EXPECT_EQ(font->body, std::string("\0\1\2", 3));

	// A folder that is no Vite build is refused at start, not served half.
	testkit::TempDir empty;
	app::CoreOptions options;
	options.data_dir = empty / "data";
	options.secrets = app::SecretsMode::Memory;
	auto core = app::startCore(options);
	serve::ServeOptions bad;
	// This folder is never created, so start fails with a message naming the missing index.html.
	bad.ui_dir = (empty / "nothing").string();
	serve::ServeServer server(*core, bad);
	EXPECT_NE(server.start().find("no index.html"), std::string::npos);
}

TEST(ServeServer, AnswersAreNotCompressedOnLoopback) {
	// Browsers always offer br/gzip; compressing a multi-megabyte answer at the library's
	// Brotli level took seconds, so everything goes out as is.
	Served s;
	httplib::Headers offer = {{"X-Zephra-Token", "secret-token"}, {"Accept-Encoding", "gzip, deflate, br"}};
	auto answer = s.client().Post("/bridge/invoke", offer, R"({"command":"preferences_load","args":{}})", "application/json");
	ASSERT_TRUE(answer);
	EXPECT_EQ(answer->status, 200);
	EXPECT_FALSE(answer->has_header("Content-Encoding"));
	EXPECT_EQ(json::parse(answer->body)["ok"], true);
	auto index = s.client().Get("/", offer);
	ASSERT_TRUE(index);
	EXPECT_FALSE(index->has_header("Content-Encoding"));
	// A Content-Length equal to the body's size shows the page went out whole and uncompressed.
	EXPECT_EQ(index->get_header_value("Content-Length"), std::to_string(index->body.size()));
	EXPECT_NE(index->body.find("zephra-transport"), std::string::npos);
}

TEST(ServeServer, EventStreamDeliversEventsAsDataLines) {
	Served s;
	std::string received;
	std::atomic<bool> done {false};
	std::thread reader([&] {
		auto c = s.client();
		// The token goes in the query string. The receiver stops the transfer by returning false
		// once an event ended by a blank line and holding a data line has arrived.
		c.Get("/bridge/events?token=secret-token", [&](const char *data, size_t length) {
			received.append(data, length);
			if (received.find("\n\n") != std::string::npos && received.find("data:") != std::string::npos) {
				done = true;
				return false;
			}
			return true;
		});
	});
	// The stream registers asynchronously; emit until the reader has it.
	for (int i = 0; i < 200 && !done; i++) {
		// Emits up to 200 times, 10 ms apart (about 2 s). received is read only after the join,
		// once the reader thread has stopped writing it.
		s.core->events.emit("deep-link-received", json::array({"orvane-api://invite?token=x"}));
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	reader.join();
	// Skips the six characters of "data: " and keeps the rest of that line as the event JSON.
	auto line = received.substr(received.find("data: ") + 6);
	line = line.substr(0, line.find('\n'));
	EXPECT_EQ(json::parse(line), (json {{"event", "deep-link-received"}, {"payload", {"orvane-api://invite?token=x"}}}));

	auto refused = s.client().Get("/bridge/events");
	ASSERT_TRUE(refused);
	EXPECT_EQ(refused->status, 401);
}

TEST(ServeServer, StopEndsOpenEventStreams) {
	Served s;
	std::thread reader([&] {
		auto c = s.client();
		// The 30 s read timeout exceeds the 10 s bound below, so the reader can only end in time
		// because the server closed the stream.
		c.set_read_timeout(30, 0);
		c.Get("/bridge/events", withToken(), [](const char *, size_t) { return true; });
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	auto started = std::chrono::steady_clock::now();
	s.server->stop();
	reader.join();
	// Not a timing assertion on speed: only that stop does not wait for the 15 s keep-alive.
	EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Clients that send their request heads one byte at a time, more of them than the server has
// threads: the bridge still answers, and every such connection is ended.
TEST(ServeServer, SlowRequestHeadsNeitherStallTheBridgeNorStayOpen) {
	// Request heads are limited to 1500 ms here, well within the 15 s each slow socket is polled
	// below.
	Served s(256u * 1024u * 1024u, {}, 1500);
	constexpr int SLOW = 130;
	std::vector<int> sockets;
	for (int i = 0; i < SLOW; i++) {
		int fd = ::socket(AF_INET, SOCK_STREAM, 0);
		ASSERT_GE(fd, 0);
		sockaddr_in address {};
		address.sin_family = AF_INET;
		address.sin_port = htons(static_cast<uint16_t>(s.server->port()));
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
		sockets.push_back(fd);
	}
	// Each connection gets one more byte of a never-ending head every 300 ms, for as long as the
	// bridge call below takes.
	std::atomic<bool> done {false};
	std::thread trickle([&] {
		// The head never ends with a blank line; after these bytes it continues with 'a' forever.
		const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
		for (size_t sent = 0; !done; sent++) {
			for (int fd : sockets) {
				// MSG_DONTWAIT keeps a full socket from blocking the trickle, and MSG_NOSIGNAL
				// keeps a socket the server reset from raising SIGPIPE.
				char byte = sent < head.size() ? head[sent] : 'a';
				(void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
			}
			// Six 50 ms sleeps make the 300 ms gap while letting the thread notice done within 50
			// ms.
			for (int i = 0; i < 6 && !done; i++) {
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
			}
		}
	});
	auto client = s.client();
	client.set_read_timeout(20, 0);
	auto answer = client.Post("/bridge/invoke", withToken(), R"({"command":"preferences_load"})", "application/json");
	ASSERT_TRUE(answer) << "the bridge call was held up by the slow clients";
	EXPECT_EQ(answer->status, 200);

	// Every slow connection is ended by the server (end of stream or reset), while the trickle
	// goes on.
	int ended = 0;
	for (int fd : sockets) {
		pollfd p {fd, POLLIN, 0};
		// A socket counts as ended only if it turns readable within 15 s and recv returns 0 (end
		// of stream) or -1 (reset); any data received does not count.
		if (::poll(&p, 1, 15000) == 1) {
			char buffer[256];
			ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
			if (n <= 0) {
				ended++;
			}
		}
	}
	// The trickle stops only after every socket was checked, so the server ended them while bytes
	// were still arriving.
	done = true;
	trickle.join();
	for (int fd : sockets) {
		::close(fd);
	}
	EXPECT_EQ(ended, SLOW);
}
