// The wider `pm` surface on the real engine: Chai assertions and the response assertions,
// asynchronous tests, console, legacy forms, the variable scopes, the run's requests to the
// collection runner and the bundled libraries.

#include "pipeline/script_runner.hpp"

#include "pipeline_fixtures.hpp"

#include <gtest/gtest.h>

namespace zephra::pipeline {
namespace {

using testing::var;

// Returns a 201 response with a JSON body. The Content-Type with a charset still counts as JSON
// for pm.response.to.be.json. The lowercase 'content-type' and 'x-trace' lookups in the cases show
// that header access ignores case.
data::ResponseRecord jsonResponse() {
	data::ResponseRecord r;
	r.status = 201;
	r.statusText = "Created";
	r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"X-Trace", "abc"}};
	r.body = R"({"token":"t-1","user":{"name":"Ann","roles":["admin"]},"count":3})";
	// The body is 65 bytes, and that count is what pm.response.responseSize reports in the last
	// assertion case.
	r.bodyBytes = static_cast<std::int64_t>(r.body.size());
	// 37 ms is under the 100 ms bound and over the 10 ms bound, so one responseTime case passes
	// and the other fails with "expected 37 to be below 10".
	r.latencyMs = 37;
	return r;
}

// A context that carries a response runs as a post-response script: pm.info.eventName reads 'test'
// rather than 'prerequest' in the info test.
ScriptContext withResponse() {
	ScriptContext c;
	c.response = jsonResponse();
	return c;
}

// An empty message means only the pass/fail outcome of that case is checked, as for
// jsonBody('missing').
struct AssertionCase {
	const char *assertion;
	bool passes;
	const char *message; // Chai's (or the response assertion's) own message on failure
};

TEST(ScriptAssertions, EachFormPassesAndFailsWithItsMessage) {
	// Every case runs in one script as its own pm.test, so a failing assertion fails only its test
	// and never the run. The case's index is the test name, which lines up result.tests[i] with
	// cases[i].
	const AssertionCase cases[] = {
	    // Chai's BDD interface as pm.expect.
	    {"pm.expect(1 + 1).to.equal(2)", true, ""},
	    {"pm.expect(404).to.equal(200)", false, "expected 404 to equal 200"},
	    {"pm.expect({ a: 1 }).to.eql({ a: 1 })", true, ""},
	    {"pm.expect({ a: 1 }).to.deep.equal({ a: 2 })", false, "expected { a: 1 } to deeply equal { a: 2 }"},
	    {"pm.expect([1, 2]).to.include(3)", false, "expected [ 1, 2 ] to include 3"},
	    {"pm.expect('abc').to.have.lengthOf(2)", false, "expected 'abc' to have a length of 2 but got 3"},
	    {"pm.expect(5).to.be.a('string')", false, "expected 5 to be a string"},
	    {"pm.expect({}).to.have.property('id')", false, "expected {} to have property 'id'"},
	    {"pm.expect(150).to.be.below(100)", false, "expected 150 to be below 100"},
	    {"pm.expect(null).to.not.be.null", false, "expected null not to be null"},
	    {"pm.expect('x').to.be.oneOf(['x', 'y'])", true, ""},
	    {"pm.expect(pm.response.json().user.roles).to.be.an('array').that.includes('admin')", true, ""},
	    {"pm.expect(1, 'custom note').to.equal(2)", false, "custom note: expected 1 to equal 2"},
	    // Response assertions.
	    {"pm.response.to.have.status(201)", true, ""},
	    {"pm.response.to.have.status(200)", false, "expected response to have status code 200 but got 201"},
	    {"pm.response.to.have.status('Created')", true, ""},
	    {"pm.response.to.not.have.status(201)", false, "expected response to not have status code 201"},
	    {"pm.response.to.be.ok", false, "expected response code to be 200 but found 201"},
	    {"pm.response.to.be.success", true, ""},
	    {"pm.response.to.be.clientError", false, "expected response code to be 4XX but found 201"},
	    {"pm.response.to.not.be.error", true, ""},
	    {"pm.response.to.have.header('content-type')", true, ""},
	    {"pm.response.to.have.header('X-None')", false, "expected response to have header with key 'X-None'"},
	    {"pm.response.to.have.header('X-Trace', 'abc')", true, ""},
	    {"pm.response.to.have.header('X-Trace', 'xyz')", false, "expected 'X-Trace' response header to be 'xyz' but got 'abc'"},
	    {"pm.response.to.be.json", true, ""},
	    {"pm.response.to.have.body()", true, ""},
	    {"pm.response.to.have.body(/t-1/)", true, ""},
	    // Chai shortens long values in its messages.
	    {"pm.response.to.have.body('nope')", false,
	     "expected response body to equal 'nope' but got '{\"token\":\"t-1\",\"user\":{\"name\":\"Ann\",\"\u2026'"},
	    {"pm.response.to.have.jsonBody()", true, ""},
	    {"pm.response.to.have.jsonBody('user.name', 'Ann')", true, ""},
	    {"pm.response.to.have.jsonBody('user.roles[0]')", true, ""},
	    {"pm.response.to.have.jsonBody('missing')", false, ""},
	    {"pm.response.to.have.responseTime.below(100)", true, ""},
	    {"pm.response.to.have.responseTime.below(10)", false, "expected 37 to be below 10"},
	    {"pm.expect(pm.response.responseTime).to.be.below(1000)", true, ""},
	    {"pm.expect(pm.response.code).to.be.oneOf([200, 201])", true, ""},
	    {"pm.response.to.have.jsonSchema({ type: 'object', required: ['token', 'count'] })", true, ""},
	    {"pm.response.to.have.jsonSchema({ type: 'object', required: ['absent'] })", false,
	     "expected data to satisfy schema but found following errors: \ndata should have required property 'absent'"},
	    // The response object's own helpers.
	    {"pm.expect(pm.response.headers.get('CONTENT-TYPE')).to.include('application/json')", true, ""},
	    {"pm.expect(pm.response.headers.has('x-trace')).to.be.true", true, ""},
	    {"pm.expect(pm.response.headers.toObject()).to.have.property('x-trace', 'abc')", true, ""},
	    {"pm.expect(pm.response.headers['X-Trace']).to.equal('abc')", true, ""},
	    {"pm.expect(pm.response.responseSize).to.equal(65)", true, ""},
	};
	std::string script;
	for (size_t i = 0; i < std::size(cases); ++i) {
		// The assertion is wrapped in a function body with a trailing semicolon. This lets
		// property-style forms such as pm.response.to.be.ok work as statements.
		script += "pm.test('" + std::to_string(i) + "', function () { " + cases[i].assertion + "; });\n";
	}
	auto result = runScript(script, withResponse());
	// Any run-level error here means an assertion escaped its pm.test, which would also leave the
	// test list short.
	ASSERT_FALSE(result.error) << *result.error;
	// Tests come back one per pm.test call, in call order.
	ASSERT_EQ(result.tests.size(), std::size(cases));
	for (size_t i = 0; i < std::size(cases); ++i) {
		const auto &c = cases[i];
		EXPECT_EQ(result.tests[i].passed, c.passes) << c.assertion << ": " << result.tests[i].error.value_or("");
		// *c.message is false for an empty string, so only cases that name a message compare the
		// error text.
		if (!c.passes && *c.message) {
			EXPECT_EQ(result.tests[i].error.value_or(""), c.message) << c.assertion;
		}
	}
}

// tests lists the expected results in pm.test call order. An empty list means the script should
// record no test at all.
struct AsyncCase {
	const char *label;
	const char *script;
	std::vector<std::tuple<std::string, bool, std::string>> tests; // name, passed, error
};

TEST(ScriptAsync, PromisesAndTimersSettleTheirTests) {
	// Async tests settle by a returned promise, a done callback, or a timer. The run waits for
	// them before answering. A promise that never settles is failed with a fixed message, not left
	// pending. In 'recorded in call order', 'slow' settles last yet is still listed first.
	const AsyncCase cases[] = {
	    {"async throw fails", "pm.test('a', async () => { throw new Error('later'); });", {{"a", false, "later"}}},
	    {"async pass", "pm.test('a', async () => { await null; pm.expect(1).to.equal(1); });", {{"a", true, ""}}},
	    {"rejected with a plain value", "pm.test('a', () => Promise.reject('nope'));", {{"a", false, "nope"}}},
	    {"failed assertion after an await", "pm.test('a', async () => { await Promise.resolve(); pm.expect(2).to.equal(3); });",
	     {{"a", false, "expected 2 to equal 3"}}},
	    {"resolved by a timer",
	     "pm.test('a', () => new Promise((ok) => setTimeout(ok, 20)));"
	     "pm.test('b', () => new Promise((ok, no) => setTimeout(() => no(new Error('timer')), 10)));",
	     {{"a", true, ""}, {"b", false, "timer"}}},
	    {"done callback", "pm.test('a', (done) => { setTimeout(() => done(), 5); });"
	                      "pm.test('b', (done) => { setTimeout(() => done(new Error('bad')), 5); });",
	     {{"a", true, ""}, {"b", false, "bad"}}},
	    {"never settles", "pm.test('a', () => new Promise(() => {}));",
	     {{"a", false, "Asynchronous test did not finish before the script ended"}}},
	    {"recorded in call order", "pm.test('slow', () => new Promise((ok) => setTimeout(ok, 30))); pm.test('fast', () => {});",
	     {{"slow", true, ""}, {"fast", true, ""}}},
	    {"cleared timer never fires", "const id = setTimeout(() => pm.test('x', () => {}), 10); clearTimeout(id);", {}},
	    {"interval until cleared",
	     "let n = 0; const id = setInterval(() => { if (++n === 3) { clearInterval(id); pm.test('n', () => pm.expect(n).to.equal(3)); } }, 1);",
	     {{"n", true, ""}}},
	};
	for (const auto &c : cases) {
		// Each case is a separate run with an empty context, so no response is present.
		auto result = runScript(c.script, ScriptContext {});
		EXPECT_FALSE(result.error) << c.label << ": " << result.error.value_or("");
		// The 'cleared timer' case expects zero tests, because the callback that would call
		// pm.test never runs.
		ASSERT_EQ(result.tests.size(), c.tests.size()) << c.label;
		for (size_t i = 0; i < c.tests.size(); ++i) {
			const auto &[name, passed, error] = c.tests[i];
			EXPECT_EQ(result.tests[i].name, name) << c.label;
			EXPECT_EQ(result.tests[i].passed, passed) << c.label;
			EXPECT_EQ(result.tests[i].error.value_or(""), error) << c.label;
		}
	}
}

TEST(ScriptAsync, ThrowInATimerFailsTheRunAndEndlessJobsHitTheLimit) {
	// An error thrown inside a timer callback has no test to fail, so it becomes the run's error,
	// carrying the thrown message.
	auto thrown = runScript("setTimeout(() => { throw new Error('in timer'); }, 1);", ScriptContext {});
	EXPECT_EQ(thrown.error, std::optional<std::string>("in timer"));

	ScriptLimits limits;
	// Queued work counts against the time limit. An endless promise chain and a timer due after 10
	// s both end with the same time-out message at 300 ms, instead of the run waiting for them.
	limits.time_limit_ms = 300;
	auto endless = runScript("const spin = () => Promise.resolve().then(spin); spin();", ScriptContext {}, limits);
	EXPECT_EQ(endless.error, std::optional<std::string>(timeoutMessage(300)));
	auto late = runScript("setTimeout(() => {}, 10000);", ScriptContext {}, limits);
	EXPECT_EQ(late.error, std::optional<std::string>(timeoutMessage(300)));
}

TEST(ScriptConsole, LinesInPrintedOrder) {
	// Synchronous output comes first (a, b, then the Error), followed by the promise job (d), then
	// the timer (c). Objects print as JSON, undefined as the word, and an Error as its name and
	// message.
	auto result = runScript(R"JS(
		console.log('a', 1, { x: [1] }, null, undefined);
		console.warn('b');
		setTimeout(() => console.error('c'), 1);
		Promise.resolve().then(() => console.info('d'));
		console.log(new Error('boom'));
	)JS",
	                        ScriptContext {});
	ASSERT_FALSE(result.error) << *result.error;
	std::vector<std::pair<std::string, std::string>> lines;
	for (const auto &l : result.console) {
		lines.emplace_back(l.level, l.text);
	}
	std::vector<std::pair<std::string, std::string>> expected = {
	    {"log", R"(a 1 {"x":[1]} null undefined)"}, {"warn", "b"}, {"log", "Error: boom"}, {"info", "d"}, {"error", "c"}};
	EXPECT_EQ(lines, expected);
}

TEST(ScriptLegacy, TestsObjectAndPostmanHelpers) {
	// The legacy script treats the tests object as named results. Each key becomes a test in
	// assignment order, and the truth of its value decides whether it passed. Since responseBody
	// is a plain string, responseBody.has is undefined and the indexOf branch runs.
	// clearEnvironmentVariable removes the given 'old' row, so only the new 'token' row remains.
	auto context = withResponse();
	context.variables = {var("old", "1")};
	auto result = runScript(R"JS(
		tests["status is 201"] = responseCode.code === 201;
		tests["body has token"] = responseBody.has ? false : responseBody.indexOf("t-1") > -1;
		tests["wrong"] = false;
		postman.setEnvironmentVariable("token", JSON.parse(responseBody).token);
		postman.clearEnvironmentVariable("old");
		tests["header"] = postman.getResponseHeader("x-trace") === "abc";
	)JS",
	                        context);
	ASSERT_FALSE(result.error) << *result.error;
	// Four keys were assigned, so there are four tests, including the one set to false.
	ASSERT_EQ(result.tests.size(), 4u);
	EXPECT_EQ(result.tests[0].name, "status is 201");
	EXPECT_TRUE(result.tests[0].passed);
	EXPECT_TRUE(result.tests[1].passed);
	EXPECT_FALSE(result.tests[2].passed);
	EXPECT_TRUE(result.tests[3].passed);
	// 'old' was cleared and 'token' added from the parsed body, leaving exactly one environment
	// row.
	ASSERT_EQ(result.variables.size(), 1u);
	EXPECT_EQ(result.variables[0].key, "token");
	EXPECT_EQ(result.variables[0].value, "t-1");
}

TEST(ScriptScopes, PrecedenceAndChangedScopes) {
	// The same key 'shared' is set in every scope to show precedence. Iteration data wins over the
	// environment, collection and globals. A later pm.variables.set makes the local scope win over
	// all of them.
	ScriptContext c;
	c.variables = {var("shared", "env"), var("envOnly", "e")};
	c.collectionVariables = {var("shared", "col"), var("colOnly", "c")};
	c.globals = {var("shared", "glob"), var("globOnly", "g")};
	c.localVariables = {var("localOnly", "l")};
	// Iteration data keeps JSON types, so dataOnly is the number 7. The script compares it with
	// eql and equal against 7, not '7'.
	c.iterationData = {{"shared", "data"}, {"dataOnly", 7}};
	auto result = runScript(R"JS(
		const v = pm.variables;
		pm.test('data over environment', () => pm.expect(v.get('shared')).to.equal('data'));
		pm.test('each scope reads through', () => {
			pm.expect([v.get('envOnly'), v.get('colOnly'), v.get('globOnly'), v.get('localOnly'), v.get('dataOnly')])
				.to.eql(['e', 'c', 'g', 'l', 7]);
		});
		v.set('shared', 'local');
		pm.test('local is narrowest', () => pm.expect(v.get('shared')).to.equal('local'));
		pm.test('missing is undefined', () => pm.expect(v.get('nothing')).to.be.undefined);
		pm.test('replaceIn', () => pm.expect(v.replaceIn('{{shared}}-{{colOnly}}-{{none}}')).to.equal('local-c-{{none}}'));
		pm.collectionVariables.set('colNew', 1);
		pm.test('collection get', () => pm.expect(pm.collectionVariables.get('colOnly')).to.equal('c'));
		pm.test('globals has', () => pm.expect(pm.globals.has('globOnly')).to.be.true);
		pm.test('iterationData', () => pm.expect(pm.iterationData.get('dataOnly')).to.equal(7));
		pm.test('environment unchanged by variables.set', () => pm.expect(pm.environment.get('shared')).to.equal('env'));
	)JS",
	                        c);
	ASSERT_FALSE(result.error) << *result.error;
	for (const auto &t : result.tests) {
		EXPECT_TRUE(t.passed) << t.name << ": " << t.error.value_or("");
	}
	// localVariables comes back because pm.variables.set changed it. The new 'shared' row is
	// appended after the given 'localOnly', giving two rows.
	ASSERT_TRUE(result.localVariables);
	ASSERT_EQ(result.localVariables->size(), 2u);
	EXPECT_EQ((*result.localVariables)[1].key, "shared");
	EXPECT_EQ((*result.localVariables)[1].value, "local");
	ASSERT_TRUE(result.collectionVariables);
	// collectionVariables comes back because it was set. The new row is appended, and the number 1
	// is stored as the text "1".
	EXPECT_EQ(result.collectionVariables->back().key, "colNew");
	EXPECT_EQ(result.collectionVariables->back().value, "1");
	EXPECT_FALSE(result.globals) << "globals were not changed";
	// The environment still has its two given rows: pm.variables.set never writes to it.
	EXPECT_EQ(result.variables.size(), 2u);
}

TEST(ScriptScopes, InfoAndExecutionRequests) {
	struct Case {
		const char *label;
		const char *script;
		// This is a double optional. The outer nullopt means no next request was asked for. An
		// engaged but empty inner value means setNextRequest(null), which stops the run. A string
		// names the next request.
		std::optional<std::optional<std::string>> next;
		bool skip;
	};
	const Case cases[] = {
	    {"nothing asked", "", std::nullopt, false},
	    {"next by name", "pm.execution.setNextRequest('Login')", std::optional<std::string>("Login"), false},
	    {"stop the run", "pm.execution.setNextRequest(null)", std::optional<std::string>(), false},
	    {"legacy form", "postman.setNextRequest('Other')", std::optional<std::string>("Other"), false},
	    {"skip", "pm.execution.skipRequest()", std::nullopt, true},
	};
	for (const auto &c : cases) {
		ScriptContext context;
		context.requestName = "Get user";
		context.requestId = "req-1";
		context.iteration = 2;
		context.iterationCount = 5;
		// After each case's own code, the script checks pm.info against the context. With no
		// response the event is 'prerequest'. On a mismatch it throws pm.info as JSON, so the
		// failure shows every field.
		std::string script = std::string(c.script) +
		                     ";\nif (pm.info.eventName !== 'prerequest' || pm.info.requestName !== 'Get user' ||"
		                     " pm.info.requestId !== 'req-1' || pm.info.iteration !== 2 || pm.info.iterationCount !== 5)"
		                     " throw new Error(JSON.stringify(pm.info));";
		auto result = runScript(script, context);
		EXPECT_FALSE(result.error) << c.label << ": " << result.error.value_or("");
		EXPECT_EQ(result.nextRequest, c.next) << c.label;
		EXPECT_EQ(result.skipRequest, c.skip) << c.label;
	}
	auto post = runScript("if (pm.info.eventName !== 'test') throw new Error(pm.info.eventName);", withResponse());
	EXPECT_FALSE(post.error) << post.error.value_or("");
}

TEST(ScriptRequest, ChangesComeBackOnlyWhenMade) {
	ScriptContext context;
	ScriptRequest request;
	request.method = "GET";
	request.url = "http://127.0.0.1:1/items?page=1";
	request.headers = {{"h1", "Accept", "text/plain", true}};
	context.request = request;
	// Only reading the request (a header lookup and turning the URL into text) leaves
	// result.request empty, so callers can tell that nothing changed.
	auto untouched = runScript("pm.request.headers.get('accept'); String(pm.request.url);", context);
	EXPECT_FALSE(untouched.error) << untouched.error.value_or("");
	EXPECT_FALSE(untouched.request);

	// The script first checks the read side (URL text, and a header lookup ignoring case), then
	// changes the request in several ways.
	auto changed = runScript(R"JS(
		if (pm.request.url.toString() !== 'http://127.0.0.1:1/items?page=1') throw new Error(String(pm.request.url));
		if (pm.request.headers.get('ACCEPT') !== 'text/plain') throw new Error('header');
		pm.request.headers.add({ key: 'X-Added', value: 'yes' });
		pm.request.headers.upsert({ key: 'accept', value: 'application/json' });
		pm.request.url.query.add({ key: 'size', value: '10' });
		pm.request.method = 'post';
		pm.request.body.update(JSON.stringify({ a: 1 }));
	)JS",
	                         context);
	ASSERT_FALSE(changed.error) << *changed.error;
	ASSERT_TRUE(changed.request);
	// The script set the method to 'post', and it comes back in upper case.
	EXPECT_EQ(changed.request->method, "POST");
	// The added query pair is appended to the existing query with '&'.
	EXPECT_EQ(changed.request->url, "http://127.0.0.1:1/items?page=1&size=10");
	// upsert matched 'accept' to the stored 'Accept' regardless of case. It replaced the value but
	// kept the stored key and its position. The header from add follows it.
	ASSERT_EQ(changed.request->headers.size(), 2u);
	EXPECT_EQ(changed.request->headers[0].key, "Accept");
	EXPECT_EQ(changed.request->headers[0].value, "application/json");
	EXPECT_EQ(changed.request->headers[1].key, "X-Added");
	// body.update with a string gives a raw body whose text is exactly the string passed in.
	EXPECT_EQ(changed.request->bodyMode, "raw");
	EXPECT_EQ(changed.request->bodyRaw, R"({"a":1})");
}

TEST(ScriptLibraries, EachLoadsAndWorks) {
	struct Case {
		const char *name;
		const char *script; // a test body that throws when the library misbehaves
	};
	// Each library is reached through require and, where one exists, through its global (_,
	// CryptoJS, tv4, xml2Json). A misbehaving library fails its single test. The expected digests
	// and encodings are fixed values for the fixed inputs shown.
	const Case cases[] = {
	    {"lodash", "const _l = require('lodash'); pm.expect(_l.chunk([1, 2, 3], 2)).to.eql([[1, 2], [3]]);"
	               "pm.expect(_.get({ a: { b: 2 } }, 'a.b')).to.equal(2);"},
	    {"crypto-js", "pm.expect(CryptoJS.HmacSHA256('The quick brown fox jumps over the lazy dog', 'key').toString())"
	                  ".to.equal('f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8');"
	                  "pm.expect(require('crypto-js').MD5('').toString()).to.equal('d41d8cd98f00b204e9800998ecf8427e');"
	                  "pm.expect(CryptoJS.enc.Base64.stringify(CryptoJS.enc.Utf8.parse('hi'))).to.equal('aGk=');"},
	    {"moment", "const m = require('moment'); pm.expect(m.utc('2024-02-29T10:00:00Z').add(1, 'day').format('YYYY-MM-DD'))"
	               ".to.equal('2024-03-01');"},
	    {"uuid", "const u = require('uuid'); pm.expect(u.v4()).to.match(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);"
	             "pm.expect(u.validate('not-a-uuid')).to.be.false;"},
	    {"tv4", "const t = require('tv4'); pm.expect(t.validate({ id: 1 }, { required: ['id'] })).to.be.true;"
	            "pm.expect(tv4.validate({}, { required: ['id'] })).to.be.false;"
	            "pm.expect(tv4.error.message).to.equal('Missing required property: id');"},
	    {"ajv", "const Ajv = require('ajv'); const ajv = new Ajv({ allErrors: true });"
	            "const ok = ajv.validate({ type: 'object', properties: { n: { type: 'integer' } } }, { n: 'x' });"
	            "pm.expect(ok).to.be.false; pm.expect(ajv.errors[0].message).to.equal('should be integer');"},
	    {"xml2js", "let out; require('xml2js').parseString('<a><b>1</b><b>2</b></a>', (e, r) => { out = r; });"
	               "pm.expect(out).to.eql({ a: { b: ['1', '2'] } });"
	               "pm.expect(xml2Json('<root><id>7</id></root>')).to.eql({ root: { id: '7' } });"},
	    {"cheerio", "const $ = require('cheerio').load('<ul><li class=\"x\">one</li><li>two</li></ul>');"
	                "pm.expect($('li.x').text()).to.equal('one'); pm.expect($('li').length).to.equal(2);"},
	    {"chai", "const chai = require('chai'); chai.assert.strictEqual(1, 1);"
	             "pm.expect(() => chai.assert.equal(1, 2)).to.throw('expected 1 to equal 2');"},
	    {"buffer", "pm.expect(Buffer.from('hello').toString('base64')).to.equal('aGVsbG8=');"
	               "pm.expect(require('buffer').Buffer.from('aGk=', 'base64').toString()).to.equal('hi');"},
	    {"atob and btoa", "pm.expect(btoa('user:pass')).to.equal('dXNlcjpwYXNz'); pm.expect(atob('dXNlcjpwYXNz')).to.equal('user:pass');"},
	};
	for (const auto &c : cases) {
		auto result = runScript(std::string("pm.test('lib', () => { ") + c.script + " });", ScriptContext {});
		ASSERT_FALSE(result.error) << c.name << ": " << *result.error;
		ASSERT_EQ(result.tests.size(), 1u) << c.name;
		EXPECT_TRUE(result.tests[0].passed) << c.name << ": " << result.tests[0].error.value_or("");
	}
}

TEST(ScriptLibraries, AnythingElseIsAClearError) {
	// Built-in Node modules, relative paths and subpaths of an allowed library ('lodash/fp') are
	// all rejected. The error names the module and lists, in alphabetical order, the only modules
	// a script can require.
	for (const char *name : {"fs", "child_process", "http", "./local", "lodash/fp"}) {
		auto result = runScript(std::string("require('") + name + "')", ScriptContext {});
		ASSERT_TRUE(result.error) << name;
		EXPECT_EQ(*result.error, std::string("Cannot find module '") + name +
		                             "'. Scripts can require: ajv, buffer, chai, cheerio, crypto-js, lodash, moment, tv4, uuid, xml2js");
	}
}

TEST(ScriptLibraries, NothingLeaksIntoTheNextRun) {
	// The first run adds a property to a required module, to the global object, and to the
	// CryptoJS global. The second run throws if any of them is still visible.
	auto first = runScript("require('lodash').leak = 1; globalThis.kept = 1; CryptoJS.mark = 1;", ScriptContext {});
	ASSERT_FALSE(first.error) << *first.error;
	auto second = runScript("if (require('lodash').leak || globalThis.kept || CryptoJS.mark) throw new Error('leaked');",
	                        ScriptContext {});
	EXPECT_FALSE(second.error) << second.error.value_or("");
}

} // namespace
} // namespace zephra::pipeline
