#pragma once

// Runs scripts in helper processes so that a crash inside the JavaScript engine ends one run
// ("Script worker failed") instead of the whole program. The helper is this program started
// again as `zephra script-worker`; it keeps running between runs, so only the first run pays
// for starting it.

#include "pipeline/script_runner.hpp"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zephra::pipeline {

// Extra time the parent allows past a run's own limit before it kills the helper: the helper
// answers time-outs itself, so this only fires when the helper is stuck.
inline constexpr int SCRIPT_WORKER_GRACE_MS = 2000;

// The executable started as `<path> script-worker`. Empty (the default) runs scripts in this
// process. Changing it retires the idle helpers; runs in progress finish on theirs.
void setScriptWorkerExecutable(std::string path);

// The `zephra script-worker` subcommand: reads one request per line on standard input
// ({code, context, limits}), answers each with one result line on standard output, and returns
// 0 when standard input ends.
int runScriptWorker(int argc, char **argv);

// Helper processes currently running a script. For tests that need to make one fail.
std::vector<pid_t> busyScriptWorkers();

// Used by `startScript`: sends a non-blank run to a helper when one is configured and returns
// true; false means no helper is configured and the caller runs it here.
bool startScriptInWorker(std::string &code, ScriptContext &context, std::function<void(ScriptResult)> &done,
                         const ScriptLimits &limits);

// Request and answer lines of the helper's protocol.
nlohmann::json scriptRequestJson(const std::string &code, const ScriptContext &context, const ScriptLimits &limits);
void to_json(nlohmann::json &j, const ScriptContext &c);
void from_json(const nlohmann::json &j, ScriptResult &r);

} // namespace zephra::pipeline
