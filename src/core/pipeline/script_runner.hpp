#pragma once

#include "data/records.hpp"
#include "http/network_settings.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::pipeline {

// One `pm.test` outcome; `error` only on a failed test. `skipped`: `pm.test.skip`, counted as
// passed.
struct TestResult {
	std::string name;
	bool passed = false;
	std::optional<std::string> error;
	bool skipped = false;
};

// The request as `pm.request` shows it: the draft's own text, variables not yet resolved. A
// pre-request script may change it; the changed copy comes back in the result.
struct ScriptRequest {
	std::string method = "GET";
	std::string url;
	std::vector<data::KeyValueRow> headers;
	std::string bodyMode = "none";
	std::string bodyRaw;
	std::vector<data::KeyValueRow> urlencoded;
};

// One `console.*` line: `level` is log, info, warn or error.
struct ConsoleLine {
	std::string level;
	std::string text;
};

// What a run is given: the active environment's rows (secret values included) and, for a
// post-response script, the response. The rest is optional and feeds the wider `pm` surface
// (`pm.collectionVariables`, `pm.globals`, `pm.variables`, `pm.iterationData`, `pm.info`,
// `pm.request`); a caller that leaves it empty gets empty scopes and no request.
struct ScriptContext {
	// The members after `response` have initialisers, so callers may name the first two only.
	std::vector<data::VariableRow> variables;
	std::optional<data::ResponseRecord> response;

	std::vector<data::VariableRow> collectionVariables {};
	std::vector<data::VariableRow> globals {};
	// `pm.variables.set` writes here: the narrowest scope, living for one send or one run of
	// a collection (the caller carries it from request to request).
	std::vector<data::VariableRow> localVariables {};
	nlohmann::json iterationData = nlohmann::json::object(); // one data row of the runner
	int iteration = 0;
	int iterationCount = 1;
	std::string requestName {};
	std::string requestId {};
	std::optional<ScriptRequest> request {};
	// How `pm.sendRequest` exchanges go out: as the main request's settings say, through this
	// machine's proxy with its certificates and CA file (secrets filled in; unset: the
	// environment's proxy only).
	bool verifyTls = true;
	bool followRedirects = true;
	bool noProxy = false;
	std::optional<http::NetworkSettings> network {};
	// `pm.cookies`: the cookies of the request's URL, each {name, value, domain, path, expires
	// (epoch seconds, 0 = session), hostOnly, secure, httpOnly, sameSite}.
	nlohmann::json cookies = nlohmann::json::array();
};

// What a run yields: the final variable list, the tests in recorded order, and `error` only
// when the run failed (compile error, uncaught throw, time-out, memory, engine failure).
// The other scopes and the request come back only when the script changed them.
struct ScriptResult {
	// As for the context: callers may name the first three members only.
	std::vector<data::VariableRow> variables;
	std::vector<TestResult> tests;
	std::optional<std::string> error;

	std::vector<ConsoleLine> console {}; // in the order printed
	std::optional<std::vector<data::VariableRow>> collectionVariables {};
	std::optional<std::vector<data::VariableRow>> globals {};
	std::optional<std::vector<data::VariableRow>> localVariables {};
	std::optional<ScriptRequest> request {};
	// `pm.execution.setNextRequest`: unset (outer nullopt), null to stop the run (inner
	// nullopt) or a request's name.
	std::optional<std::optional<std::string>> nextRequest {};
	bool skipRequest = false; // `pm.execution.skipRequest()` in a pre-request script
};

// A result with the given variables, no tests and `error`: what a run that did not get to
// the script (or was cut off) answers.
inline ScriptResult unchangedResult(std::vector<data::VariableRow> variables, std::optional<std::string> error) {
	ScriptResult r;
	r.variables = std::move(variables);
	r.error = std::move(error);
	return r;
}

inline constexpr int SCRIPT_TIME_LIMIT_MS = 5000;
// The engine's own heap; a script that outgrows it gets "out of memory".
inline constexpr size_t SCRIPT_GC_HEAP_BYTES = 64u * 1024 * 1024;
// Memory the process may gain while a script runs (array storage, typed arrays and long
// strings live outside the engine's heap). Past it the run ends with "out of memory".
inline constexpr size_t SCRIPT_MALLOC_GROWTH_BYTES = 256u * 1024 * 1024;

inline constexpr std::string_view SCRIPT_WORKER_FAILED = "Script worker failed";
inline constexpr std::string_view SCRIPT_OUT_OF_MEMORY = "out of memory";

struct ScriptLimits {
	int time_limit_ms = SCRIPT_TIME_LIMIT_MS;
	size_t gc_heap_bytes = SCRIPT_GC_HEAP_BYTES;
	size_t malloc_growth_bytes = SCRIPT_MALLOC_GROWTH_BYTES;
};

// "Script timed out after 5000ms" for the default limit.
std::string timeoutMessage(int time_limit_ms);

// Starts one run and returns at once. A blank script answers before this returns, on the
// calling thread, with a copy of the variables; otherwise the script runs in a fresh global on
// a worker thread of its own for the run's length (threads and their engine contexts are reused
// from run to run, never shared by two runs at once) and `done` is called exactly once, from
// another thread, with the
// first of: the script's result, an engine failure, the time limit. Never throws.
void startScript(std::string code, ScriptContext context, std::function<void(ScriptResult)> done,
                 ScriptLimits limits = {});

// The same, waiting for the answer.
ScriptResult runScript(std::string_view code, const ScriptContext &context, ScriptLimits limits = {});

// How many runs are still in the engine (a timed-out run keeps its thread until the engine has
// stopped it). For tests and benchmarks that wait for runs to end.
size_t liveScriptRuns();

void to_json(nlohmann::json &j, const TestResult &t);
void to_json(nlohmann::json &j, const ScriptResult &r);
void to_json(nlohmann::json &j, const ScriptRequest &r);
void to_json(nlohmann::json &j, const ConsoleLine &l);
void from_json(const nlohmann::json &j, ScriptRequest &r);
void from_json(const nlohmann::json &j, ConsoleLine &l);
// `{variables, response, ...}`; a missing or null response means a pre-request run. Members
// that are missing or of the wrong type keep their defaults.
void from_json(const nlohmann::json &j, ScriptContext &c);

} // namespace zephra::pipeline
