// `zephra run` as CI runs it: the real executable against loopback servers, checked through
// its exit status, its terminal output and the reports it leaves behind.
#include "data/local_data.hpp"
#include "run_process.hpp"
#include "secrets/secret_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tunnel_proxy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace zephra::runner {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testkit::LoopbackHttpServer;
using testkit::ProcessOptions;
using testkit::ProcessResult;
using testkit::TempDir;

// 500 MiB, which is 524288000 bytes. The Big request's script compares against that same number.
constexpr size_t BIG_BODY_BYTES = 500ull * 1024 * 1024;

// What the server saw, for checks that need the server's side.
struct Seen {
	// Guards the vectors below, which route handlers append to on the server's threads while the
	// test reads them.
	std::mutex mutex;
	std::vector<std::string> names;   // ?name= of /echo
	std::vector<std::string> tokens;  // X-Token of /echo
	// Set by /slow when it begins. The interrupt test polls it to know the request is in flight,
	// and clearing it lets the handler finish early.
	std::atomic<bool> slow_started {false};
	std::vector<std::string> cookies; // Cookie header of /cookie-echo
};

// login returns a fixed token. echo records and returns the name parameter and the X-Token header.
// The cookie routes set and echo a cookie. fail answers 500. big streams a 500 MiB body. slow
// holds its answer for up to about five seconds.
void installRoutes(httplib::Server &server, Seen &seen) {
	server.Post("/login", [](const httplib::Request &, httplib::Response &res) {
		res.set_content(R"({"token":"t-123"})", "application/json");
	});
	server.Get("/echo", [&seen](const httplib::Request &req, httplib::Response &res) {
		std::lock_guard lock(seen.mutex);
		seen.names.push_back(req.get_param_value("name"));
		seen.tokens.push_back(req.get_header_value("X-Token"));
		res.set_content(json {{"name", req.get_param_value("name")}, {"token", req.get_header_value("X-Token")}}.dump(),
		                "application/json");
	});
	server.Get("/cookie-login", [](const httplib::Request &, httplib::Response &res) {
		res.set_header("Set-Cookie", "run=r1; Path=/");
		res.set_content("in", "text/plain");
	});
	server.Get("/cookie-echo", [&seen](const httplib::Request &req, httplib::Response &res) {
		std::lock_guard lock(seen.mutex);
		seen.cookies.push_back(req.get_header_value("Cookie"));
		res.set_content(req.get_header_value("Cookie"), "text/plain");
	});
	server.Get("/fail", [](const httplib::Request &, httplib::Response &res) {
		res.status = 500;
		res.set_content("broken", "text/plain");
	});
	// Made on the fly, never held whole: the point is what the runner does with it.
	server.Get("/big", [](const httplib::Request &, httplib::Response &res) {
		// Every byte is the same, so offset is ignored. Each call writes at most one 1 MiB block
		// of 'z', and the declared length bounds the total.
		res.set_content_provider(BIG_BODY_BYTES, "application/octet-stream", [](size_t offset, size_t length, httplib::DataSink &sink) {
			static const std::string block(1 << 20, 'z');
			(void)offset;
			return sink.write(block.data(), std::min(length, block.size()));
		});
	});
	server.Get("/slow", [&seen](const httplib::Request &, httplib::Response &res) {
		seen.slow_started = true;
		// At most 100 sleeps of 50 ms, about 5 s, ending sooner once the test clears slow_started.
		for (int i = 0; i < 100 && seen.slow_started; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		res.set_content("late", "text/plain");
	});
}

// Builds one script event: listen is "prerequest" or "test", and the code is the single element of
// the exec array.
json script(const char *listen, const std::string &code) {
	return json {{"listen", listen}, {"script", {{"type", "text/javascript"}, {"exec", json::array({code})}}}};
}

// Builds one request item. When tests is not empty, it becomes the item's "test" script.
json requestItem(const std::string &name, const std::string &method, const std::string &url, const std::string &tests = "",
                 json headers = json::array()) {
	json item {{"name", name}, {"request", {{"method", method}, {"url", url}, {"header", std::move(headers)}}}};
	if (!tests.empty()) {
		item["event"] = json::array({script("test", tests)});
	}
	return item;
}

// Wraps items in a v2.1 collection document with one collection variable, baseUrl, which the
// requests' URLs refer to.
json collection(const std::string &name, json items, const std::string &base_url) {
	return json {{"info", {{"name", name}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}},
	             {"item", std::move(items)},
	             {"variable", json::array({{{"key", "baseUrl"}, {"value", base_url}}})}};
}

std::string readText(const fs::path &file) {
	std::ifstream in(file, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void writeText(const fs::path &file, const std::string &text) {
	std::ofstream(file, std::ios::binary) << text;
}

// The JUnit file as an XML parser reads it: "suites tests failures errors" of the root, then
// one line per suite, "name tests failures errors", or "PARSE ERROR: …".
std::string junitDigest(const fs::path &file) {
	// The script asserts that each suite's tests and failures counts match its testcase children.
	// An assertion error makes python exit non-zero, so the digest then starts with "python
	// failed:".
	TempDir tmp;
	fs::path py = tmp / "digest.py";
	writeText(py, "import sys, xml.etree.ElementTree as ET\n"
	              "try:\n"
	              "    root = ET.parse(sys.argv[1]).getroot()\n"
	              "except Exception as e:\n"
	              "    print('PARSE ERROR:', e); sys.exit(0)\n"
	              "assert root.tag == 'testsuites', root.tag\n"
	              "suites = root.findall('testsuite')\n"
	              "print(len(suites), root.get('tests'), root.get('failures'), root.get('errors'))\n"
	              "for s in suites:\n"
	              "    cases = s.findall('testcase')\n"
	              "    assert int(s.get('tests')) == len(cases)\n"
	              "    assert int(s.get('failures')) == sum(1 for c in cases if c.find('failure') is not None)\n"
	              "    print(s.get('name'), s.get('tests'), s.get('failures'), s.get('errors'))\n");
	ProcessResult r = testkit::runProcess({"/usr/bin/env", "python3", py.string(), file.string()});
	return r.status == 0 ? r.out : "python failed: " + r.err;
}

// Each test gets a fresh loopback server, the Seen record its routes fill, and its own temporary
// folder.
class RunCommand : public ::testing::Test {
protected:
	Seen seen;
	// The server's routes capture seen by reference. Members initialise in declaration order, so
	// seen must stay declared above server.
	LoopbackHttpServer server {[this](httplib::Server &s) { installRoutes(s, seen); }};
	TempDir dir;

	std::string base() const {
		return server.url("");
	}

	fs::path writeCollection(const json &document, const std::string &file = "collection.json") {
		fs::path path = dir / file;
		writeText(path, document.dump(2));
		return path;
	}

	// Prepends the executable and its run subcommand to the given arguments. The environment
	// additions below apply only to the child.
	ProcessResult run(std::vector<std::string> args, ProcessOptions options = {}) {
		args.insert(args.begin(), {ZEPHRA_EXE_PATH, "run"});
		// Spill files and the data folder inside the test's own folder, so both can be checked.
		options.env.push_back({"TMPDIR", dir.path().string()});
		options.env.push_back({"ZEPHRA_DATA_DIR", (dir / "data").string()});
		// NO_COLOR keeps colour escape codes out of the output the tests search.
		options.env.push_back({"NO_COLOR", "1"});
		return testkit::runProcess(args, options);
	}

	json jsonReport(const std::string &out = "reports") {
		return json::parse(readText(dir / out / "zephra-run.json"));
	}

	// A collection with folders, a variable handed from one request's script to the next, and
	// a failing test at the top level.
	json mixedCollection() {
		// With a body: cpp-httplib waits for one on every POST (until its read time-out) when
		// the request has neither Content-Length nor Transfer-Encoding.
		json login = requestItem("Login", "POST", "{{baseUrl}}/login",
		                         "pm.test('logged in', function () { if (pm.response.code !== 200) throw new Error('no'); });\n"
		                         "pm.environment.set('token', pm.response.json().token);");
		// A raw body gives the POST a length, so the server does not wait for one.
		login["request"]["body"] = {{"mode", "raw"}, {"raw", "{\"user\":\"ada\"}"}};
		json me = requestItem("Who am I", "GET", "{{baseUrl}}/echo?name=me",
		                      "pm.test('token was sent', function () {\n"
		                      "  var t = pm.response.json().token;\n"
		                      "  if (t !== 't-123') throw new Error('got ' + t);\n"
		                      "});",
		                      json::array({{{"key", "X-Token"}, {"value", "{{token}}"}}}));
		json broken = requestItem("Broken", "GET", "{{baseUrl}}/fail",
		                          "pm.test('status is 200', function () {\n"
		                          "  if (pm.response.code !== 200) throw new Error('expected 200, got ' + pm.response.code);\n"
		                          "});\n"
		                          "pm.test('has a body', function () { if (!pm.response.text()) throw new Error('empty'); });");
		// Broken comes first in the document, yet the report expects it last, after both folders.
		return collection("Mixed", json::array({broken, {{"name", "Auth"}, {"item", json::array({login})}},
		                                        {{"name", "Users"}, {"item", json::array({me})}}}),
		                  base());
	}
};

TEST_F(RunCommand, FoldersScriptsAndTestsGiveStatusAndReports) {
	fs::path file = writeCollection(mixedCollection());
	ProcessResult r = run({file.string(), "-r", "cli,json,junit", "--out", (dir / "reports").string()});
	// Exit 1 comes from the failing test in Broken. The 500 itself is not a failed request, since
	// the summary reports zero failed requests.
	EXPECT_EQ(r.status, 1) << r.out << r.err;

	// Tree order: folders first, then the collection's own requests.
	json report = jsonReport();
	ASSERT_EQ(report["executions"].size(), 3u);
	EXPECT_EQ(report["executions"][0]["path"], "Auth/Login");
	EXPECT_EQ(report["executions"][1]["path"], "Users/Who am I");
	EXPECT_EQ(report["executions"][2]["path"], "Broken");
	EXPECT_EQ(report["executions"][1]["tests"][0], (json {{"name", "token was sent"}, {"passed", true}}));
	EXPECT_EQ(report["executions"][2]["status"], 500);
	EXPECT_EQ(report["executions"][2]["tests"][0]["error"], "expected 200, got 500");
	// Four tests: one each for Login and Who am I, and two for Broken. Of Broken's two, "status is
	// 200" fails and "has a body" passes on "broken".
	EXPECT_EQ(report["summary"]["tests"], (json {{"total", 4}, {"failed", 1}}));
	EXPECT_EQ(report["summary"]["requests"], (json {{"total", 3}, {"failed", 0}, {"skipped", 0}}));
	EXPECT_EQ(report["summary"]["passed"], false);
	EXPECT_EQ(seen.tokens, (std::vector<std::string> {"t-123"}));

	// Root line: 3 suites, 4 tests, 1 failure, 0 errors. Each request becomes a suite named by its
	// path.
	EXPECT_EQ(junitDigest(dir / "reports" / "zephra-run-junit.xml"), "3 4 1 0\n"
	                                                                  "Auth/Login 1 0 0\n"
	                                                                  "Users/Who am I 1 0 0\n"
	                                                                  "Broken 2 1 0\n");
	// Not a terminal: plain lines, then the summary table and the failure.
	EXPECT_EQ(r.out.find("\r"), std::string::npos);
	EXPECT_NE(r.out.find("✗ status is 200: expected 200, got 500"), std::string::npos) << r.out;
	// The summary table's tests row: total 4, failed 1.
	EXPECT_NE(r.out.find("│ tests                │          4 │          1 │"), std::string::npos) << r.out;
	// No partial files are left beside the reports.
	for (const auto &entry : fs::directory_iterator(dir / "reports")) {
		// Reports are written to a partial file first. None may remain after the run.
		EXPECT_NE(entry.path().extension(), ".partial") << entry.path();
	}
}

TEST_F(RunCommand, PassingRunExitsZeroAndFolderFilterLimitsIt) {
	fs::path file = writeCollection(mixedCollection());
	// Only the Auth and Users folders run, so the failing Broken request is left out and the run
	// passes.
	ProcessResult r = run({file.string(), "--folder", "Auth", "--folder", "Users", "-r", "json", "--out", (dir / "reports").string()});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	json report = jsonReport();
	EXPECT_EQ(report["executions"].size(), 2u);
	EXPECT_EQ(report["summary"]["passed"], true);
	// With only the json reporter, nothing at all is printed to stdout.
	EXPECT_EQ(r.out, ""); // json only: no terminal view
}

TEST_F(RunCommand, DataFileRowsDriveIterations) {
	json echo = requestItem("Echo", "GET", "{{baseUrl}}/echo?name={{name}}",
	                        "pm.test('echoed', function () { if (!pm.response.json().name) throw new Error('none'); });");
	fs::path file = writeCollection(collection("Data", json::array({echo}), base()));
	struct Case {
		const char *file;
		std::string text;
	};
	// Both data formats yield the same three rows. The quoted CSV field keeps its comma, and the
	// extra column goes unused.
	for (const Case &c : {Case {"rows.csv", "name,unused\nada,1\n\"b, c\",2\nzoe,3\n"},
	                      Case {"rows.json", R"([{"name":"ada"},{"name":"b, c"},{"name":"zoe"}])"}}) {
		seen.names.clear();
		writeText(dir / c.file, c.text);
		ProcessResult r = run({file.string(), "--data", (dir / c.file).string(), "-r", "json", "--out", (dir / "reports").string()});
		EXPECT_EQ(r.status, 0) << c.file << r.out << r.err;
		EXPECT_EQ(seen.names, (std::vector<std::string> {"ada", "b, c", "zoe"})) << c.file;
		json report = jsonReport();
		EXPECT_EQ(report["summary"]["iterations"], (json {{"planned", 3}, {"completed", 3}}));
		// Iteration numbers in the report count from 1, so the third execution is iteration 3.
		EXPECT_EQ(report["executions"][2]["iteration"], 3);
	}
	// More iterations than rows start again from the first row.
	seen.names.clear();
	// -n 4 with three rows wraps back to the first row for the fourth iteration.
	ProcessResult r = run({file.string(), "--data", (dir / "rows.csv").string(), "-n", "4", "-r", "json", "--out", (dir / "reports").string()});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(seen.names, (std::vector<std::string> {"ada", "b, c", "zoe", "ada"}));
}

TEST_F(RunCommand, EnvironmentFileAndEnvVarsFeedTheScope) {
	json echo = requestItem("Echo", "GET", "{{baseUrl}}/echo?name={{who}}&key={{token}}", "",
	                        json::array({{{"key", "X-Token"}, {"value", "{{token}}"}}}));
	fs::path file = writeCollection(collection("Env", json::array({echo}), base()));
	// The file sets who to "file" and marks token as secret.
	writeText(dir / "env.json", R"({"name":"Staging","values":[{"key":"who","value":"file","enabled":true},{"key":"token","value":"s3cret","type":"secret"}]})");
	// --env-var who=cli overrides the file's value, as seen.names confirms.
	ProcessResult r = run({file.string(), "-e", (dir / "env.json").string(), "--env-var", "who=cli", "-r", "cli,json,junit", "--out",
	                       (dir / "reports").string()});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(seen.names, (std::vector<std::string> {"cli"}));
	EXPECT_EQ(seen.tokens, (std::vector<std::string> {"s3cret"}));
	EXPECT_NE(r.out.find("environment: Staging"), std::string::npos) << r.out;
	// The secret was sent, but no report shows it.
	EXPECT_EQ(jsonReport()["executions"][0]["url"], base() + "/echo?name=cli&key=***");
	for (const auto &text : {r.out, r.err, readText(dir / "reports" / "zephra-run.json"), readText(dir / "reports" / "zephra-run-junit.xml")}) {
		EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
	}

	// A reference nothing defines fails that request, as the window refuses to send it.
	seen.names.clear();
	// Without the environment neither reference is defined. The request fails before sending, and
	// its error names both references.
	r = run({file.string(), "-r", "json", "--out", (dir / "reports").string()});
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(jsonReport()["executions"][0]["error"], "Unresolved variables: {{token}}, {{who}}");
	EXPECT_TRUE(seen.names.empty());
}

TEST_F(RunCommand, CollectionAndFolderScriptsRunAroundEachRequest) {
	json inner = requestItem("Inner", "GET", "{{baseUrl}}/echo?name={{name}}");
	inner["event"] = json::array({script("prerequest", "pm.environment.set('name', pm.environment.get('name') + 'r');")});
	json folder {{"name", "F"},
	             {"item", json::array({inner})},
	             {"event", json::array({script("prerequest", "pm.environment.set('name', pm.environment.get('name') + 'f');"),
	                                    script("test", "pm.test('folder test', function () {});")})}};
	// Prerequest scripts run outermost first: the collection sets "c", the folder appends "f", and
	// the request appends "r". So Inner sends "cfr", while Outer, outside the folder, sends just
	// "c".
	json document = collection("Levels", json::array({folder, requestItem("Outer", "GET", "{{baseUrl}}/echo?name={{name}}")}), base());
	document["event"] = json::array({script("prerequest", "pm.environment.set('name', 'c');"),
	                                 script("test", "pm.test('collection test', function () {});")});
	fs::path file = writeCollection(document);
	ProcessResult r = run({file.string(), "-r", "json", "--out", (dir / "reports").string()});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(seen.names, (std::vector<std::string> {"cfr", "c"}));
	json report = jsonReport();
	// Test scripts from the collection and its enclosing folders run for each request inside them.
	// Outer gets only the collection's test.
	EXPECT_EQ(report["executions"][0]["tests"],
	          (json::array({{{"name", "collection test"}, {"passed", true}}, {{"name", "folder test"}, {"passed", true}}})));
	EXPECT_EQ(report["executions"][1]["tests"], (json::array({{{"name", "collection test"}, {"passed", true}}})));
	// No collection-level warning is written to stderr.
	EXPECT_EQ(r.err.find("collection-level"), std::string::npos) << r.err;
}

TEST_F(RunCommand, ScriptsSeeIterationDataAndSteerTheRun) {
	json a = requestItem("A", "GET", "{{baseUrl}}/echo?name={{name}}",
	                     "pm.test('echoes the row', function () { pm.expect(pm.response.json().name).to.eql(pm.iterationData.get('name')); });\n"
	                     "pm.collectionVariables.set('count', String(Number(pm.collectionVariables.get('count') || 0) + 1));\n"
	                     "console.log('iteration ' + pm.info.iteration);\n"
	                     "if (pm.info.iteration === 1) pm.execution.setNextRequest('C');");
	json skipped = requestItem("Skipped", "GET", "{{baseUrl}}/echo?name=skipped");
	skipped["event"] = json::array({script("prerequest", "pm.execution.skipRequest();")});
	json items = json::array({a, skipped, requestItem("B", "GET", "{{baseUrl}}/echo?name=b-{{count}}"),
	                          requestItem("C", "GET", "{{baseUrl}}/echo?name=c-{{count}}")});
	fs::path file = writeCollection(collection("Steer", items, base()));
	writeText(dir / "rows.json", R"([{"name":"ada"},{"name":"bob"}])");
	ProcessResult r = run({file.string(), "-d", (dir / "rows.json").string(), "-r", "cli,json", "--out", (dir / "reports").string()});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	// The collection variable set by A is seen by later requests and by the next iteration;
	// iteration 2 jumps from A to C.
	EXPECT_EQ(seen.names, (std::vector<std::string> {"ada", "b-1", "c-1", "bob", "c-2"}));
	json report = jsonReport();
	// Six executions: A, Skipped, B, C, then A and C. The skipped request is reported even though
	// it sends nothing.
	ASSERT_EQ(report["executions"].size(), 6u);
	// Scripts see pm.info.iteration counting from 0, unlike the report's iteration field.
	EXPECT_EQ(report["executions"][0]["console"], json::array({"iteration 0"}));
	EXPECT_EQ(report["executions"][0]["tests"][0]["passed"], true);
	EXPECT_EQ(report["executions"][1]["skipped"], true);
	EXPECT_EQ(report["executions"][5]["name"], "C");
	EXPECT_NE(r.out.find("│ iteration 1"), std::string::npos) << r.out;
}

TEST_F(RunCommand, CookiesSetByOneRequestGoWithTheRunsLaterOnes) {
	json items = json::array({requestItem("Before", "GET", "{{baseUrl}}/cookie-echo"), requestItem("Login", "GET", "{{baseUrl}}/cookie-login"),
	                          requestItem("After", "GET", "{{baseUrl}}/cookie-echo",
	                                      "pm.test('script sees it', function () { pm.expect(pm.cookies.get('run')).to.eql('r1'); "
	                                      "pm.expect(pm.cookies.toObject()).to.eql({run: 'r1'}); });")});
	fs::path file = writeCollection(collection("Cookies", items, base()));
	ProcessResult r = run({file.string(), "-n", "2", "-r", "json", "--out", (dir / "reports").string()});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	// The jar lasts the whole run, across iterations; a new run starts empty.
	EXPECT_EQ(seen.cookies, (std::vector<std::string> {"", "run=r1", "run=r1", "run=r1"}));
	ProcessResult again = run({file.string(), "-r", "json", "--out", (dir / "reports").string()});
	EXPECT_EQ(again.status, 0) << again.out << again.err;
	ASSERT_EQ(seen.cookies.size(), 6u);
	// The fresh run is one iteration, and its first request, entry 4, again has no cookie.
	EXPECT_EQ(seen.cookies[4], "");
}

TEST_F(RunCommand, ACollectionFilesRunFollowsTheEnvironmentsProxyVariables) {
	// The file run opens no database: the environment names the proxy, and NO_PROXY keeps
	// 127.0.0.1 direct. The first host is one only the proxy can resolve.
	testkit::TunnelProxy proxy(testkit::TunnelProxy::Kind::Http);
	// Only the proxy can resolve this name, so Private succeeds only if its request went through
	// the proxy.
	proxy.knowHost("api.private.invalid", "127.0.0.1");
	std::string status_test =
	    "pm.test('status', function () { if (pm.response.code !== 200) throw new Error('got ' + pm.response.code); });";
	json items =
	    json::array({requestItem("Private", "GET", "http://api.private.invalid:" + std::to_string(server.port()) + "/echo?name=p",
	                             status_test),
	                 requestItem("Local", "GET", "{{baseUrl}}/echo?name=l", status_test)});
	fs::path file = writeCollection(collection("Proxy", items, base()));
	std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
	// Fills ProcessOptions in order: the proxy variables as environment, an empty cwd, and no
	// hook.
	ProcessResult r = run({file.string()}, ProcessOptions {{{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, {}, {}});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	auto passages = proxy.passages();
	// Exactly one tunnel, for Private. Local went direct, because NO_PROXY covers 127.0.0.1.
	ASSERT_EQ(passages.size(), 1u);
	EXPECT_EQ(passages[0].target, "api.private.invalid:" + std::to_string(server.port()));
}

TEST_F(RunCommand, BailStopsAtTheFirstFailure) {
	json items = json::array({requestItem("First", "GET", "{{baseUrl}}/fail",
	                                      "pm.test('ok', function () { if (pm.response.code !== 200) throw new Error('bad'); });"),
	                          requestItem("Second", "GET", "{{baseUrl}}/echo?name=second")});
	fs::path file = writeCollection(collection("Bail", items, base()));
	// With --bail across two iterations, the failing First ends the run: one execution, and Second
	// never reaches /echo.
	ProcessResult bail = run({file.string(), "--bail", "-n", "2", "-r", "cli,json", "--out", (dir / "reports").string()});
	EXPECT_EQ(bail.status, 1);
	EXPECT_EQ(jsonReport()["executions"].size(), 1u);
	EXPECT_TRUE(seen.names.empty());
	EXPECT_NE(bail.out.find("Stopped at the first failure (--bail)."), std::string::npos) << bail.out;

	ProcessResult all = run({file.string(), "-n", "2", "-r", "json", "--out", (dir / "reports").string()});
	EXPECT_EQ(all.status, 1);
	// Without --bail, both requests run in both iterations, giving 4 executions, and the run still
	// exits 1.
	EXPECT_EQ(jsonReport()["executions"].size(), 4u);
}

TEST_F(RunCommand, UnreadableSourcesAndBadUsageExitTwoWithAMessage) {
	writeText(dir / "text.json", "this is not json");
	writeText(dir / "env-export.json", R"({"name":"E","values":[]})");
	writeText(dir / "empty.json", R"({"info":{"name":"Empty"},"item":[]})");
	fs::path good = writeCollection(mixedCollection());
	struct Case {
		std::vector<std::string> args;
		std::string message;
	};
	std::vector<Case> cases = {
	    {{(dir / "text.json").string()}, "text.json is not a readable JSON file: "},
	    {{(dir / "env-export.json").string()}, "env-export.json: Not a Postman Collection v2.1 JSON file"},
	    {{(dir / "empty.json").string()}, "Nothing to run: \u201cEmpty\u201d has no requests"},
	    {{(dir / "missing.json").string()}, "No collection file, collection or folder named"},
	    {{good.string(), "--folder", "Nope"}, "No folder named \"Nope\" in this collection"},
	    {{good.string(), "--data", (dir / "text.json").string()}, "text.json: not valid JSON"},
	    {{good.string(), "-e", (dir / "nope.json").string()}, "Environment file not found: "},
	    {{good.string(), "--iterations", "many"}, "--iterations needs a whole number"},
	    {{}, "missing SOURCE"},
	};
	// Each bad source or bad usage exits 2 with its message on stderr, and no request reaches the
	// server.
	for (const auto &c : cases) {
		ProcessResult r = run(c.args);
		EXPECT_EQ(r.status, 2) << c.message << r.out << r.err;
		EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
		EXPECT_TRUE(seen.names.empty() && seen.tokens.empty());
	}
	// --help is not an error: it exits 0 and prints the usage line to stdout.
	ProcessResult help = run({"--help"});
	EXPECT_EQ(help.status, 0);
	EXPECT_NE(help.out.find("usage: zephra run SOURCE [OPTIONS]"), std::string::npos);
}

TEST_F(RunCommand, FiveHundredMegabyteResponseMidRunIsSpilledAndRemoved) {
	json items = json::array(
	    {requestItem("Before", "GET", "{{baseUrl}}/echo?name=before"),
	     requestItem("Big", "GET", "{{baseUrl}}/big",
	                 "pm.test('status', function () { if (pm.response.code !== 200) throw new Error('bad'); });\n"
	                 "pm.test('preview only', function () { if (pm.response.text().length >= 524288000) throw new Error('whole body in memory'); });"),
	     requestItem("After", "GET", "{{baseUrl}}/echo?name=after")});
	fs::path file = writeCollection(collection("Big", items, base()));
	ProcessResult r = run({file.string(), "-r", "json", "--out", (dir / "reports").string()});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	json report = jsonReport();
	ASSERT_EQ(report["executions"].size(), 3u);
	// The report still gives the full body size, although the test script saw less.
	EXPECT_EQ(report["executions"][1]["responseBytes"], BIG_BODY_BYTES);
	// The runs before and after the big one still go out, so the large body does not stop the run.
	EXPECT_EQ(seen.names, (std::vector<std::string> {"before", "after"}));
	// The spill folder under the run's TMPDIR is empty again.
	fs::path spill = dir / "orvane-zephra" / "response-spill";
	size_t left = 0;
	if (fs::exists(spill)) {
		for ([[maybe_unused]] const auto &entry : fs::directory_iterator(spill)) {
			left++;
		}
	}
	EXPECT_EQ(left, 0u);
	// Far below the body's size: the body went to disk, not into memory.
	EXPECT_LT(r.max_rss_kb, 200 * 1024) << "peak RSS " << r.max_rss_kb << " KiB";
}

TEST_F(RunCommand, InterruptStopsCleanlyAndStillWritesReports) {
	json items = json::array({requestItem("Quick", "GET", "{{baseUrl}}/echo?name=quick"), requestItem("Slow", "GET", "{{baseUrl}}/slow"),
	                          requestItem("Never", "GET", "{{baseUrl}}/echo?name=never")});
	fs::path file = writeCollection(collection("Stop", items, base()));
	ProcessOptions options;
	// Waits up to 400 × 10 ms for /slow to start, then sends SIGINT while that request is in
	// flight.
	options.while_running = [this](int pid) {
		for (int i = 0; i < 400 && !seen.slow_started; i++) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		::kill(pid, SIGINT);
	};
	ProcessResult r = run({file.string(), "-r", "cli,json,junit", "--out", (dir / "reports").string()}, options);
	// Clearing the flag lets the slow handler return without waiting out its full loop.
	seen.slow_started = false;
	// An interrupted run exits 1 and still writes the reports.
	EXPECT_EQ(r.status, 1) << r.out << r.err;
	json report = jsonReport();
	ASSERT_EQ(report["executions"].size(), 2u);
	// Cancelled in flight: had the run waited, the slow answer (5 s) would show as a 200.
	EXPECT_EQ(report["executions"][1]["error"], "Interrupted");
	EXPECT_EQ(report["summary"]["interrupted"], true);
	EXPECT_EQ(seen.names, (std::vector<std::string> {"quick"}));
	// Only the first 8 characters, the root line, are compared: 2 suites, 1 test, 0 failures, 1
	// error.
	EXPECT_EQ(junitDigest(dir / "reports" / "zephra-run-junit.xml").substr(0, 8), "2 1 0 1\n");
}

TEST_F(RunCommand, LocalDatabaseCollectionFolderAndEnvironmentByName) {
	using namespace data;
	fs::create_directories(dir / "data");
	// An in-memory secret backend for the database the runs will read.
	secrets::SecretStore secrets(secrets::Backend::Memory);
	Collection shop;
	shop.id = newUuid();
	shop.name = "Shop";
	shop.createdAt = shop.updatedAt = nowIso();
	shop.variables = {VariableRow {newUuid(), "baseUrl", base(), true, false}};
	Folder orders;
	orders.id = newUuid();
	orders.collectionId = shop.id;
	orders.name = "Orders";
	orders.createdAt = orders.updatedAt = shop.createdAt;
	auto make = [&](std::string name, OptString folder, double order, std::string url, std::string post = "") {
		RequestRecord r = newRequest();
		r.collectionId = shop.id;
		r.folderId = std::move(folder);
		r.name = std::move(name);
		r.sortOrder = order;
		r.url = std::move(url);
		r.scripts.postResponse = std::move(post);
		return r;
	};
	// List's post-response script sets who to "second". The next request in the same run sees that
	// change.
	RequestRecord list = make("List", orders.id, 0, "{{baseUrl}}/echo?name={{who}}", "pm.environment.set('who', 'second');");
	RequestRecord top = make("Top", std::nullopt, 0, "{{baseUrl}}/echo?name={{who}}");
	// Marked deleted, so it is never sent: "deleted" never shows up in seen.names.
	RequestRecord gone = make("Deleted", std::nullopt, 1, "{{baseUrl}}/echo?name=deleted");
	gone.deletedAt = nowIso();
	// The fifth field marks Active as the collection's active environment, while Other's is false.
	Environment active {newUuid(), shop.id, "Active", {VariableRow {newUuid(), "who", "active", true, false}}, true, shop.createdAt, shop.createdAt, {}};
	Environment other {newUuid(), shop.id, "Other", {VariableRow {newUuid(), "who", "other", true, false}}, false, shop.createdAt, shop.createdAt, {}};
	{
		// The inner block closes the database before the runs open it.
		LocalData local(dir / "data" / std::string(DATABASE_FILE_NAME), secrets);
		ASSERT_EQ(local.open(), "");
		local.run([&](Repository &repo) {
			     upsertCollection(repo, shop, false);
			     upsertFolder(repo, orders, false);
			     for (const auto *r : {&list, &top, &gone}) {
				     upsertRequest(repo, *r, false);
			     }
			     saveEnvironment(repo, active);
			     saveEnvironment(repo, other);
		     })
		    .get();
	}
	struct Case {
		std::vector<std::string> args;
		std::vector<std::string> names;
	};
	// Naming the collection, by name or by id, runs the Orders folder before the top-level Top, so
	// List's change reaches Top. Naming the folder runs List alone.
	std::vector<Case> cases = {
	    // The active environment; the script's change is seen by the next request.
	    {{"Shop"}, {"active", "second"}},
	    {{shop.id, "-e", "Other"}, {"other", "second"}},
	    {{"Orders", "-e", "Other"}, {"other"}},
	};
	for (const auto &c : cases) {
		seen.names.clear();
		ProcessResult r = run(c.args);
		EXPECT_EQ(r.status, 0) << r.out << r.err;
		EXPECT_EQ(seen.names, c.names) << c.args[0];
	}
	// An -e that is neither a file nor an environment of the collection is a usage error and exits
	// 2.
	ProcessResult missing = run({"Shop", "-e", "Prod"});
	EXPECT_EQ(missing.status, 2);
	EXPECT_NE(missing.err.find("No environment file or environment of \u201cShop\u201d named \"Prod\""), std::string::npos)
	    << missing.err;
}

// Twelve requests over four parallel workers. After sorting, twelve names with no repeats means
// each request was sent exactly once.
TEST_F(RunCommand, ParallelSendsEveryRequestOnce) {
	json items = json::array();
	for (int i = 0; i < 12; i++) {
		items.push_back(requestItem("R" + std::to_string(i), "GET", "{{baseUrl}}/echo?name=r" + std::to_string(i),
		                            "pm.test('ok', function () { if (pm.response.code !== 200) throw new Error('bad'); });"));
	}
	fs::path file = writeCollection(collection("Parallel", items, base()));
	ProcessResult r = run({file.string(), "--parallel", "4", "-r", "json", "--out", (dir / "reports").string()});
	EXPECT_EQ(r.status, 0) << r.err;
	std::vector<std::string> names = seen.names;
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names.size(), 12u);
	EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
	EXPECT_EQ(jsonReport()["summary"]["tests"], (json {{"total", 12}, {"failed", 0}}));
}

} // namespace
} // namespace zephra::runner
