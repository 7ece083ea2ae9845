// Scripts in the send cycle against a real loopback server: `pm.request` changes on the wire,
// `pm.sendRequest` before the main request, a CryptoJS signature the server checks, scopes
// stored, a skipped request, and test scripts written the way public collections write them.

#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "http/http_engine.hpp"
#include "pipeline/query_string.hpp"
#include "pipeline/send_cycle.hpp"
#include "secrets/secret_store.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/hmac.h>

#include <atomic>
#include <future>
#include <thread>

using namespace zephra;
using namespace zephra::data;
using namespace zephra::pipeline;
using nlohmann::json;

namespace {

// Shared key for the signature check: SetUp stores it as the collection variable signingSecret,
// which the pre-request script reads, and the /signed handler recomputes the HMAC with this same
// constant, so changing it here changes both sides together.
constexpr const char *SIGNING_SECRET = "shh-its-a-secret";
// The /slow-body handler sleeps this long between its two chunks, and ResponseTimeCoversTheBody
// requires responseTime to be at least this value, so the pause and the assertion stay in step.
constexpr int SLOW_BODY_PAUSE_MS = 300;

// Computes HMAC-SHA256 in one OpenSSL call and renders the digest as lowercase hex, two characters
// per byte with the high nibble first; the server compares the result to the script's header by
// exact string equality, so letter case matters.
std::string hmacHex(const std::string &key, const std::string &message) {
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	// The call sets length to the digest size, 32 bytes for SHA-256, which gives a 64-character
	// hex string.
	HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(message.data()),
	     message.size(), digest, &length);
	static const char HEX[] = "0123456789abcdef";
	std::string out;
	for (unsigned int i = 0; i < length; ++i) {
		// For a byte 0xa7, the high nibble 0xa gives 'a' and the low nibble (masked with 15) gives
		// '7'.
		out += HEX[digest[i] >> 4];
		out += HEX[digest[i] & 15];
	}
	return out;
}

// Members are built in declaration order, so dir exists before local and engine take paths under
// it, secrets exists before local receives it, and hits exists before the server's handlers can
// increment it.
struct ScriptSendFixture : ::testing::Test {
	testkit::TempDir dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	LocalData local {dir / "scripts.db", secrets};
	http::HttpEngine engine {dir / "spill"};
	// Every handler increments this on each request it answers; tests reset it to zero and compare
	// it after a send, so 2 means a pm.sendRequest fetch plus the main request, and 0 means
	// nothing reached the server.
	std::atomic<int> hits {0};
	testkit::LoopbackHttpServer server {[this](httplib::Server &s) {
		// Answers with what arrived, so a test can see what the script changed.
		s.Post("/echo", [this](const httplib::Request &req, httplib::Response &res) {
			hits++;
			// The headers and query parameters are flattened into JSON objects, so a key that
			// arrives twice keeps only its last value; for ?keep=1&page=2 the query object is
			// {"keep":"1","page":"2"}.
			json headers = json::object();
			for (const auto &[k, v] : req.headers) {
				headers[k] = v;
			}
			json query = json::object();
			for (const auto &[k, v] : req.params) {
				query[k] = v;
			}
			res.set_content(json {{"method", req.method}, {"headers", headers}, {"query", query}, {"body", req.body}}.dump(),
			                "application/json");
		});
		s.Get("/token", [this](const httplib::Request &, httplib::Response &res) {
			hits++;
			res.set_content(R"({"access_token":"tok-123","expires_in":3600})", "application/json");
		});
		s.Get("/protected", [this](const httplib::Request &req, httplib::Response &res) {
			hits++;
			// The only accepted value is the token that /token hands out, so a 200 here proves
			// that the pre-request fetch stored the token before the main request resolved
			// {{token}}.
			if (req.get_header_value("Authorization") != "Bearer tok-123") {
				res.status = 401;
				res.set_content(R"({"error":"unauthorized"})", "application/json");
				return;
			}
			res.set_content(R"({"ok":true})", "application/json");
		});
		s.Post("/signed", [this](const httplib::Request &req, httplib::Response &res) {
			hits++;
			// The signed message is the timestamp, a newline and the raw body, the same layout
			// that the pre-request script hashes.
			std::string expected = hmacHex(SIGNING_SECRET, req.get_header_value("X-Timestamp") + "\n" + req.body);
			// A missing timestamp is refused even when the signatures would match, because the
			// result needs both conditions.
			bool ok = !req.get_header_value("X-Timestamp").empty() && req.get_header_value("X-Signature") == expected;
			res.status = ok ? 200 : 401;
			res.set_content(ok ? R"({"verified":true})" : R"({"verified":false})", "application/json");
		});
		// Answers like a typical JSON API the public example collections target.
		s.Get(R"(/api/users/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
			hits++;
			res.set_header("X-Request-Id", "r-42");
			res.set_content(json {{"data",
			                       {{"id", std::stoi(req.matches[1])},
			                        {"email", "janet.weaver@example.test"},
			                        {"first_name", "Janet"},
			                        {"last_name", "Weaver"}}},
			                      {"support", {{"url", "http://127.0.0.1/support"}, {"text", "Thanks"}}}}
			                    .dump(),
			                "application/json; charset=utf-8");
		});
		s.Post("/api/login", [this](const httplib::Request &req, httplib::Response &res) {
			hits++;
			// Parsing with exceptions turned off returns a discarded value for invalid JSON; it is
			// not an object, so malformed bodies get the same 400 as a body without a password.
			auto body = json::parse(req.body, nullptr, false);
			if (!body.is_object() || !body.contains("password")) {
				res.status = 400;
				res.set_content(R"({"error":"Missing password"})", "application/json");
				return;
			}
			res.set_content(R"({"token":"QpwL5tke4Pnpja7X4"})", "application/json");
		});
		s.Get("/xml", [this](const httplib::Request &, httplib::Response &res) {
			hits++;
			res.set_content("<order><id>17</id><status>shipped</status></order>", "application/xml");
		});
		// The head at once, the body after a pause: the time to the head and the time of the
		// whole exchange differ by at least the pause.
		s.Get("/slow-body", [this](const httplib::Request &, httplib::Response &res) {
			hits++;
			// The provider is first called with offset 0: it writes the 8 bytes {"part": and then
			// pauses; the next call writes 2} and finishes, so the whole body is {"part":2} and
			// arrives only after the pause.
			res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink &sink) {
				if (offset == 0) {
					sink.write("{\"part\":", 8);
					std::this_thread::sleep_for(std::chrono::milliseconds(SLOW_BODY_PAUSE_MS));
					return true;
				}
				sink.write("2}", 2);
				sink.done();
				return true;
			});
		});
	}};
	std::string collection_id;
	std::string environment_id;

	void SetUp() override {
		// open reports success as an empty string; any message is an error, and ASSERT stops the
		// setup.
		ASSERT_EQ(local.open(), "");
		// run executes the lambda against the repository and returns a future, and .get() blocks
		// until it finishes, so collection_id and environment_id are set before any test body
		// runs.
		local.run([this](Repository &repo) {
			     Collection c;
			     c.id = newUuid();
			     c.name = "Scripts";
			     c.createdAt = c.updatedAt = nowIso();
			     c.variables.push_back(VariableRow {"c1", "signingSecret", SIGNING_SECRET, true, false});
			     upsertCollection(repo, c);
			     collection_id = c.id;
			     Environment e;
			     e.id = newUuid();
			     e.collectionId = c.id;
			     e.name = "Local";
			     // The environment is marked active and sendRequest is passed its id, so {{base}}
			     // resolves from it.
			     e.isActive = true;
			     e.createdAt = e.updatedAt = nowIso();
			     // The server's port is known only at run time, so base carries it and every draft
			     // URL is written as {{base}}/path.
			     e.variables.push_back(VariableRow {"e1", "base", "http://127.0.0.1:" + std::to_string(server.port()), true, false});
			     saveEnvironment(repo, e);
			     environment_id = e.id;
		     })
		    .get();
	}

	// Builds a request in the fixture's collection with the given scripts; the query rows are
	// parsed from the URL as the editor keeps them, so ?keep=1 exists as a row before any script
	// adds to it.
	RequestRecord draft(std::string method, std::string url, std::string pre, std::string post) {
		RequestRecord r = newRequest();
		r.collectionId = collection_id;
		r.name = "Scripted";
		r.method = std::move(method);
		r.url = std::move(url);
		r.queryParams = parseQueryRows(r.url, {}); // as the editor keeps them
		r.auth.type = "none";
		r.scripts.preRequest = std::move(pre);
		r.scripts.postResponse = std::move(post);
		return r;
	}

	// Turns the callback-based sendRequest into a blocking call; capturing answer by reference
	// relies on future.get() waiting until the callback has set the value, and on failure or skip
	// the result is empty and the string holds the error.
	std::pair<std::optional<SendResult>, std::string> send(RequestRecord r) {
		std::promise<std::pair<std::optional<SendResult>, std::string>> answer;
		auto future = answer.get_future();
		sendRequest(local, engine, SendRequest {"tab:1", std::move(r), environment_id, {}},
		            [&answer](std::optional<SendResult> result, std::string error) { answer.set_value({std::move(result), std::move(error)}); });
		return future.get();
	}

	// Every test of the post-response script passed, and there was no error.
	void expectAllPassed(const std::optional<SendResult> &result, size_t count, const std::string &label) {
		// ASSERT inside a helper returns only from the helper, so the calling test goes on to its
		// next statements.
		ASSERT_TRUE(result) << label;
		EXPECT_FALSE(result->post_script_error) << label << ": " << result->post_script_error.value_or("");
		// The count is exact: a pm.test that is missing or extra fails the check even when every
		// test that ran passed.
		ASSERT_EQ(result->tests.size(), count) << label;
		for (const auto &t : result->tests) {
			EXPECT_TRUE(t.passed) << label << " / " << t.name << ": " << t.error.value_or("");
		}
	}
};

TEST_F(ScriptSendFixture, RequestChangesReachTheServer) {
	auto [result, error] = send(draft("GET", "{{base}}/echo?keep=1",
	                                  R"JS(
		pm.request.method = "POST";
		pm.request.headers.add({ key: "X-From-Script", value: "yes" });
		pm.request.url.query.add({ key: "page", value: "2" });
		pm.request.body.update(JSON.stringify({ made: "by script" }));
		pm.request.headers.upsert({ key: "Content-Type", value: "application/json" });
	)JS",
	                                  R"JS(
		const seen = pm.response.json();
		pm.test("method", () => pm.expect(seen.method).to.equal("POST"));
		pm.test("header", () => pm.expect(seen.headers).to.have.property("X-From-Script", "yes"));
		pm.test("query", () => pm.expect(seen.query).to.eql({ keep: "1", page: "2" }));
		pm.test("body", () => pm.expect(JSON.parse(seen.body)).to.eql({ made: "by script" }));
		pm.test("request seen after", () => pm.expect(pm.request.method).to.equal("POST"));
	)JS"));
	ASSERT_TRUE(result) << error;
	expectAllPassed(result, 5, "request changes");
	// The final URL keeps the editor's keep=1 and appends the script's page=2 after it, which
	// shows that the query change reached the wire and not only the script's view.
	EXPECT_EQ(result->url, "http://127.0.0.1:" + std::to_string(server.port()) + "/echo?keep=1&page=2");
}

TEST_F(ScriptSendFixture, SendRequestRunsBeforeTheMainRequest) {
	struct Case {
		const char *label;
		const char *pre;
	};
	// Both the callback and the promise form of pm.sendRequest must finish before the main request
	// is built, otherwise {{token}} stays unresolved and /protected answers 401.
	const Case cases[] = {
	    {"callback", R"JS(
			pm.sendRequest(pm.environment.get("base") + "/token", (err, res) => {
				if (err) throw err;
				pm.environment.set("token", res.json().access_token);
				console.log("token status", res.code);
			});
		)JS"},
	    {"promise", R"JS(
			pm.sendRequest({ url: pm.environment.get("base") + "/token", method: "GET", header: [{ key: "Accept", value: "application/json" }] })
				.then((res) => pm.environment.set("token", res.json().access_token));
		)JS"},
	};
	for (const auto &c : cases) {
		hits = 0;
		RequestRecord r = draft("GET", "{{base}}/protected", c.pre,
		                        "pm.test('authorised', () => pm.response.to.have.status(200));");
		r.headers.push_back(KeyValueRow {"h1", "Authorization", "Bearer {{token}}", true});
		auto [result, error] = send(r);
		ASSERT_TRUE(result) << c.label << ": " << error;
		expectAllPassed(result, 1, c.label);
		// Two hits mean exactly one /token fetch and one /protected request for each case; hits is
		// reset at the top of each loop pass.
		EXPECT_EQ(hits, 2) << c.label;
	}
	// A failed exchange reaches the callback as an error.
	auto [refused, error] = send(draft("GET", "{{base}}/token",
	                                   "pm.sendRequest('http://127.0.0.1:1/nothing', (err, res) => {"
	                                   "  pm.environment.set('failed', String(!!err && res === null)); });",
	                                   "pm.test('error given', () => pm.expect(pm.environment.get('failed')).to.equal('true'));"));
	ASSERT_TRUE(refused) << error;
	expectAllPassed(refused, 1, "refused");
}

// Scripts read the whole exchange as the response time, body included, both for the main
// response and for one fetched with pm.sendRequest.
TEST_F(ScriptSendFixture, ResponseTimeCoversTheBody) {
	// The pause becomes text spliced into the JavaScript, for example at.least(300).
	const std::string at_least = std::to_string(SLOW_BODY_PAUSE_MS);
	RequestRecord r = draft("GET", "{{base}}/slow-body",
	                        "pm.sendRequest(pm.environment.get('base') + '/slow-body', (err, res) => {"
	                        "  if (err) throw err;"
	                        "  pm.environment.set('fetched', String(res.responseTime)); });",
	                        "pm.test('main', () => pm.expect(pm.response.responseTime).to.be.at.least(" + at_least + "));"
	                        "pm.test('fetched', () => pm.expect(Number(pm.environment.get('fetched'))).to.be.at.least(" + at_least + "));"
	                        "pm.test('body', () => pm.expect(pm.response.json().part).to.equal(2));");
	auto [result, error] = send(r);
	ASSERT_TRUE(result) << error;
	expectAllPassed(result, 3, "slow body");
	// Both the fetch and the main request hit /slow-body, so each one waited through the pause.
	EXPECT_EQ(hits, 2);
}

TEST_F(ScriptSendFixture, CryptoJsSignatureIsCheckedByTheServer) {
	const char *pre = R"JS(
		const timestamp = String(Math.floor(Date.now() / 1000));
		const body = pm.request.body.raw;
		const secret = pm.collectionVariables.get("signingSecret");
		const signature = CryptoJS.HmacSHA256(timestamp + "\n" + body, secret).toString(CryptoJS.enc.Hex);
		pm.request.headers.add({ key: "X-Timestamp", value: timestamp });
		pm.request.headers.add({ key: "X-Signature", value: signature });
	)JS";
	RequestRecord r = draft("POST", "{{base}}/signed", pre, "pm.test('verified', () => pm.response.to.be.ok);");
	r.body.mode = "raw";
	r.body.raw = R"({"amount":12.5,"currency":"EUR","note":"caf\u00e9"})";
	auto [result, error] = send(r);
	ASSERT_TRUE(result) << error;
	expectAllPassed(result, 1, "signed");

	// The same request with a wrong secret is refused: the server really checks.
	RequestRecord wrong = draft("POST", "{{base}}/signed",
	                            std::string(pre) + "\npm.request.headers.upsert({ key: 'X-Signature', value: '00' });",
	                            "pm.test('verified', () => pm.response.to.be.ok);");
	wrong.body = r.body;
	auto [refused, error2] = send(wrong);
	ASSERT_TRUE(refused) << error2;
	ASSERT_EQ(refused->tests.size(), 1u);
	EXPECT_FALSE(refused->tests[0].passed);
	// The failure message is compared as exact text, so its wording is part of what this test
	// checks.
	EXPECT_EQ(refused->tests[0].error.value_or(""), "expected response code to be 200 but found 401");
}

TEST_F(ScriptSendFixture, ScopesAreStoredAndSkipSendsNothing) {
	// {{userId}} in the path resolves from the value the pre-request script sets with
	// pm.variables, giving /api/users/7.
	auto [result, error] = send(draft("GET", "{{base}}/api/users/{{userId}}",
	                                  "pm.variables.set('userId', '7'); pm.collectionVariables.set('seen', 'yes');"
	                                  "pm.globals.set('lastUser', '7'); console.info('pre');",
	                                  "pm.test('local reached the post script', () => pm.expect(pm.variables.get('userId')).to.equal('7'));"
	                                  "console.log('post', pm.response.json().data.id);"));
	ASSERT_TRUE(result) << error;
	expectAllPassed(result, 1, "scopes");
	EXPECT_EQ(result->url, "http://127.0.0.1:" + std::to_string(server.port()) + "/api/users/7");
	ASSERT_EQ(result->console.size(), 2u);
	EXPECT_EQ(result->console[0].text, "pre");
	// The console entries come in order, one from each script, and the log arguments are joined by
	// a space, so 'post' and 7 become "post 7".
	EXPECT_EQ(result->console[1].text, "post 7");
	auto [collection, globals] = local
	                                 .run([this](Repository &repo) {
		                                 return std::make_pair(*getCollectionById(repo, collection_id), loadGlobals(repo));
	                                 })
	                                 .get();
	// The collection holds signingSecret from SetUp and then the script's seen, so seen is second;
	// userId set with pm.variables shows up neither here nor in globals.
	ASSERT_EQ(collection.variables.size(), 2u);
	EXPECT_EQ(collection.variables[1].key, "seen");
	ASSERT_EQ(globals.size(), 1u);
	EXPECT_EQ(globals[0].value, "7");

	hits = 0;
	// A skipped request yields no result and the REQUEST_SKIPPED error, and zero hits show that
	// nothing was sent.
	auto [skipped, skip_error] = send(draft("GET", "{{base}}/token", "pm.execution.skipRequest();", ""));
	EXPECT_FALSE(skipped);
	EXPECT_EQ(skip_error, REQUEST_SKIPPED);
	EXPECT_EQ(hits, 0);
}

// Test scripts in the style of public API collections, run unchanged.
TEST_F(ScriptSendFixture, RealWorldScriptsRunUnchanged) {
	struct Case {
		const char *label;
		std::string method;
		std::string url;
		std::string body;
		const char *pre;
		const char *post;
		size_t tests;
	};
	// Each case's expected count includes every way a script records a test: the login case has
	// one pm.test plus one legacy tests[...] entry, which gives 2.
	const Case cases[] = {
	    {"status, headers, json", "GET", "{{base}}/api/users/2", "", "", R"JS(
pm.test("Status code is 200", function () {
    pm.response.to.have.status(200);
});
pm.test("Content-Type is present", function () {
    pm.response.to.have.header("Content-Type");
});
pm.test("Response time is less than 2000ms", function () {
    pm.expect(pm.response.responseTime).to.be.below(2000);
});
var jsonData = pm.response.json();
pm.test("Your test name", function () {
    pm.expect(jsonData.data.id).to.eql(2);
});
pm.test("Body matches string", function () {
    pm.expect(pm.response.text()).to.include("janet.weaver");
});
pm.test("Successful GET request", function () {
    pm.expect(pm.response.code).to.be.oneOf([200, 201]);
});
pm.test("Request id header", function () {
    pm.expect(pm.response.headers.get("X-Request-Id")).to.eql("r-42");
});
)JS",
	     7},
	    {"schema checks with tv4 and ajv", "GET", "{{base}}/api/users/3", "", "", R"JS(
var schema = {
    "type": "object",
    "required": ["data", "support"],
    "properties": {
        "data": {
            "type": "object",
            "required": ["id", "email", "first_name", "last_name"],
            "properties": { "id": { "type": "integer" }, "email": { "type": "string" } }
        }
    }
};
var data = pm.response.json();
pm.test('Schema is valid (tv4)', function () {
    pm.expect(tv4.validate(data, schema)).to.be.true;
});
pm.test('Schema is valid (ajv)', function () {
    var Ajv = require('ajv');
    var ajv = new Ajv({ logger: console, allErrors: true });
    pm.expect(ajv.validate(schema, data), JSON.stringify(ajv.errors)).to.be.true;
});
pm.test('Schema is valid (jsonSchema)', function () {
    pm.response.to.have.jsonSchema(schema);
});
)JS",
	     3},
	    {"login stores the token", "POST", "{{base}}/api/login", R"({"email":"eve.holt@example.test","password":"cityslicka"})",
	     R"JS(pm.request.headers.upsert({ key: "Content-Type", value: "application/json" });)JS", R"JS(
pm.test("Login succeeded", function () {
    pm.response.to.be.ok;
    pm.response.to.be.json;
    pm.response.to.have.jsonBody("token");
});
var jsonData = JSON.parse(responseBody);
pm.environment.set("authToken", jsonData.token);
tests["Token is a string"] = typeof jsonData.token === "string";
)JS",
	     2},
	    {"xml body", "GET", "{{base}}/xml", "", "", R"JS(
var jsonObject = xml2Json(responseBody);
pm.test("Order is shipped", function () {
    pm.expect(jsonObject.order.status).to.eql("shipped");
});
const _ = require('lodash');
pm.test("lodash is there", () => pm.expect(_.isEqual({ a: 1 }, { a: 1 })).to.be.true);
const moment = require('moment');
pm.environment.set("checkedAt", moment().format("YYYY-MM-DD"));
)JS",
	     2},
	};
	for (const auto &c : cases) {
		RequestRecord r = draft(c.method, c.url, c.pre, c.post);
		// Only cases with a non-empty body get a raw body; the others send none.
		if (!c.body.empty()) {
			r.body.mode = "raw";
			r.body.raw = c.body;
		}
		auto [result, error] = send(r);
		ASSERT_TRUE(result) << c.label << ": " << error;
		expectAllPassed(result, c.tests, c.label);
		// The login case is picked out by its label, and the token it saved must be the last
		// variable its post script stored.
		if (std::string(c.label) == "login stores the token") {
			ASSERT_TRUE(result->post_variables);
			EXPECT_EQ(result->post_variables->back().key, "authToken");
			EXPECT_EQ(result->post_variables->back().value, "QpwL5tke4Pnpja7X4");
		}
	}
}

} // namespace
