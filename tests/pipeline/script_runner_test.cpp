/*
 * Tests the script runner's core behaviour. runScript runs a script against a ScriptContext and
 * returns a ScriptResult of environment rows, tests, an optional error and the scopes that
 * changed. startScript hands the same result to a callback. The tests cover how environment set,
 * get and unset treat keys, values, ids and secrets; how tests are named and errors worded; and
 * how response members and base64 bodies appear. They also check that runs sharing a worker and
 * engine context stay isolated, that parallel runs stay separate, and that the time and memory
 * limits end runs as errors. waitForIdleEngine polls liveScriptRuns so a run stopped by a limit
 * has left the engine before the next one starts.
 */
#include "pipeline/script_runner.hpp"

#include "pipeline/script_engine.hpp"

#include "pipeline_fixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace zephra::pipeline {
namespace {

using testing::var;

ScriptContext withVariables(std::vector<data::VariableRow> rows) {
	// Aggregate initialisation: the rows become the environment variables and the response is
	// empty, so the run is a pre-request script.
	return ScriptContext {std::move(rows), std::nullopt};
}

data::ResponseRecord response(std::string body, std::string encoding = "utf8") {
	data::ResponseRecord r;
	r.status = 201;
	r.statusText = "Created";
	// The header list is built to test header-object rules. X-Dup appears twice with the same case
	// and once in lower case, and content-type is in between.
	r.headers = {{"X-Dup", "first"}, {"content-type", "application/json"}, {"X-Dup", "second"}, {"x-dup", "lower"}};
	r.body = std::move(body);
	// "utf8" bodies are used as text. "base64" bodies are decoded to bytes before the script sees
	// them.
	r.bodyEncoding = std::move(encoding);
	r.latencyMs = 37;
	return r;
}

// Waits until every earlier run has left the engine (a timed-out run ends shortly
// after its answer).
void waitForIdleEngine() {
	// Polls up to 500 times at 10 ms, about five seconds, before asserting that no run is left.
	for (int i = 0; i < 500 && liveScriptRuns() != 0; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_EQ(liveScriptRuns(), 0u);
}

TEST(Scripts, BlankScriptAnswersAtOnceWithACopy) {
	// A whitespace-only script is answered synchronously, before startScript returns. The result's
	// rows are a copy of the given ones, keeping the disabled and secret flags.
	auto context = withVariables({var("a", "1", false, true)});
	bool answered = false;
	ScriptResult result;
	startScript(" \n\t  \n", context, [&](ScriptResult r) {
		answered = true;
		result = std::move(r);
	});
	// Answered before startScript returned: no worker was started.
	ASSERT_TRUE(answered);
	EXPECT_FALSE(result.error);
	EXPECT_TRUE(result.tests.empty());
	ASSERT_EQ(result.variables.size(), 1u);
	EXPECT_EQ(result.variables[0].value, "1");
	EXPECT_TRUE(result.variables[0].secret);
	EXPECT_FALSE(result.variables[0].enabled);
}

TEST(Scripts, EnvironmentOperations) {
	struct Case {
		const char *label;
		std::vector<data::VariableRow> given;
		const char *code;
		std::vector<std::tuple<std::string, std::string, bool>> rows; // key, value, enabled
	};
	// Keys are trimmed on set, but get and the stored-key comparison use the text as given. Values
	// go through JavaScript string conversion: {} becomes '[object Object]', [1, 2] becomes '1,2',
	// and null and undefined become ''. get returns '' for a missing or disabled row. set changes
	// only the first matching row and enables it. unset removes every matching row.
	const Case cases[] = {
	    {"trimmed key, number value", {}, "pm.environment.set(' token ', 42)", {{"token", "42", true}}},
	    {"empty and blank keys change nothing", {var("a", "1")},
	     "pm.environment.set('', 'x'); pm.environment.set('  ', 'y'); pm.environment.set(null, 'z')", {{"a", "1", true}}},
	    {"null and undefined become empty text", {},
	     "pm.environment.set('n', null); pm.environment.set('u', undefined); pm.environment.set('o', {}); "
	     "pm.environment.set('arr', [1, 2]); pm.environment.set('b', false)",
	     {{"n", "", true}, {"u", "", true}, {"o", "[object Object]", true}, {"arr", "1,2", true}, {"b", "false", true}}},
	    {"Date.now() stores digits", {}, "pm.environment.set('ts', Date.now()); "
	                                     "if (!/^\\d+$/.test(pm.environment.get('ts'))) throw new Error('not digits')",
	     {}},
	    {"set enables a disabled row", {var("k", "old", false)}, "pm.environment.set('k', 'new')", {{"k", "new", true}}},
	    {"get of a disabled row is empty", {var("k", "v", false)},
	     "if (pm.environment.get('k') !== '') throw new Error('visible'); "
	     "if (pm.environment.get('missing') !== '') throw new Error('missing')",
	     {{"k", "v", false}}},
	    {"get does not trim", {var("k", "v")}, "if (pm.environment.get(' k') !== '') throw new Error('trimmed')",
	     {{"k", "v", true}}},
	    {"set changes the first of equal keys", {var("d", "1", true, false, "d1"), var("d", "2", true, false, "d2")},
	     "pm.environment.set('d', 'x')", {{"d", "x", true}, {"d", "2", true}}},
	    {"unset removes every equal key", {var("d", "1", true, false, "d1"), var("d", "2", false, false, "d2"), var("e", "3")},
	     "pm.environment.unset('d')", {{"e", "3", true}}},
	    // `pm.variables` is the run's local scope: it reads through to the environment but its
	    // writes stay local (checked in the scope tests).
	    {"variables reads the environment, writes locally", {var("e", "env")},
	     "if (pm.variables.get('e') !== 'env') throw new Error('no read-through'); "
	     "pm.variables.set('v', 'via variables')",
	     {{"e", "env", true}}},
	    {"set compares untrimmed stored keys", {var(" spaced ", "1")}, "pm.environment.set('spaced', '2')",
	     {{" spaced ", "1", true}, {"spaced", "2", true}}},
	};
	for (const auto &c : cases) {
		auto result = runScript(c.code, withVariables(c.given));
		EXPECT_FALSE(result.error) << c.label << ": " << result.error.value_or("");
		// The timestamp differs on every run, so only the row count is checked here; the script
		// itself throws if the value is not all digits.
		if (std::string(c.label) == "Date.now() stores digits") {
			ASSERT_EQ(result.variables.size(), 1u);
			continue;
		}
		ASSERT_EQ(result.variables.size(), c.rows.size()) << c.label;
		for (size_t i = 0; i < c.rows.size(); ++i) {
			EXPECT_EQ(result.variables[i].key, std::get<0>(c.rows[i])) << c.label;
			EXPECT_EQ(result.variables[i].value, std::get<1>(c.rows[i])) << c.label;
			EXPECT_EQ(result.variables[i].enabled, std::get<2>(c.rows[i])) << c.label;
		}
	}
}

// Tens of thousands of sets (a script copying a large response into variables) finish well
// within the time limit: each set used to copy the whole list.
TEST(Scripts, ManySetsStayWithinTheTimeLimit) {
	// Trace: the first loop updates and enables the given k0, then appends k1 to k29999. The
	// second loop overwrites the even keys with 'again'. Unsetting k1 leaves 29999 rows, ordered
	// k0, k2, k3 and so on. k3 is then updated in place at index 2. k29999 keeps its first value,
	// and the unset k1 reads as ''.
	const char *code = "for (let i = 0; i < 30000; i++) pm.environment.set('k' + i, i);"
	                   "for (let i = 0; i < 30000; i += 2) pm.environment.set('k' + i, 'again');"
	                   "pm.environment.unset('k1');"
	                   "pm.environment.set('k3', 'after unset');"
	                   "if (pm.environment.get('k29999') !== '29999' || pm.environment.get('k1') !== '') throw new Error('lookup');";
	auto result = runScript(code, withVariables({var("k0", "first", false)}));
	ASSERT_FALSE(result.error) << *result.error;
	ASSERT_EQ(result.variables.size(), 29999u);
	EXPECT_EQ(result.variables[0].key, "k0");
	EXPECT_EQ(result.variables[0].value, "again");
	EXPECT_TRUE(result.variables[0].enabled);
	EXPECT_EQ(result.variables[1].key, "k2");
	EXPECT_EQ(result.variables[2].value, "after unset");
	EXPECT_EQ(result.variables.back().value, "29999");
}

TEST(Scripts, RowsKeepIdsAndSecretsNewRowsAreNotSecret) {
	// The script can read a secret row's value. Changing a row's value keeps its id and secret
	// flag. A new row gets a fresh 36-character id with '4' at index 14 (the version-4 UUID form)
	// and is neither secret nor disabled.
	auto result = runScript("pm.environment.set('token', 'rotated'); pm.environment.set('fresh', 'x');"
	                        "pm.test('secret visible', () => { if (pm.environment.get('token') !== 'rotated') throw 1; });",
	                        withVariables({var("token", "real-secret", true, true, "tok-id")}));
	ASSERT_FALSE(result.error) << *result.error;
	ASSERT_EQ(result.variables.size(), 2u);
	EXPECT_EQ(result.variables[0].id, "tok-id");
	EXPECT_TRUE(result.variables[0].secret);
	EXPECT_EQ(result.variables[1].id.size(), 36u);
	EXPECT_EQ(result.variables[1].id[14], '4');
	EXPECT_FALSE(result.variables[1].secret);
	EXPECT_TRUE(result.variables[1].enabled);
	ASSERT_EQ(result.tests.size(), 1u);
	EXPECT_TRUE(result.tests[0].passed);
}

TEST(Scripts, TestsAndErrors) {
	struct Case {
		const char *label;
		const char *code;
		std::vector<std::tuple<std::string, bool, std::string>> tests; // name, passed, error
		std::optional<std::string> error;
		std::vector<std::string> keys; // variable keys at the end
	};
	// Blank or empty names become "Untitled test", names are trimmed, and a number name becomes
	// its text. Two tests with the same name stay separate. A top-level throw keeps the tests and
	// sets made before it and skips the rest. The script body runs in strict mode, with this
	// undefined and a top-level return allowed. Before a request is sent, pm.response is an empty
	// object, but json() throws.
	const Case cases[] = {
	    {"names", "pm.test('', () => {}); pm.test('   ', () => {}); pm.test(' ok ', () => {}); pm.test(7, () => {});"
	              "pm.test('ok', () => { throw new Error('second'); });",
	     {{"Untitled test", true, ""}, {"Untitled test", true, ""}, {"ok", true, ""}, {"7", true, ""}, {"ok", false, "second"}},
	     std::nullopt, {}},
	    {"thrown values in tests",
	     "pm.test('string', () => { throw 'plain string'; }); pm.test('number', () => { throw 42; });"
	     "pm.test('type', () => { null.x; }); pm.test('not callable', 5);"
	     "pm.test('promise', async () => { throw new Error('later'); });",
	     {{"string", false, "plain string"},
	      {"number", false, "42"},
	      {"type", false, "null has no properties"},
	      {"not callable", false, "callback is not a function"},
	      {"promise", false, "later"}},
	     std::nullopt, {}},
	    {"top-level string throw keeps earlier work",
	     "pm.environment.set('before', '1'); pm.test('t', () => {}); throw 'stop here'; pm.environment.set('after', '2');",
	     {{"t", true, ""}}, "stop here", {"before"}},
	    {"top-level error", "throw new TypeError('bad type')", {}, "bad type", {}},
	    {"error with a changed message", "const e = new Error('a'); e.message = 'b'; throw e;", {}, "b", {}},
	    {"strict mode", "undeclaredName = 1", {}, "assignment to undeclared variable undeclaredName", {}},
	    {"syntax error", "pm.test('never', () => {}); )(", {}, "expected expression, got ')'", {}},
	    {"this is undefined", "if (this !== undefined) throw new Error('sloppy');", {}, std::nullopt, {}},
	    {"return value ignored", "return 5;", {}, std::nullopt, {}},
	    {"pre-request json()", "pm.response.json()", {}, "No response available in pre-request scripts", {}},
	    {"pre-request response", "const r = pm.response;"
	                             "if (r.code !== 0 || r.status !== '' || r.responseTime !== 0 || r.text() !== ''"
	                             " || Object.keys(r.headers).length !== 0) throw new Error('not empty');",
	     {}, std::nullopt, {}},
	    {"deep recursion is an error, not a crash", "function f() { return f() + 1; } f();", {}, "too much recursion", {}},
	    // Its memory lives outside the heap limit and the growth watchdog.
	    {"no WebAssembly", "new WebAssembly.Memory({initial: 1, maximum: 65536}).grow(30000)", {},
	     "WebAssembly is not defined", {}},
	    {"no WebAssembly on the global either", "if ('WebAssembly' in globalThis) throw new Error('present');", {},
	     std::nullopt, {}},
	    {"nothing of the host", "for (const name of ['print', 'fetch', 'newId', 'pm', 'process', 'host', 'loadLibrary', 'httpSend',"
	                            " 'XMLHttpRequest', 'importScripts', 'os', 'read', 'load'])"
	                                "  if (typeof globalThis[name] !== 'undefined') throw new Error(name);",
	     {}, std::nullopt, {}},
	};
	for (const auto &c : cases) {
		auto result = runScript(c.code, withVariables({}));
		// A nullopt error in the case means the run must end without one.
		EXPECT_EQ(result.error, c.error) << c.label;
		ASSERT_EQ(result.tests.size(), c.tests.size()) << c.label;
		for (size_t i = 0; i < c.tests.size(); ++i) {
			const auto &[name, passed, error] = c.tests[i];
			EXPECT_EQ(result.tests[i].name, name) << c.label;
			EXPECT_EQ(result.tests[i].passed, passed) << c.label;
			EXPECT_EQ(result.tests[i].error.value_or(""), error) << c.label;
			// A test has an error exactly when it failed; a passing test never carries an empty
			// error string.
			EXPECT_EQ(result.tests[i].error.has_value(), !passed) << c.label;
		}
		std::vector<std::string> keys;
		for (const auto &row : result.variables) {
			keys.push_back(row.key);
		}
		EXPECT_EQ(keys, c.keys) << c.label;
	}
}

TEST(Scripts, ResponseMembers) {
	// Header access follows these rules: for identical keys the later value wins; keys that differ
	// only in case stay separate; and key order is that of first appearance. text() gives the
	// decoded UTF-8 body, and non-ASCII values stored from json() come back as the same UTF-8.
	const char *check = R"JS(
		const r = pm.response;
		pm.test('code', () => { if (r.code !== 201) throw new Error(String(r.code)); });
		pm.test('status', () => { if (r.status !== 'Created') throw new Error(r.status); });
		pm.test('time', () => { if (r.responseTime !== 37) throw new Error(String(r.responseTime)); });
		pm.test('later duplicate wins', () => { if (r.headers['X-Dup'] !== 'second') throw new Error(r.headers['X-Dup']); });
		pm.test('case kept', () => { if (r.headers['x-dup'] !== 'lower') throw new Error('lower'); });
		pm.test('order', () => { const k = Object.keys(r.headers).join(','); if (k !== 'X-Dup,content-type,x-dup') throw new Error(k); });
		pm.test('text', () => { if (r.text() !== '{"name":"é€","token":"abc"}') throw new Error(r.text()); });
		pm.environment.set('token', r.json().token);
		pm.environment.set('name', r.json().name);
	)JS";
	auto result = runScript(check, ScriptContext {{}, response(R"({"name":"é€","token":"abc"})")});
	ASSERT_FALSE(result.error) << *result.error;
	for (const auto &t : result.tests) {
		EXPECT_TRUE(t.passed) << t.name << ": " << t.error.value_or("");
	}
	ASSERT_EQ(result.variables.size(), 2u);
	EXPECT_EQ(result.variables[0].value, "abc");
	EXPECT_EQ(result.variables[1].value, "é€");
}

TEST(Scripts, ResponseTimeIsTheWholeExchange) {
	// latencyMs (to the head), totalMs (the whole exchange, 0 in records written before it
	// existed) → what pm.response.responseTime reads.
	const std::tuple<std::int64_t, std::int64_t, std::string> cases[] = {
	    {12, 2010, "2010"},
	    {12, 12, "12"},
	    {37, 0, "37"},
	};
	// Trace: with 12 and 2010, totalMs is nonzero and is used, giving "2010". With 37 and 0,
	// latencyMs is used, giving "37". The number is stored as its decimal text.
	for (const auto &[latency, total, seen] : cases) {
		data::ResponseRecord r = response("{}");
		r.latencyMs = latency;
		r.totalMs = total;
		auto result = runScript("pm.environment.set('t', pm.response.responseTime)", ScriptContext {{}, r});
		ASSERT_FALSE(result.error) << *result.error;
		ASSERT_EQ(result.variables.size(), 1u);
		EXPECT_EQ(result.variables[0].value, seen) << latency << " / " << total;
	}
}

TEST(Scripts, Base64BodyIsOneCharacterPerByte) {
	// {"n":"é"} in UTF-8 is 7B 22 6E 22 3A 22 C3 A9 22 7D.
	auto result = runScript(R"JS(
		const t = pm.response.text();
		pm.environment.set('length', t.length);
		pm.environment.set('codes', [t.charCodeAt(6), t.charCodeAt(7)].join(','));
		pm.environment.set('jsonLength', pm.response.json().n.length);
	)JS",
	                        ScriptContext {{}, response("eyJuIjoiw6kifQ==", "base64")});
	ASSERT_FALSE(result.error) << *result.error;
	ASSERT_EQ(result.variables.size(), 3u);
	EXPECT_EQ(result.variables[0].value, "10");
	EXPECT_EQ(result.variables[1].value, "195,169");
	EXPECT_EQ(result.variables[2].value, "2");
	// What the script stored as text comes back as UTF-8 of those characters.
	auto stored = runScript("pm.environment.set('raw', pm.response.text())", ScriptContext {{}, response("w6k=", "base64")});
	ASSERT_EQ(stored.variables.size(), 1u);
	EXPECT_EQ(stored.variables[0].value, "\xC3\x83\xC2\xA9");
}

TEST(Scripts, JsonParseFailureThrowsTheParsersError) {
	// json() is called at the top level, so the parser's exception ends the run and its message,
	// which names JSON.parse, becomes the error.
	auto result = runScript("pm.response.json()", ScriptContext {{}, response("not json")});
	ASSERT_TRUE(result.error);
	EXPECT_NE(result.error->find("JSON.parse"), std::string::npos) << *result.error;
}

TEST(Scripts, TamperedBuiltInsDoNotReachTheResult) {
	// The script replaces built-ins before calling pm. The result still shows the trimmed key 'k',
	// the trimmed test name 't' and the message 'real'. It also shows a single row and test, and
	// no error. So none of the replacements, nor toJSON on Object.prototype, changed how the
	// runner built the result.
	auto result = runScript(R"JS(
		Object.defineProperty(Object.prototype, '0', { set() { throw new Error('setter'); } });
		Array.prototype.push = null;
		Reflect.apply = () => { throw new Error('apply'); };
		String.prototype.trim = () => 'hacked';
		JSON.parse = () => ({ token: 'forged' });
		Error = function () {};
		pm.environment.set(' k ', 'v');
		pm.test(' t ', () => { throw new TypeError('real'); });
		Object.prototype.toJSON = () => 'forged';
	)JS",
	                        ScriptContext {{}, response(R"({"token":"real"})")});
	ASSERT_FALSE(result.error) << *result.error;
	ASSERT_EQ(result.variables.size(), 1u);
	EXPECT_EQ(result.variables[0].key, "k");
	ASSERT_EQ(result.tests.size(), 1u);
	EXPECT_EQ(result.tests[0].name, "t");
	EXPECT_EQ(result.tests[0].error, "real");
}

TEST(Scripts, EachRunHasAFreshGlobal) {
	// The empty braces give a default ScriptContext with no variables and no response.
	auto first = runScript("globalThis.leaked = 1; Array.prototype.extra = 1;", {});
	ASSERT_FALSE(first.error);
	auto second = runScript("if (typeof leaked !== 'undefined' || [].extra !== undefined) throw new Error('shared');", {});
	EXPECT_FALSE(second.error) << *second.error;
}

// Runs one after another share a worker thread and its engine context; every run must still
// start from a clean global, whatever the one before it left behind or how it ended.
TEST(Scripts, ThousandRunsInARowStayIsolatedWhateverTheLastOneDid) {
	// Looks for every trace an earlier run could leave, then leaves all of them itself.
	const char *LEAVE_AND_CHECK = R"JS(
		const seen = [];
		if (typeof leaked !== 'undefined') seen.push('global ' + leaked);
		if ({}.polluted !== undefined) seen.push('Object.prototype');
		if ([].extra !== undefined) seen.push('Array.prototype');
		if (JSON.parse('1') !== 1) seen.push('JSON.parse');
		if (require('lodash').leaked !== undefined) seen.push('lodash');
		if (require('chai').Assertion.prototype.leaked !== undefined) seen.push('chai');
		if (pm.variables.get('local') !== undefined) seen.push('pm.variables');
		if (pm.environment.has('late') || pm.environment.has('job')) seen.push('environment');
		pm.test('clean', () => { if (seen.length) throw new Error(seen.join(', ')); });
		pm.expect(pm.response.code).to.equal(200);
		globalThis.leaked = pm.info.requestName;
		Object.prototype.polluted = 1;
		Array.prototype.extra = 1;
		JSON.parse = () => 'forged';
		require('lodash').leaked = 1;
		require('chai').Assertion.prototype.leaked = 1;
		pm.variables.set('local', 1);
		setTimeout(() => pm.environment.set('late', 'timer'), 0);
		Promise.resolve().then(() => pm.environment.set('job', 'promise'));
	)JS";
	// Ways a run can end that leave the engine in another state: stopped at its time limit in
	// a promise job (jobs still queued, the queue no longer drained), an uncaught error, a
	// compile error.
	struct Ending {
		// When an index matches several endings, the last match in the array wins. Index 1 matches
		// all three and so ends with the 'boom' throw. Index 98 matches only 97 and so times out.
		int every; // runs whose index modulo this is 1 end this way
		const char *code;
		int time_limit_ms;
		const char *error; // null: any error
	};
	const Ending endings[] = {
	    {97, "globalThis.leaked = 'x'; Promise.resolve().then(() => { for (;;) {} }); Promise.resolve().then(() => 1);",
	     200, "Script timed out after 200ms"},
	    {89, "globalThis.leaked = 'x'; Object.prototype.polluted = 1; ((", 5000, nullptr},
	    {83, "globalThis.leaked = 'x'; Array.prototype.extra = 1; throw new Error('boom');", 5000, "boom"},
	};
	data::ResponseRecord ok;
	ok.status = 200;
	ok.body = "{}";
	// Counts the engine contexts before the loop, so the final check measures only contexts left
	// behind by these thousand runs.
	size_t contexts_before = engineContextsAlive();
	for (int i = 0; i < 1000; ++i) {
		ScriptContext context {{}, ok};
		context.requestName = "run " + std::to_string(i);
		const Ending *ending = nullptr;
		for (const auto &e : endings) {
			if (i % e.every == 1) {
				ending = &e;
			}
		}
		if (ending) {
			ScriptLimits limits;
			limits.time_limit_ms = ending->time_limit_ms;
			auto result = runScript(ending->code, context, limits);
			ASSERT_TRUE(result.error) << i;
			if (ending->error) {
				EXPECT_EQ(*result.error, ending->error) << i;
			}
			// Runs that end abnormally may leave the engine a little later than their answer, so
			// each one is waited out before the next run.
			waitForIdleEngine();
			continue;
		}
		// A tight limit: a job left over from an earlier run would use it up.
		ScriptLimits limits;
		limits.time_limit_ms = 2000;
		auto result = runScript(LEAVE_AND_CHECK, context, limits);
		ASSERT_FALSE(result.error) << i << ": " << *result.error;
		ASSERT_EQ(result.tests.size(), 1u) << i;
		ASSERT_TRUE(result.tests[0].passed) << i << ": " << result.tests[0].error.value_or("");
		// The two rows are 'late' and 'job', from this run's own timer and promise job. They show
		// that queued work finishes before the answer, and that work queued by an earlier run does
		// not carry over.
		ASSERT_EQ(result.variables.size(), 2u) << i; // the timer's and the promise job's, this run's only
	}
	// Runs one at a time reuse a kept context rather than leaving one behind per run.
	EXPECT_LE(engineContextsAlive(), contexts_before + 1);
}

TEST(Scripts, ParallelRunsKeepTheirOwnVariables) {
	std::vector<std::future<ScriptResult>> runs;
	// Six runs on separate threads, each busy-looping so they overlap. Each appends '!' to its own
	// starting value, so run i must end with i followed by '!'.
	for (int i = 0; i < 6; ++i) {
		runs.push_back(std::async(std::launch::async, [i] {
			return runScript("for (let n = 0; n < 20000; n++) {} pm.environment.set('me', pm.environment.get('me') + '!');",
			                 withVariables({var("me", std::to_string(i))}));
		}));
	}
	for (int i = 0; i < 6; ++i) {
		auto result = runs[static_cast<size_t>(i)].get();
		ASSERT_FALSE(result.error) << *result.error;
		ASSERT_EQ(result.variables.size(), 1u);
		EXPECT_EQ(result.variables[0].value, std::to_string(i) + "!");
	}
}

TEST(Scripts, EndlessLoopStopsAtTheLimitWithTheGivenVariables) {
	auto start = std::chrono::steady_clock::now();
	// No limits are passed, so the default applies, as the 5000 ms message shows. On a time-out
	// the test recorded before the loop and the row set before it are both dropped, unlike a
	// top-level throw. Only the given rows come back.
	auto result = runScript("pm.environment.set('changed', '1'); pm.test('before', () => {}); for (;;) {}",
	                        withVariables({var("kept", "1")}));
	auto elapsed = std::chrono::steady_clock::now() - start;
	EXPECT_EQ(result.error, "Script timed out after 5000ms");
	EXPECT_TRUE(result.tests.empty());
	ASSERT_EQ(result.variables.size(), 1u);
	EXPECT_EQ(result.variables[0].key, "kept");
	EXPECT_GE(elapsed, std::chrono::milliseconds(5000));
	// The engine lets go of the looping context once interrupted.
	waitForIdleEngine();
	auto after = runScript("pm.environment.set('ok', 'yes')", {});
	EXPECT_FALSE(after.error);
}

TEST(Scripts, AllocationBombsEndAsErrorsAndTheProcessCarriesOn) {
	const std::pair<const char *, const char *> bombs[] = {
	    // Array storage comes from the C allocator: the watchdog's growth limit stops it.
	    {"array storage", "const keep = []; for (;;) keep.push(new Array(1e6).fill(1));"},
	    {"typed arrays", "const keep = []; for (;;) keep.push(new Uint8Array(5e7).fill(1));"},
	    // Strings and objects live in the engine's own heap: its limit reports out of memory.
	    {"strings", "const keep = []; for (;;) keep.push('x'.repeat(1e6) + keep.length);"},
	    {"small arrays", "const keep = []; for (;;) keep.push([1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((x) => x * keep.length));"},
	};
	// The memory limits must stop each bomb, not the clock: a generous time limit keeps a slow,
	// busy machine from ending a run with a time-out before the heap fills.
	ScriptLimits limits;
	// Each bomb must end with the same "out of memory" error. The given rows come back unchanged,
	// and the engine is idle again before the next bomb.
	limits.time_limit_ms = 120000;
	for (const auto &[label, code] : bombs) {
		auto result = runScript(code, withVariables({var("kept", "1")}), limits);
		EXPECT_EQ(result.error, "out of memory") << label;
		EXPECT_EQ(result.variables.size(), 1u) << label;
		waitForIdleEngine();
	}
	auto after = runScript("pm.test('still fine', () => {})", {});
	EXPECT_FALSE(after.error);
	ASSERT_EQ(after.tests.size(), 1u);
}

TEST(Scripts, ContextJson) {
	// A context read from JSON keeps the secret flag, and a null response becomes an empty
	// optional.
	auto context = nlohmann::json::parse(R"({
		"variables": [{"id": "1", "key": "a", "value": "b", "enabled": true, "secret": true}],
		"response": null})")
	                   .get<ScriptContext>();
	ASSERT_EQ(context.variables.size(), 1u);
	EXPECT_TRUE(context.variables[0].secret);
	EXPECT_FALSE(context.response);
	// When the result is serialised, a passing test has no error key and an absent run error is
	// omitted, as the expected JSON shows.
	nlohmann::json result = ScriptResult {{}, {{"a", true, std::nullopt}, {"b", false, "why"}}, std::nullopt};
	EXPECT_EQ(result, nlohmann::json::parse(R"({"variables": [], "tests": [{"name": "a", "passed": true},
	                                            {"name": "b", "passed": false, "error": "why"}]})"));
}

} // namespace
} // namespace zephra::pipeline
