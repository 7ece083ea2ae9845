#pragma once

#include "data/records.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::pipeline {

// One `pm.test` outcome; `error` only on a failed test.
struct TestResult {
	std::string name;
	bool passed = false;
	std::optional<std::string> error;
};

// What a run is given: the active environment's rows (secret values included) and, for a
// post-response script, the response.
struct ScriptContext {
	std::vector<data::VariableRow> variables;
	std::optional<data::ResponseRecord> response;
};

// What a run yields: the final variable list, the tests in recorded order, and `error` only
// when the run failed (compile error, uncaught throw, time-out, memory, engine failure).
struct ScriptResult {
	std::vector<data::VariableRow> variables;
	std::vector<TestResult> tests;
	std::optional<std::string> error;
};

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
// calling thread, with a copy of the variables; otherwise the script runs in a fresh engine
// context on its own thread and `done` is called exactly once, from another thread, with the
// first of: the script's result, an engine failure, the time limit. Never throws.
void startScript(std::string code, ScriptContext context, std::function<void(ScriptResult)> done,
                 ScriptLimits limits = {});

// The same, waiting for the answer.
ScriptResult runScript(std::string_view code, const ScriptContext &context, ScriptLimits limits = {});

// How many runs still hold an engine context (a timed-out run keeps its thread until the
// engine has stopped it). For tests and benchmarks that check runs leave nothing behind.
size_t liveScriptRuns();

void to_json(nlohmann::json &j, const TestResult &t);
void to_json(nlohmann::json &j, const ScriptResult &r);
// `{variables, response}`; a missing or null response means a pre-request run.
void from_json(const nlohmann::json &j, ScriptContext &c);

} // namespace zephra::pipeline
