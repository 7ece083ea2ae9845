// execute_http and cancel_http_request as the UI reaches them: through the command table,
// with its argument checks, and `zephra send` on top of the same table.
#include "bridge/command_table.hpp"
#include "http/http_commands.hpp"
#include "http/http_engine.hpp"
#include "http/send_command.hpp"
#include "http_test_support.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "test_routes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace zephra::testkit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class HttpCommandsTest : public ::testing::Test {
protected:
	void SetUp() override {
		http::registerHttpCommands(table_, engine_);
	}

	TempDir temp_;
	LoopbackHttpServer server_ {installTestRoutes};
	http::HttpEngine engine_ {temp_ / "spill"};
	bridge::CommandTable table_ {2};
};

TEST_F(HttpCommandsTest, AllSevenCommandsAreRegistered) {
	for (const char *name : {"execute_http", "cancel_http_request", "read_response_spill", "read_response_spill_range",
	                         "write_response_spill_to_file", "delete_response_spill", "write_text_file"}) {
		EXPECT_TRUE(table_.has(name)) << name;
	}
}

TEST_F(HttpCommandsTest, ArgumentsAreCheckedBeforeAnythingRuns) {
	json no_url = basePayload(server_.url("/echo"));
	no_url.erase("url");
	json bad_pair = basePayload(server_.url("/echo"));
	bad_pair["headers"] = json::array({json::array({"a", "b", "c"})});
	struct Case {
		std::string command;
		json args;
		std::string error;
	};
	const Case cases[] = {
	    {"execute_http", {{"req", basePayload(server_.url("/echo"))}, {"requestId", "   "}}, "requestId is required"},
	    {"execute_http", {{"req", basePayload(server_.url("/echo"))}},
	     "invalid args `requestId` for command `execute_http`: command execute_http missing required key requestId"},
	    {"execute_http", {{"req", no_url}, {"requestId", "r"}},
	     "invalid args `req` for command `execute_http`: missing required key `url`"},
	    {"execute_http", {{"req", bad_pair}, {"requestId", "r"}},
	     "invalid args `req` for command `execute_http`: expected a [name, value] pair of strings at `headers[0]`"},
	    {"read_response_spill", {{"contentType", "text/plain"}},
	     "invalid args `spillPath` for command `read_response_spill`: command read_response_spill missing required key "
	     "spillPath"},
	    {"read_response_spill_range",
	     {{"spillPath", "x"}, {"byteOffset", -1}, {"byteLength", 1}, {"contentType", ""}},
	     "invalid args `byteOffset` for command `read_response_spill_range`: expected an unsigned integer, found an "
	     "integer"},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(table_.invokeAndWait(c.command, c.args).error, c.error);
	}
	EXPECT_EQ(engine_.cancelRegistry().size(), 0u);
}

TEST_F(HttpCommandsTest, ASpilledResponseCanBePagedThroughAndDeletedWithTheSpillCommands) {
	auto sent = table_.invokeAndWait(
	    "execute_http", {{"req", basePayload(server_.url("/bytes?n=3000000&fill=mix&type=text/plain"))}, {"requestId", "r1"}});
	ASSERT_TRUE(sent.ok) << sent.error;
	const json &r = sent.result;
	EXPECT_EQ(r["status"], 200);
	EXPECT_EQ(r["statusText"], "OK");
	EXPECT_EQ(r["bodyBytes"], 3000000);
	EXPECT_EQ(r["bodyTruncated"], true);
	EXPECT_EQ(r["bodyEncoding"], "utf8");
	EXPECT_TRUE(r["latencyMs"].is_number_unsigned());
	EXPECT_TRUE(r["timestamp"].is_string());
	std::string spill = r["bodySpillPath"];

	std::string expected = makeBody("mix", 3000000);
	auto page = table_.invokeAndWait("read_response_spill_range",
	                                 {{"spillPath", spill}, {"byteOffset", 2999990}, {"byteLength", 100}, {"contentType", "text/plain"}});
	ASSERT_TRUE(page.ok) << page.error;
	EXPECT_EQ(page.result["body"], expected.substr(2999990));

	EXPECT_TRUE(table_.invokeAndWait("delete_response_spill", {{"spillPath", spill}}).ok);
	EXPECT_FALSE(fs::exists(spill));
}

TEST_F(HttpCommandsTest, CancelNeverFailsAndEndsARequestInFlight) {
	EXPECT_TRUE(table_.invokeAndWait("cancel_http_request", {{"requestId", "unknown"}}).result.is_null());
	EXPECT_TRUE(table_.invokeAndWait("cancel_http_request", {{"requestId", "  "}}).ok);

	std::promise<bridge::Outcome> answer;
	table_.invoke("execute_http", {{"req", basePayload(server_.url("/slow?first=10&ms=50"))}, {"requestId", "tab-1"}}, {},
	              [&](bridge::Outcome o) { answer.set_value(std::move(o)); });
	for (int i = 0; i < 500 && !engine_.cancelRegistry().contains("tab-1"); i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	EXPECT_TRUE(table_.invokeAndWait("cancel_http_request", {{"requestId", "tab-1"}}).ok);
	auto future = answer.get_future();
	ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
	EXPECT_EQ(future.get().error, "REQUEST_CANCELLED");
	EXPECT_EQ(engine_.cancelRegistry().size(), 0u);
}

int runSend(std::vector<std::string> args) {
	std::vector<std::string> &copy = args;
	std::vector<char *> argv;
	for (auto &arg : copy) {
		argv.push_back(arg.data());
	}
	argv.push_back(nullptr);
	return http::runSendCommand(static_cast<int>(copy.size()), argv.data());
}

TEST_F(HttpCommandsTest, SendPrintsTheResponseInDocumentedKeyOrderOrTheErrorAndExitsOne) {
	json payload = basePayload(server_.url("/echo"));
	payload["method"] = "POST";
	payload["bodyMode"] = "raw";
	payload["rawBody"] = "from the command line";
	std::ofstream(temp_ / "payload.json") << payload.dump();

	::testing::internal::CaptureStdout();
	int code = runSend({"send", "--payload", (temp_ / "payload.json").string()});
	std::string out = ::testing::internal::GetCapturedStdout();
	ASSERT_EQ(code, 0);
	auto printed = nlohmann::ordered_json::parse(out);
	std::vector<std::string> keys;
	for (const auto &item : printed.items()) {
		keys.push_back(item.key());
	}
	std::vector<std::string> expected = {"status",   "statusText",  "headers",     "body",     "bodyEncoding", "bodyBytes",
	                                     "bodyTruncated", "latencyMs", "totalMs", "timestamp", "contentType", "finalUrl"};
	EXPECT_EQ(keys, expected);
	EXPECT_EQ(json::parse(printed["body"].get<std::string>())["body"], "from the command line");

	payload["url"] = "not a url";
	std::ofstream(temp_ / "bad.json") << payload.dump();
	::testing::internal::CaptureStderr();
	code = runSend({"send", "--payload", (temp_ / "bad.json").string()});
	EXPECT_EQ(::testing::internal::GetCapturedStderr(), "builder error\n");
	EXPECT_EQ(code, 1);

	const std::pair<std::string, std::string> unreadable[] = {
	    {"{ not json", "The payload is not valid JSON: parse error at line 1, column 4: syntax error while parsing object key - "
	                   "invalid literal; last read: '{ no'; expected string literal\n"},
	    // Deep enough to overflow the stack when the value is copied, had it been accepted.
	    {std::string(200000, '[') + std::string(200000, ']'),
	     "The payload is not valid JSON: JSON is nested more than 256 levels deep\n"},
	};
	for (const auto &[text, message] : unreadable) {
		std::ofstream(temp_ / "broken.json", std::ios::trunc) << text;
		::testing::internal::CaptureStderr();
		code = runSend({"send", "--payload", (temp_ / "broken.json").string()});
		EXPECT_EQ(::testing::internal::GetCapturedStderr(), message);
		EXPECT_EQ(code, 1);
	}
}

} // namespace
} // namespace zephra::testkit
