/*
 * Tests for the bridge command table: argument checks against declared schemas, how sync, async,
 * callback and background commands are dispatched, the event bus, and the wire text of answers.
 * The argument tests share one table that sampleTable builds on first use; the other tests build
 * their own tables, passing a count to the constructor. invoke hands the Outcome to a callback,
 * and invokeAndWait blocks until it arrives. Each Outcome carries ok, result, error and code, and
 * answerText renders it as the text both transports send.
 */
#include "bridge/bridge_message.hpp"
#include "bridge/command_table.hpp"
#include "bridge/event_bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace zephra::bridge;
using nlohmann::json;

namespace {

// A command shaped like the real spill-range reader and HTTP sender, so the checks run
// against the kinds of schemas the program actually registers.
CommandTable &sampleTable() {
	// The table and the flag are function statics, so every test gets the same table. Registration
	// runs only on the first call, because adding a name twice throws logic_error.
	static CommandTable table;
	static bool ready = false;
	if (!ready) {
		ready = true;
		// The handler echoes byteLength, so the accept test can see which value passed the
		// unsigned-integer check.
		table.add(asyncCommand("read_response_spill_range",
		                       {ArgSpec::required_("spillPath", JsonType::String),
		                        ArgSpec::required_("byteOffset", JsonType::UnsignedInteger),
		                        ArgSpec::required_("byteLength", JsonType::UnsignedInteger),
		                        ArgSpec::required_("contentType", JsonType::String)},
		                       [](const json &args, const CallContext &) { return Outcome::success(args["byteLength"]); }));
		// orNull lets version be an explicit null. A missing key is still rejected. A null
		// spillPath, which has no orNull, is reported as a missing key.
		table.add(syncCommand("set_update_menu", {ArgSpec::required_("version", JsonType::String).orNull()},
		                      [](const json &args, const CallContext &) { return Outcome::success(args["version"]); }));
		// Element specs have empty names, so faults inside headers are reported by index path, for
		// example headers[0][1].
		table.add(asyncCommand(
		    "execute_http",
		    {ArgSpec::required_("req", JsonType::Object)
		         .withFields({ArgSpec::required_("method", JsonType::String), ArgSpec::required_("url", JsonType::String),
		                      ArgSpec::required_("headers", JsonType::Array)
		                          .ofElements(ArgSpec::required_("", JsonType::Array).ofElements(ArgSpec::required_("", JsonType::String))),
		                      ArgSpec::optional_("rawBody", JsonType::String),
		                      ArgSpec::required_("timeoutMs", JsonType::UnsignedInteger)}),
		     ArgSpec::required_("requestId", JsonType::String)},
		    [](const json &, const CallContext &) { return Outcome::success("sent"); }));
		// The empty schema accepts a null args value. The thrown message becomes the failure text
		// with code "failed".
		table.add(syncCommand("explodes", {}, [](const json &, const CallContext &) -> Outcome {
			throw std::runtime_error("disk on fire");
		}));
	}
	return table;
}

// A req that fits the execute_http schema. It leaves out the optional rawBody. Each case copies it
// and breaks exactly one field.
json goodRequest() {
	return json {{"method", "GET"}, {"url", "http://127.0.0.1/"}, {"headers", json::array({json::array({"A", "b"})})}, {"timeoutMs", 1000}};
}

} // namespace

// Top-level faults read "invalid args `<arg>` for command `<cmd>`: …". Faults inside a nested
// object add "at `<path>`". A negative number such as -1 is classed as "an integer", not as an
// unsigned one.
TEST(CommandTable, RejectsArgumentsThatDoNotFitWithTheBridgeMessage) {
	struct Case {
		const char *command;
		json args;
		const char *expected;
	};
	json no_url = goodRequest();
	no_url.erase("url");
	json bad_header = goodRequest();
	bad_header["headers"] = json::array({json::array({"A", 5})});
	json float_timeout = goodRequest();
	float_timeout["timeoutMs"] = 1.5;
	const Case cases[] = {
	    {"read_response_spill_range", {{"byteOffset", 0}, {"byteLength", 1}, {"contentType", "x"}},
	     "invalid args `spillPath` for command `read_response_spill_range`: command read_response_spill_range missing required key spillPath"},
	    {"read_response_spill_range", {{"spillPath", 3}, {"byteOffset", 0}, {"byteLength", 1}, {"contentType", "x"}},
	     "invalid args `spillPath` for command `read_response_spill_range`: expected a string, found an integer"},
	    {"read_response_spill_range", {{"spillPath", "p"}, {"byteOffset", -1}, {"byteLength", 1}, {"contentType", "x"}},
	     "invalid args `byteOffset` for command `read_response_spill_range`: expected an unsigned integer, found an integer"},
	    {"read_response_spill_range", {{"spillPath", "p"}, {"byteOffset", 0}, {"byteLength", "1"}, {"contentType", "x"}},
	     "invalid args `byteLength` for command `read_response_spill_range`: expected an unsigned integer, found a string"},
	    {"read_response_spill_range", {{"spillPath", nullptr}, {"byteOffset", 0}, {"byteLength", 1}, {"contentType", "x"}},
	     "invalid args `spillPath` for command `read_response_spill_range`: command read_response_spill_range missing required key spillPath"},
	    {"set_update_menu", json::object(),
	     "invalid args `version` for command `set_update_menu`: command set_update_menu missing required key version"},
	    {"set_update_menu", {{"version", false}},
	     "invalid args `version` for command `set_update_menu`: expected a string, found a boolean"},
	    {"execute_http", {{"req", no_url}, {"requestId", "r"}},
	     "invalid args `req` for command `execute_http`: missing required key `url`"},
	    {"execute_http", {{"req", bad_header}, {"requestId", "r"}},
	     "invalid args `req` for command `execute_http`: expected a string, found an integer at `headers[0][1]`"},
	    {"execute_http", {{"req", float_timeout}, {"requestId", "r"}},
	     "invalid args `req` for command `execute_http`: expected an unsigned integer, found a number at `timeoutMs`"},
	    {"execute_http", json::array(), "invalid args `args` for command `execute_http`: expected an object, found an array"},
	};
	// Every rejection must also carry the code invalid_args, not just the text.
	for (const auto &c : cases) {
		Outcome out = sampleTable().invokeAndWait(c.command, c.args);
		EXPECT_FALSE(out.ok) << c.expected;
		EXPECT_EQ(out.error, c.expected);
		EXPECT_EQ(out.code, "invalid_args") << c.expected;
	}
}

// byteLength 7.0 passes as an unsigned integer, while timeoutMs 1.5 fails, so a float with an
// integral value counts. The handler returns the value as it was given.
TEST(CommandTable, AcceptsArgumentsThatFit) {
	struct Case {
		const char *command;
		json args;
		json result;
	};
	json with_extra = goodRequest();
	with_extra["somethingNew"] = true; // unknown keys are ignored
	const Case cases[] = {
	    {"read_response_spill_range", {{"spillPath", "p"}, {"byteOffset", 0}, {"byteLength", 7.0}, {"contentType", "x"}}, 7.0},
	    {"set_update_menu", {{"version", nullptr}}, nullptr},
	    {"set_update_menu", {{"version", "1.2.0"}}, "1.2.0"},
	    {"execute_http", {{"req", with_extra}, {"requestId", "r"}}, "sent"},
	};
	for (const auto &c : cases) {
		Outcome out = sampleTable().invokeAndWait(c.command, c.args);
		ASSERT_TRUE(out.ok) << c.command << ": " << out.error;
		EXPECT_EQ(out.result, c.result);
	}
}

TEST(CommandTable, UnknownCommandAndThrowingHandlerFailWithPlainText) {
	// A 10 MiB name comes back as its first 200 bytes followed by "…".
	EXPECT_EQ(sampleTable().invokeAndWait("no_such_thing", json::object()).error, "command no_such_thing not found");
	EXPECT_EQ(sampleTable().invokeAndWait("no_such_thing", json::object()).code, "not_found");
	// A 10 MB name is not repeated whole in the answer.
	EXPECT_EQ(sampleTable().invokeAndWait(std::string(10 << 20, 'n'), json::object()).error,
	          "command " + std::string(200, 'n') + "\xE2\x80\xA6 not found");
	Outcome out = sampleTable().invokeAndWait("explodes", nullptr);
	EXPECT_FALSE(out.ok);
	EXPECT_EQ(out.error, "disk on fire");
	EXPECT_EQ(out.code, "failed");
}

// Registering a duplicate name throws at add time, not when the command is called.
TEST(CommandTable, RegisteringANameTwiceIsAProgrammingError) {
	CommandTable table(1);
	table.add(syncCommand("x", {}, [](const json &, const CallContext &) { return Outcome::success(); }));
	EXPECT_THROW(table.add(syncCommand("x", {}, [](const json &, const CallContext &) { return Outcome::success(); })),
	             std::logic_error);
}

TEST(CommandTable, SyncRunsOnTheCallerAndAsyncOnThePool) {
	CommandTable table(2);
	auto here = std::this_thread::get_id();
	std::atomic<bool> sync_on_caller {false};
	std::atomic<bool> async_elsewhere {false};
	table.add(syncCommand("s", {}, [&](const json &, const CallContext &) {
		sync_on_caller = std::this_thread::get_id() == here;
		return Outcome::success();
	}));
	table.add(asyncCommand("a", {}, [&](const json &, const CallContext &) {
		async_elsewhere = std::this_thread::get_id() != here;
		return Outcome::success();
	}));
	// A sync command calls the reply before invoke returns, so the flag can be checked on the very
	// next line.
	bool answered_inline = false;
	table.invoke("s", json::object(), {}, [&](Outcome) { answered_inline = true; });
	EXPECT_TRUE(answered_inline);
	EXPECT_TRUE(sync_on_caller);
	// invokeAndWait blocks until the pool thread has answered, so async_elsewhere is already set
	// when it is read.
	EXPECT_TRUE(table.invokeAndWait("a", json::object()).ok);
	EXPECT_TRUE(async_elsewhere);
}

TEST(CommandTable, CallbackCommandsMayAnswerFromAnotherThreadLater) {
	CommandTable table(1);
	std::thread worker;
	// The handler holds this lock while it assigns worker. The new thread takes the same lock
	// before replying, so invokeAndWait cannot return, and join() cannot run, before worker holds
	// the thread.
	std::mutex assigned; // the reply waits until `worker` holds its thread, so join() below is safe
	table.add(callbackCommand("later", {ArgSpec::required_("n", JsonType::Integer)},
	                          [&](const json &args, const CallContext &, Reply reply) {
		                          int n = args["n"].get<int>();
		                          std::lock_guard lock(assigned);
		                          worker = std::thread([reply, n, &assigned] {
			                          std::lock_guard wait_for_assignment(assigned);
			                          reply(Outcome::success(n * 2));
		                          });
	                          }));
	// invokeAndWait returns only after the reply that the other thread sends later: 21 * 2 = 42.
	Outcome out = table.invokeAndWait("later", {{"n", 21}});
	worker.join();
	EXPECT_EQ(out.result, 42);
}

TEST(EventBus, DeliversToEverySubscriberUntilUnsubscribed) {
	EventBus bus;
	std::vector<std::string> seen;
	int a = bus.subscribe([&](const std::string &e, const json &p) { seen.push_back("a:" + e + p.dump()); });
	bus.subscribe([&](const std::string &e, const json &) { seen.push_back("b:" + e); });
	// emit returns the number of subscribers it reached: two here, and one after a is removed.
	EXPECT_EQ(bus.emit("app-menu", "new-request"), 2u);
	bus.unsubscribe(a);
	EXPECT_EQ(bus.emit("deep-link-received", json::array({"orvane-api://x"})), 1u);
	// Subscriber a dumps the payload, so the string payload shows up quoted.
	EXPECT_EQ(seen, (std::vector<std::string> {"a:app-menu\"new-request\"", "b:app-menu", "b:deep-link-received"}));
}

// Imports of whole documents may take seconds each: however many run at once, the ordinary
// commands still answer.
TEST(CommandTable, BackgroundCommandsNeverHoldUpTheOthers) {
	// With two workers and six blocked imports, the four quick calls below still have to answer.
	CommandTable table(2);
	std::mutex mutex;
	std::condition_variable released_cv;
	bool released = false;
	std::atomic<int> started {0};
	// inBackground wraps an async command. Each import blocks until released is set under the
	// mutex.
	table.add(inBackground(asyncCommand("slow_import", {}, [&](const nlohmann::json &, const CallContext &) {
		started++;
		std::unique_lock lock(mutex);
		released_cv.wait(lock, [&] { return released; });
		return Outcome::success("imported");
	})));
	table.add(asyncCommand("quick", {}, [](const nlohmann::json &, const CallContext &) { return Outcome::success(1); }));

	std::vector<std::future<Outcome>> imports;
	for (int i = 0; i < 6; i++) {
		// The promise is held in a shared_ptr because the reply callback is copied and outlives
		// this loop iteration.
		auto promise = std::make_shared<std::promise<Outcome>>();
		imports.push_back(promise->get_future());
		table.invoke("slow_import", nlohmann::json::object(), {}, [promise](Outcome o) { promise->set_value(std::move(o)); });
	}
	// Every ordinary worker is free although six imports wait.
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(table.invokeAndWait("quick", nlohmann::json::object()).result, 1);
	}
	// At most two imports have started, so the rest are queued and are not occupying the ordinary
	// workers.
	EXPECT_LE(started.load(), 2) << "background work spread onto the ordinary workers";
	{
		// released is set under the mutex before notify_all, so a handler that is about to wait
		// cannot miss the change.
		std::lock_guard lock(mutex);
		released = true;
	}
	released_cv.notify_all();
	// Every queued import finishes once released, so each future gets "imported".
	for (auto &f : imports) {
		EXPECT_EQ(f.get().result, "imported");
	}
}

// The wire text both transports send: the same as the outcome's JSON form, also for answers
// large enough to hand the freed memory back afterwards.
TEST(BridgeAnswer, WireTextMatchesTheOutcomesJsonForm) {
	// 200000 entries make the answer at least 8 MiB (8 << 20 bytes), which is checked below.
	nlohmann::json large = nlohmann::json::array();
	for (int i = 0; i < 200000; i++) {
		large.push_back({{"id", std::to_string(i)}, {"name", "request number " + std::to_string(i)}});
	}
	const Outcome cases[] = {
	    Outcome::success({{"a", 1}}),
	    Outcome::success(),
	    Outcome::failure("disk on fire \xC3\xA9"),
	    Outcome::failure("command x not found", error_code::NOT_FOUND),
	    Outcome::success(large),
	};
	for (const auto &outcome : cases) {
		// The replace handler swaps invalid UTF-8 for a replacement character instead of throwing.
		// answerText must produce exactly this text.
		std::string expected = outcome.toJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
		EXPECT_EQ(answerText(outcome), expected);
	}
	EXPECT_GE(answerText(Outcome::success(large)).size(), size_t(8) << 20);
	// A failure carries its code beside the exact message.
	EXPECT_EQ(nlohmann::json::parse(answerText(Outcome::failure("That nest would exceed 5 levels", error_code::DEPTH_LIMIT))),
	          (nlohmann::json {{"ok", false}, {"error", "That nest would exceed 5 levels"}, {"code", "depth_limit"}}));
}

// A result handed over as text goes out in the same envelope, whatever room its string has.
TEST(BridgeAnswer, TextResultsGoOutInTheSameEnvelope) {
	nlohmann::json value = {{"kind", "collection"}, {"requests", {{{"id", "r1"}, {"name", "caf\xC3\xA9"}}}}};
	std::string text = value.dump();
	// roomy has the same content as text but spare capacity, so both string layouts go through
	// successText.
	std::string roomy = text;
	roomy.reserve(text.size() + 64);
	for (const std::string &given : {text, roomy}) {
		Outcome outcome = Outcome::successText(given);
		// resultValue parses the text back, so it matches the original object, including the UTF-8
		// "é".
		EXPECT_EQ(outcome.resultValue(), value);
		EXPECT_EQ(answerText(outcome), Outcome::success(value).toJson().dump());
		EXPECT_EQ(outcome.toJson(), Outcome::success(value).toJson());
	}
}
