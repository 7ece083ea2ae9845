// The engine against real servers on 127.0.0.1: cpp-httplib for ordinary HTTP/1.1 routes and
// a byte-level server where the exact request or response bytes matter.
#include "http/body_encoding.hpp"
#include "http/http_engine.hpp"
#include "http_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/raw_http_server.hpp"
#include "support/temp_dir.hpp"
#include "test_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace zephra::testkit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

size_t filesIn(const fs::path &dir) {
	std::error_code ec;
	if (!fs::exists(dir, ec)) {
		return 0;
	}
	return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::string headerOf(const http::HttpResponsePayload &response, const std::string &name) {
	for (const auto &[n, v] : response.headers) {
		if (n == name) {
			return v;
		}
	}
	return "<absent>";
}

// What a raw server answers when the test only looks at the request.
std::string okResponse(const RawExchange &) {
	return RawHttpServer::response(200, "OK", {"Content-Type: text/plain"}, "ok");
}

class HttpExchangeTest : public ::testing::Test {
protected:
	static void SetUpTestSuite() {
		server_ = new LoopbackHttpServer(installTestRoutes);
	}
	static void TearDownTestSuite() {
		delete server_;
		server_ = nullptr;
	}

	fs::path spillDir() const {
		return temp_ / "spill";
	}
	std::string url(const std::string &path) const {
		return server_->url(path);
	}

	static LoopbackHttpServer *server_;
	TempDir temp_;
	http::HttpEngine engine_ {temp_ / "spill"};
};

LoopbackHttpServer *HttpExchangeTest::server_ = nullptr;

TEST_F(HttpExchangeTest, BodiesUpToTwoMebibytesComeBackWholeAndLongerOnesAreSpilledWithAPreview) {
	struct Case {
		const char *name;
		size_t size;
		const char *fill;
		const char *type;
		bool spilled;
		const char *encoding;
	};
	const Case cases[] = {
	    {"json at the limit", 2097152, "a", "application/json", false, "utf8"},
	    {"json one byte past", 2097153, "a", "application/json", true, "utf8"},
	    {"3 MiB png", 3 * 1024 * 1024, "bin", "image/png", true, "base64"},
	    {"spilled octet-stream that is UTF-8 throughout", 3000000, "mix", "application/octet-stream", true, "utf8"},
	    {"spilled octet-stream with one bad last byte", 3000000, "mixbadend", "application/octet-stream", true, "base64"},
	    {"small octet-stream that is UTF-8", 1000, "mix", "application/octet-stream", false, "utf8"},
	    {"small binary", 1000, "bin", "application/octet-stream", false, "base64"},
	    {"empty", 0, "a", "application/octet-stream", false, "utf8"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string expected = makeBody(c.fill, c.size);
		auto result = sendAndWait(engine_, basePayload(url("/bytes?n=" + std::to_string(c.size) + "&fill=" + c.fill +
		                                                   "&type=" + c.type)));
		ASSERT_TRUE(result.response) << result.error;
		const auto &r = *result.response;
		EXPECT_EQ(r.status, 200);
		EXPECT_EQ(r.body_bytes, c.size);
		EXPECT_EQ(r.body_truncated, c.spilled);
		EXPECT_EQ(r.body_encoding, c.encoding);
		EXPECT_EQ(r.content_type, c.type);
		if (!c.spilled) {
			EXPECT_FALSE(r.body_spill_path);
			EXPECT_EQ(r.body, std::string(c.encoding) == "utf8" ? expected : http::base64Encode(expected));
			continue;
		}
		ASSERT_TRUE(r.body_spill_path);
		fs::path spill(*r.body_spill_path);
		EXPECT_EQ(spill.parent_path(), spillDir());
		EXPECT_EQ(spill.filename().string().rfind("resp-", 0), 0u);
		EXPECT_EQ(spill.extension(), ".bin");
		EXPECT_TRUE(readFile(spill) == expected) << "spill file differs from the body";
		if (std::string(c.encoding) == "utf8") {
			EXPECT_EQ(r.body, http::decodeUtf8Lossy(expected, 200000));
		} else {
			EXPECT_EQ(r.body, http::base64Encode(expected.substr(0, 150000)));
			EXPECT_EQ(r.body.size(), 200000u);
		}
	}
	EXPECT_EQ(std::string(200000, 'a'), sendAndWait(engine_, basePayload(url("/bytes?n=2097153&fill=a&type=application/json")))
	                                         .response->body);
}

TEST_F(HttpExchangeTest, BodyEncodingFollowsContentTypeThenUtf8Validity) {
	struct Case {
		const char *name;
		std::vector<std::string> headers;
		std::string body;
		std::string encoding;
		std::string returned;
	};
	const Case cases[] = {
	    {"no type, valid UTF-8", {}, "h\xC3\xA9llo", "utf8", "h\xC3\xA9llo"},
	    {"no type, invalid byte", {}, "h\xFFllo", "base64", "aP9sbG8="},
	    {"json in capitals, invalid byte", {"Content-Type: Application/JSON"}, "{\xFF}", "utf8", "{\xEF\xBF\xBD}"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		RawHttpServer raw([&](const RawExchange &) { return RawHttpServer::response(200, "OK", c.headers, c.body); });
		auto result = sendAndWait(engine_, basePayload(raw.url()));
		ASSERT_TRUE(result.response) << result.error;
		EXPECT_EQ(result.response->body_encoding, c.encoding);
		EXPECT_EQ(result.response->body, c.returned);
	}
}

TEST_F(HttpExchangeTest, ResponseHeadersAreLowerCasedGroupedByFirstAppearanceAndReasonIsStandard) {
	RawHttpServer raw([](const RawExchange &) {
		return std::string("HTTP/1.1 200 Fine By Me\r\n"
		                   "X-One: 1\r\n"
		                   "Set-Cookie: a=1\r\n"
		                   "X-Two:  2 \r\n"
		                   "set-cookie: b=2\r\n"
		                   "X-Bin: caf\xC3\xA9\r\n"
		                   "Content-Type: text/plain\r\n"
		                   "Content-Length: 2\r\n"
		                   "Connection: close\r\n\r\nok");
	});
	auto result = sendAndWait(engine_, basePayload(raw.url()));
	ASSERT_TRUE(result.response) << result.error;
	const auto &r = *result.response;
	EXPECT_EQ(r.status_text, "OK");
	std::vector<http::HeaderPair> expected = {
	    {"x-one", "1"},         {"set-cookie", "a=1"},          {"set-cookie", "b=2"},  {"x-two", "2"},
	    {"x-bin", ""},          {"content-type", "text/plain"}, {"content-length", "2"}, {"connection", "close"},
	};
	EXPECT_EQ(r.headers, expected);
	EXPECT_EQ(r.content_type, "text/plain");
	EXPECT_EQ(r.final_url, raw.url());
	EXPECT_GT(std::stoll(r.timestamp), 1600000000LL);
}

// The status line and the length decide how the answer is read: odd spacing must not change the
// status, and two lengths must not be settled by guessing.
TEST_F(HttpExchangeTest, StatusLinesAndLengthsAreReadStrictly) {
	struct Case {
		const char *name;
		std::string head; // status line and headers, without the blank line
		long status;      // 0: the request fails
		std::string error;
	};
	const Case cases[] = {
	    {"extra spaces", "HTTP/1.1  200  OK\r\nContent-Length: 2", 200, ""},
	    {"a tab", "HTTP/1.1 \t201 Created\r\nContent-Length: 2", 201, ""},
	    {"two equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2", 200, ""},
	    {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 12", 0,
	     ": conflicting Content-Length headers"},
	    {"a list of different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 3", 0, ": conflicting Content-Length headers"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		RawHttpServer raw([&](const RawExchange &) { return c.head + "\r\nConnection: close\r\n\r\nok"; });
		auto result = sendAndWait(engine_, basePayload(raw.url()));
		if (c.status == 0) {
			EXPECT_FALSE(result.response);
			EXPECT_EQ(result.error, "error sending request for url (" + raw.url() + ")" + c.error);
			continue;
		}
		ASSERT_TRUE(result.response) << result.error;
		EXPECT_EQ(result.response->status, c.status);
		EXPECT_EQ(result.response->body, "ok");
	}
}

TEST_F(HttpExchangeTest, ErrorStatusesAreOrdinaryResponses) {
	struct Case {
		int code;
		std::string text;
	};
	const Case cases[] = {{404, "Not Found"}, {500, "Internal Server Error"}, {418, "I'm a teapot"}, {299, ""}};
	for (const auto &c : cases) {
		auto result = sendAndWait(engine_, basePayload(url("/status?code=" + std::to_string(c.code))));
		ASSERT_TRUE(result.response) << result.error;
		EXPECT_EQ(result.response->status, c.code);
		EXPECT_EQ(result.response->status_text, c.text);
		EXPECT_EQ(result.response->body, "status " + std::to_string(c.code));
	}
}

// latencyMs stops at the response head; totalMs runs until the last byte of the body, so a
// body that trickles in over 4 × 150 ms shows in the total and not in the head time.
TEST_F(HttpExchangeTest, TimeToTheHeadAndTheWholeExchangeAreMeasuredApart) {
	auto result = sendAndWait(engine_, basePayload(url("/trickle?pieces=4&ms=150")));
	ASSERT_TRUE(result.response) << result.error;
	EXPECT_EQ(result.response->body, "xxxx");
	EXPECT_GE(result.response->total_ms, 600u);
	EXPECT_LT(result.response->latency_ms, result.response->total_ms);
	EXPECT_GE(result.response->total_ms - result.response->latency_ms, 450u);

	// A quick exchange: the total is never below the head time.
	auto quick = sendAndWait(engine_, basePayload(url("/status?code=204")));
	ASSERT_TRUE(quick.response) << quick.error;
	EXPECT_GE(quick.response->total_ms, quick.response->latency_ms);
}

TEST_F(HttpExchangeTest, RedirectsAreFollowedUpToTenHopsOrNotAtAll) {
	struct Case {
		const char *name;
		int hops;
		bool follow;
		int status;
		std::string final_path;
		std::string error;
	};
	const Case cases[] = {
	    {"not followed", 1, false, 302, "/redirect?n=1", ""},
	    {"ten hops", 10, true, 200, "/redirect?n=0", ""},
	    {"eleventh hop fails", 11, true, 0, "", "error following redirect for url ({base}/redirect?n=0)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		json payload = basePayload(url("/redirect?n=" + std::to_string(c.hops)));
		payload["followRedirects"] = c.follow;
		auto result = sendAndWait(engine_, payload);
		if (!c.error.empty()) {
			std::string error = c.error;
			error.replace(error.find("{base}"), 6, url("").substr(0, url("").size()));
			EXPECT_EQ(result.error, error);
			EXPECT_FALSE(result.response);
			continue;
		}
		ASSERT_TRUE(result.response) << result.error;
		EXPECT_EQ(result.response->status, c.status);
		EXPECT_EQ(result.response->final_url, url(c.final_path));
		if (!c.follow) {
			EXPECT_EQ(headerOf(*result.response, "location"), "/redirect?n=0");
		} else {
			EXPECT_EQ(result.response->body, "arrived");
		}
	}
}

TEST_F(HttpExchangeTest, RedirectsChangeMethodAndBodyLikeBrowsersAndKeepNoCookies) {
	struct Case {
		const char *name;
		int status;
		std::string method;
		std::string body;
	};
	// 303 (and 301/302) turn a POST into a body-less GET; 307 and 308 repeat it as it was.
	const Case cases[] = {
	    {"303 after POST", 303, "GET", ""},
	    {"302 after POST", 302, "GET", ""},
	    {"307 after POST", 307, "POST", "payload"},
	    {"308 after POST", 308, "POST", "payload"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		json payload = basePayload(url("/redirect-to?status=" + std::to_string(c.status) + "&to=/echo"));
		payload["method"] = "POST";
		payload["bodyMode"] = "raw";
		payload["rawBody"] = "payload";
		payload["headers"] = json::array({json::array({"Content-Type", "text/plain"})});
		auto result = sendAndWait(engine_, payload);
		ASSERT_TRUE(result.response) << result.error;
		auto echo = json::parse(result.response->body);
		EXPECT_EQ(echo["method"], c.method);
		EXPECT_EQ(echo["body"], c.body);
		bool has_type = false;
		for (const auto &h : echo["headers"]) {
			has_type = has_type || h[0] == "Content-Type";
		}
		EXPECT_EQ(has_type, c.method == "POST");
	}

	auto result = sendAndWait(engine_, basePayload(url("/set-cookie-then-echo")));
	ASSERT_TRUE(result.response) << result.error;
	json echo = json::parse(result.response->body);
	for (const auto &h : echo["headers"]) {
		EXPECT_NE(h[0], "Cookie") << "a cookie set by the redirect was sent back";
	}
}

TEST_F(HttpExchangeTest, CredentialsStayOnTheSameOriginAcrossRedirects) {
	// The API key's header is only known to be a credential because the auth step named it.
	json headers = json::array({json::array({"Authorization", "Bearer secret"}), json::array({"X-Api-Key", "key-1"}),
	                            json::array({"X-Keep", "1"})});
	struct Case {
		std::string name;
		json credential_headers; // null: an older payload without the key
		std::vector<std::string> gone_elsewhere;
		std::vector<std::string> kept_elsewhere;
	};
	const Case cases[] = {
	    {"older payload", nullptr, {"Authorization"}, {"X-Keep: 1", "X-Api-Key: key-1"}},
	    {"api key named by the auth step", json::array({"X-Api-Key"}), {"Authorization", "X-Api-Key"}, {"X-Keep: 1"}},
	    {"named in another case", json::array({"x-api-KEY"}), {"Authorization", "X-Api-Key"}, {"X-Keep: 1"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		RawHttpServer other(okResponse);
		json payload = basePayload(url("/redirect-to?status=302&to=" + other.url("/elsewhere")));
		payload["headers"] = headers;
		if (!c.credential_headers.is_null()) {
			payload["credentialHeaders"] = c.credential_headers;
		}
		auto result = sendAndWait(engine_, payload);
		ASSERT_TRUE(result.response) << result.error;
		ASSERT_EQ(other.exchanges().size(), 1u);
		std::string head = other.exchanges()[0].head;
		for (const auto &name : c.gone_elsewhere) {
			EXPECT_EQ(head.find(name + ":"), std::string::npos) << head;
		}
		for (const auto &line : c.kept_elsewhere) {
			EXPECT_NE(head.find(line + "\r\n"), std::string::npos) << head;
		}

		// On the same origin every credential goes along.
		payload["url"] = url("/redirect-to?status=302&to=/echo");
		result = sendAndWait(engine_, payload);
		ASSERT_TRUE(result.response) << result.error;
		EXPECT_NE(result.response->body.find("Bearer secret"), std::string::npos);
		EXPECT_NE(result.response->body.find("key-1"), std::string::npos);
	}
}

TEST_F(HttpExchangeTest, MethodsAreSentAsWrittenAndInvalidTokensAreRefusedBeforeConnecting) {
	struct Case {
		std::string method;
		std::string request_line; // empty: refused
	};
	const Case cases[] = {
	    {"PURGE", "PURGE / HTTP/1.1"}, {"get", "get / HTTP/1.1"},     {"DELETE", "DELETE / HTTP/1.1"},
	    {"OPTIONS", "OPTIONS / HTTP/1.1"}, {"HEAD", "HEAD / HTTP/1.1"}, {"GET /x", ""}, {"", ""},
	    {"B@D", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.method);
		RawHttpServer raw(okResponse);
		json payload = basePayload(raw.url());
		payload["method"] = c.method;
		auto result = sendAndWait(engine_, payload);
		if (c.request_line.empty()) {
			EXPECT_EQ(result.error, "Unsupported method: " + c.method);
			EXPECT_EQ(raw.connectionCount(), 0u);
			continue;
		}
		ASSERT_TRUE(result.response) << result.error;
		ASSERT_EQ(raw.exchanges().size(), 1u);
		EXPECT_EQ(raw.exchanges()[0].head.substr(0, c.request_line.size() + 2), c.request_line + "\r\n");
	}
}

TEST_F(HttpExchangeTest, UrlsAsTypedAreSentPercentEncodedLikeBrowsersDo) {
	struct Case {
		std::string path;         // appended to the server's address
		std::string request_line; // what the server must see
	};
	const Case cases[] = {
	    {"/a b?q=x y", "GET /a%20b?q=x%20y HTTP/1.1"},
	    {"/caf\xC3\xA9?q=\xC3\xBC", "GET /caf%C3%A9?q=%C3%BC HTTP/1.1"},
	    {"/kept%2Fas-is?x=%zz", "GET /kept%2Fas-is?x=%zz HTTP/1.1"},
	    {"/tab\tremoved  ", "GET /tabremoved HTTP/1.1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		RawHttpServer raw(okResponse);
		auto result = sendAndWait(engine_, basePayload("  http://127.0.0.1:" + std::to_string(raw.port()) + c.path));
		ASSERT_TRUE(result.response) << result.error;
		EXPECT_EQ(raw.exchanges().at(0).head.substr(0, c.request_line.size() + 2), c.request_line + "\r\n");
	}
}

TEST_F(HttpExchangeTest, RequestHeadersAreSentAsGivenWithDefaultsOnlyWhenAbsent) {
	struct Case {
		const char *name;
		json headers;
		std::vector<std::string> present; // lines that must be there, in this order
		std::vector<std::string> absent;  // substrings that must not be there
	};
	const Case cases[] = {
	    {"duplicates kept in order, blank names skipped, defaults added",
	     json::array({{"X-A", "1"}, {"   ", "skipped"}, {"X-A", "2"}, {"x-b", "3"}, {"X-Empty", ""}}),
	     {"X-A: 1", "X-A: 2", "x-b: 3", "X-Empty:", "User-Agent: ORVANE-API-Client/0.1", "Accept: */*"},
	     {"skipped", "Accept-Encoding", "Expect", "Cookie"}},
	    {"the user's own User-Agent and Accept, in any case, replace the defaults",
	     json::array({{"user-agent", "mine/1"}, {"ACCEPT", "text/plain"}}),
	     {"user-agent: mine/1", "ACCEPT: text/plain"},
	     {"ORVANE-API-Client", "*/*"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		RawHttpServer raw(okResponse);
		json payload = basePayload(raw.url());
		payload["headers"] = c.headers;
		auto result = sendAndWait(engine_, payload);
		ASSERT_TRUE(result.response) << result.error;
		std::string head = raw.exchanges().at(0).head;
		size_t at = 0;
		for (const auto &line : c.present) {
			size_t found = head.find("\r\n" + line + "\r\n", at);
			ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << head;
			at = found + 1;
		}
		for (const auto &text : c.absent) {
			EXPECT_EQ(head.find(text), std::string::npos) << text << " in\n" << head;
		}
	}
}

TEST_F(HttpExchangeTest, InvalidHeaderNamesOrValuesFailAsBuilderErrorsWithoutTraffic) {
	const json bad_headers[] = {
	    json::array({{"X-Split", "a\nInjected: yes"}}),
	    json::array({{"Bad Name", "x"}}),
	    json::array({{"X-Nul", std::string("a\0b", 3)}}),
	};
	for (const auto &headers : bad_headers) {
		RawHttpServer raw(okResponse);
		json payload = basePayload(raw.url());
		payload["headers"] = headers;
		auto result = sendAndWait(engine_, payload);
		EXPECT_EQ(result.error, "builder error for url (" + raw.url() + ")");
		EXPECT_EQ(raw.connectionCount(), 0u);
	}
	EXPECT_EQ(sendAndWait(engine_, basePayload("not a url")).error, "builder error");
	EXPECT_EQ(sendAndWait(engine_, basePayload("ftp://127.0.0.1/x")).error, "builder error for url (ftp://127.0.0.1/x)");
}

TEST_F(HttpExchangeTest, RawBodiesGoOutUnlabelledAndWithoutExpectContinue) {
	RawHttpServer raw(okResponse);
	json payload = basePayload(raw.url("/upload"));
	payload["method"] = "PUT";
	payload["bodyMode"] = "raw";
	std::string big = makeBody("a", 3 * 1024 * 1024);
	payload["rawBody"] = big;
	auto result = sendAndWait(engine_, payload);
	ASSERT_TRUE(result.response) << result.error;
	auto exchange = raw.exchanges().at(0);
	EXPECT_EQ(exchange.head.find("Content-Type"), std::string::npos) << exchange.head;
	EXPECT_EQ(exchange.head.find("Expect"), std::string::npos) << exchange.head;
	EXPECT_TRUE(exchange.body == big);
}

TEST_F(HttpExchangeTest, MethodsThatCarryABodyAnnounceAnEmptyOneWhenThereIsNone) {
	struct Case {
		const char *method;
		bool zero_length; // "Content-Length: 0" expected; otherwise no length at all
	};
	const Case cases[] = {
	    {"POST", true}, {"PUT", true}, {"PATCH", true}, {"GET", false}, {"DELETE", false}, {"OPTIONS", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.method);
		RawHttpServer raw(okResponse);
		json payload = basePayload(raw.url("/nobody"));
		payload["method"] = c.method;
		auto result = sendAndWait(engine_, payload);
		ASSERT_TRUE(result.response) << result.error;
		auto exchange = raw.exchanges().at(0);
		EXPECT_EQ(exchange.head.rfind(std::string(c.method) + " /nobody HTTP/1.1\r\n", 0), 0u) << exchange.head;
		EXPECT_EQ(exchange.head.find("\r\nContent-Length: 0\r\n") != std::string::npos, c.zero_length) << exchange.head;
		if (!c.zero_length) {
			EXPECT_EQ(exchange.head.find("Content-Length"), std::string::npos) << exchange.head;
		}
		EXPECT_EQ(exchange.head.find("Transfer-Encoding"), std::string::npos) << exchange.head;
		EXPECT_EQ(exchange.head.find("Content-Type"), std::string::npos) << exchange.head;
		EXPECT_TRUE(exchange.body.empty());
	}
}

TEST_F(HttpExchangeTest, UserAndPasswordInTheUrlBecomeBasicCredentials) {
	RawHttpServer raw(okResponse);
	std::string with_credentials = "http://user:p%40ss@127.0.0.1:" + std::to_string(raw.port()) + "/private";
	auto result = sendAndWait(engine_, basePayload(with_credentials));
	ASSERT_TRUE(result.response) << result.error;
	EXPECT_NE(raw.exchanges().at(0).head.find("\r\nAuthorization: Basic " + http::base64Encode("user:p@ss") + "\r\n"),
	          std::string::npos);
	EXPECT_EQ(result.response->final_url, raw.url("/private"));
}

TEST_F(HttpExchangeTest, UrlencodedBodiesAreEncodedAndLabelledUnlessTheUserChoseAType) {
	struct Case {
		json headers;
		std::string content_type_line;
	};
	const Case cases[] = {
	    {json::array(), "Content-Type: application/x-www-form-urlencoded"},
	    {json::array({{"Content-Type", "text/plain"}}), "Content-Type: text/plain"},
	};
	for (const auto &c : cases) {
		RawHttpServer raw(okResponse);
		json payload = basePayload(raw.url());
		payload["method"] = "POST";
		payload["bodyMode"] = "urlencoded";
		payload["headers"] = c.headers;
		payload["urlencoded"] = json::array({{"a b", "c&d"}, {"\xC3\xA9", "=+*~"}});
		auto result = sendAndWait(engine_, payload);
		ASSERT_TRUE(result.response) << result.error;
		auto exchange = raw.exchanges().at(0);
		EXPECT_EQ(exchange.body, "a+b=c%26d&%C3%A9=%3D%2B*%7E");
		size_t first = exchange.head.find("Content-Type");
		EXPECT_EQ(exchange.head.substr(first, c.content_type_line.size()), c.content_type_line);
		EXPECT_EQ(exchange.head.find("Content-Type", first + 1), std::string::npos) << "a second Content-Type";
	}
}

// A binary body is the file's bytes as they are, labelled by its extension unless the user
// chose a type; a file that is missing or unreadable fails before any traffic.
TEST_F(HttpExchangeTest, BinaryBodiesSendTheFileAsItIs) {
	std::string bytes = makeBody("bin", 70000);
	std::ofstream(temp_ / "photo.png", std::ios::binary) << bytes;
	struct Case {
		json headers;
		std::string content_type_line;
	} cases[] = {
	    {json::array(), "Content-Type: image/png"},
	    {json::array({{"content-type", "application/octet-stream"}}), "content-type: application/octet-stream"},
	};
	for (const auto &c : cases) {
		RawHttpServer raw(okResponse);
		json payload = basePayload(raw.url());
		payload["method"] = "PUT";
		payload["bodyMode"] = "binary";
		payload["binaryPath"] = (temp_ / "photo.png").string();
		payload["headers"] = c.headers;
		auto result = sendAndWait(engine_, payload);
		ASSERT_TRUE(result.response) << result.error;
		auto exchange = raw.exchanges().at(0);
		EXPECT_EQ(exchange.body, bytes);
		EXPECT_NE(exchange.head.find(c.content_type_line + "\r\n"), std::string::npos) << exchange.head;
		EXPECT_EQ(exchange.head.find("Content-Type", exchange.head.find("Content-Type") + 1), std::string::npos);
	}

	RawHttpServer raw(okResponse);
	json payload = basePayload(raw.url());
	payload["bodyMode"] = "binary";
	EXPECT_EQ(sendAndWait(engine_, payload).error, "binary body is missing binaryPath");
	payload["binaryPath"] = (temp_ / "absent.bin").string();
	EXPECT_EQ(sendAndWait(engine_, payload).error, "Failed to read file " + (temp_ / "absent.bin").string() + ": No such file or directory");
	EXPECT_EQ(raw.connectionCount(), 0u);
}

TEST_F(HttpExchangeTest, FormDataCarriesTextAndFilePartsWithNamesAndGuessedTypes) {
	std::string png = makeBody("bin", 5000);
	{
		std::ofstream(temp_ / "picture.png", std::ios::binary) << png;
		std::ofstream(temp_ / "notes.zzunknown", std::ios::binary) << "plain notes";
	}
	json payload = basePayload(url("/form"));
	payload["method"] = "POST";
	payload["bodyMode"] = "form-data";
	payload["formData"] = json::array({
	    {{"key", "greeting"}, {"value", "hello"}, {"type", "text"}},
	    {{"key", "upload"}, {"value", "ignored"}, {"type", "file"}, {"filePath", (temp_ / "picture.png").string()}},
	    {{"key", "notes"}, {"value", ""}, {"type", "file"}, {"filePath", (temp_ / "notes.zzunknown").string()}},
	});
	auto result = sendAndWait(engine_, payload);
	ASSERT_TRUE(result.response) << result.error;
	ASSERT_EQ(result.response->status, 200) << result.response->body;
	std::map<std::string, json> parts;
	for (const auto &part : json::parse(result.response->body)) {
		parts[part["name"]] = part;
	}
	ASSERT_EQ(parts.size(), 3u);
	EXPECT_EQ(parts["greeting"]["contentBase64"], http::base64Encode("hello"));
	EXPECT_EQ(parts["greeting"]["filename"], "");
	EXPECT_EQ(parts["upload"]["filename"], "picture.png");
	EXPECT_EQ(parts["upload"]["contentType"], "image/png");
	EXPECT_TRUE(parts["upload"]["contentBase64"].get<std::string>() == http::base64Encode(png));
	EXPECT_EQ(parts["notes"]["filename"], "notes.zzunknown");
	EXPECT_EQ(parts["notes"]["contentType"], "application/octet-stream");
	EXPECT_EQ(parts["notes"]["contentBase64"], http::base64Encode("plain notes"));
}

TEST_F(HttpExchangeTest, FormDataKeepsTheUsersContentTypeAndAddsItsOwn) {
	RawHttpServer raw(okResponse);
	json payload = basePayload(raw.url());
	payload["method"] = "POST";
	payload["bodyMode"] = "form-data";
	payload["headers"] = json::array({{"Content-Type", "multipart/mixed"}});
	payload["formData"] = json::array({{{"key", "k"}, {"value", "v"}, {"type", "text"}}});
	auto result = sendAndWait(engine_, payload);
	ASSERT_TRUE(result.response) << result.error;
	std::string head = raw.exchanges().at(0).head;
	size_t user = head.find("\r\nContent-Type: multipart/mixed\r\n");
	size_t own = head.find("\r\nContent-Type: multipart/form-data; boundary=");
	ASSERT_NE(user, std::string::npos) << head;
	ASSERT_NE(own, std::string::npos) << head;
	EXPECT_LT(user, own);
}

TEST_F(HttpExchangeTest, FormDataFileProblemsFailBeforeAnyTraffic) {
	struct Case {
		json part;
		std::string error;
	};
	const Case cases[] = {
	    {{{"key", "upload"}, {"value", ""}, {"type", "file"}}, "form-data file part 'upload' is missing filePath"},
	    {{{"key", "upload"}, {"value", ""}, {"type", "file"}, {"filePath", "/nonexistent/x.bin"}},
	     "Failed to read file /nonexistent/x.bin: No such file or directory"},
	    {{{"key", "upload"}, {"value", ""}, {"type", "file"}, {"filePath", temp_.path().string()}},
	     "Failed to read file " + temp_.path().string() + ": Is a directory"},
	};
	for (const auto &c : cases) {
		RawHttpServer raw(okResponse);
		json payload = basePayload(raw.url());
		payload["method"] = "POST";
		payload["bodyMode"] = "form-data";
		payload["formData"] = json::array({c.part});
		EXPECT_EQ(sendAndWait(engine_, payload).error, c.error);
		EXPECT_EQ(raw.connectionCount(), 0u);
	}
}

TEST_F(HttpExchangeTest, TimeoutsFailTheRequestAndLeaveNoPartialSpill) {
	json payload = basePayload(url("/delay?ms=400"));
	payload["timeoutMs"] = 0;
	EXPECT_EQ(sendAndWait(engine_, payload).error, "error sending request for url (" + url("/delay?ms=400") + ")");

	// The head arrives, more than 2 MiB of body follows, then it trickles past the limit.
	payload = basePayload(url("/slow?first=3000000&ms=50"));
	payload["timeoutMs"] = 1500;
	EXPECT_EQ(sendAndWait(engine_, payload).error,
	          "error decoding response body for url (" + url("/slow?first=3000000&ms=50") + ")");
	EXPECT_EQ(filesIn(spillDir()), 0u);
}

TEST_F(HttpExchangeTest, CancellingDuringTheBodyDownloadEndsItAtOnceAndCleansUp) {
	http::HttpRequestPayload request;
	ASSERT_FALSE(http::readRequestPayload(basePayload(url("/slow?first=3000000&ms=50")), request));
	std::promise<http::HttpResult> answer;
	engine_.execute(request, "download-1", [&](http::HttpResult r) { answer.set_value(std::move(r)); });
	EXPECT_TRUE(engine_.cancelRegistry().contains("download-1"));
	// Wait until the body has passed the inline limit and is being spilled.
	for (int i = 0; i < 1000 && filesIn(spillDir()) == 0; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_EQ(filesIn(spillDir()), 1u);

	engine_.cancel("no-such-request");
	engine_.cancel("   ");
	EXPECT_TRUE(engine_.cancelRegistry().contains("download-1")) << "an unrelated cancel touched the request";

	engine_.cancel("download-1");
	auto future = answer.get_future();
	ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_EQ(future.get().error, "REQUEST_CANCELLED");
	EXPECT_EQ(engine_.cancelRegistry().size(), 0u);
	EXPECT_EQ(filesIn(spillDir()), 0u) << "the partial spill file was left behind";
}

TEST_F(HttpExchangeTest, FinishedRequestsLeaveTheRegistryAndManyRunAtOnce) {
	http::HttpRequestPayload request;
	ASSERT_FALSE(http::readRequestPayload(basePayload(url("/delay?ms=200")), request));
	constexpr int COUNT = 24;
	std::vector<std::promise<http::HttpResult>> answers(COUNT);
	for (int i = 0; i < COUNT; i++) {
		engine_.execute(request, "parallel-" + std::to_string(i),
		                [&answers, i](http::HttpResult r) { answers[static_cast<size_t>(i)].set_value(std::move(r)); });
	}
	for (auto &answer : answers) {
		auto future = answer.get_future();
		ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
		auto result = future.get();
		ASSERT_TRUE(result.response) << result.error;
		EXPECT_EQ(result.response->body, "late");
	}
	EXPECT_EQ(engine_.cancelRegistry().size(), 0u);
}

TEST_F(HttpExchangeTest, ALaterRequestReusingAnIdStaysCancellableAfterTheFirstEnds) {
	http::HttpRequestPayload quick;
	http::HttpRequestPayload slow;
	ASSERT_FALSE(http::readRequestPayload(basePayload(url("/delay?ms=100")), quick));
	ASSERT_FALSE(http::readRequestPayload(basePayload(url("/slow?first=10&ms=50")), slow));
	std::promise<http::HttpResult> first;
	std::promise<http::HttpResult> second;
	engine_.execute(quick, "same-id", [&](http::HttpResult r) { first.set_value(std::move(r)); });
	engine_.execute(slow, "same-id", [&](http::HttpResult r) { second.set_value(std::move(r)); });
	ASSERT_TRUE(first.get_future().get().response);
	EXPECT_TRUE(engine_.cancelRegistry().contains("same-id"));
	engine_.cancel("same-id");
	auto future = second.get_future();
	ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_EQ(future.get().error, "REQUEST_CANCELLED");
}

TEST_F(HttpExchangeTest, ASpillDirectoryThatCannotBeCreatedFailsTheRequest) {
	std::ofstream(temp_ / "plain-file") << "x";
	http::HttpEngine engine(temp_ / "plain-file" / "spill");
	auto result = sendAndWait(engine, basePayload(url("/bytes?n=2097153&fill=a")));
	EXPECT_EQ(result.error, "Failed to create response spill directory: Not a directory");
}

TEST_F(HttpExchangeTest, AFailedSpillWriteFailsTheRequestAndRemovesThePartialFile) {
	// The file-size limit makes the disk refuse the spill part-way, as a full disk would.
	rlimit saved {};
	ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
	auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
	rlimit small = saved;
	small.rlim_cur = 3 * 1024 * 1024;
	ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
	auto result = sendAndWait(engine_, basePayload(url("/bytes?n=6000000&fill=a")));
	::setrlimit(RLIMIT_FSIZE, &saved);
	std::signal(SIGXFSZ, old_handler);
	EXPECT_EQ(result.error, "Failed to write response spill: File too large");
	EXPECT_EQ(filesIn(spillDir()), 0u);
}

TEST_F(HttpExchangeTest, ConnectionFailuresNameTheUrl) {
	// A port that was just free: nothing listens there.
	int port = 0;
	{
		RawHttpServer gone(okResponse);
		port = gone.port();
	}
	std::string target = "http://127.0.0.1:" + std::to_string(port) + "/";
	auto refused = sendAndWait(engine_, basePayload(target));
	EXPECT_EQ(refused.error, "error sending request for url (" + target + ")");
	// The fixed text stays as it is; why it failed travels beside it.
	EXPECT_EQ(refused.cause.rfind("connection refused: ", 0), 0u) << refused.cause;

	json slow = basePayload(url("/delay?ms=400"));
	slow["timeoutMs"] = 50;
	EXPECT_EQ(sendAndWait(engine_, slow).cause.rfind("timed out", 0), 0u);
}

} // namespace
} // namespace zephra::testkit
