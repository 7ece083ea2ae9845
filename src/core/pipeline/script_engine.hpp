#pragma once

// The JavaScript engine behind `runScript`: one call runs one script in a fresh global (its own
// compartment) on the calling thread. A thread that runs many scripts keeps its engine context
// and the compiled sandbox and libraries from run to run (`KeptEngine`); each run still starts
// from a new, empty global. Threads and time limits are the runner's business.

#include "pipeline/script_runner.hpp"

#include <functional>
#include <memory>
#include <mutex>

struct JSContext;

namespace zephra::pipeline {

enum class StopReason { None, TimedOut, OutOfMemory, ShuttingDown, WatchdogFailed };

// How the watchdog reaches a running script: it records why the run must end and interrupts
// the engine context while one is attached.
class RunControl {
public:
	// Worker side: the context exists from attach until detach.
	void attach(JSContext *cx);
	void detach();
	StopReason reason() const;

	// Watchdog side; the first reason given is kept.
	void stop(StopReason why);
	// Repeats the interrupt request: a context that was busy in native code sees it later.
	void poke();

private:
	mutable std::mutex mutex_;
	JSContext *cx_ = nullptr;
	StopReason reason_ = StopReason::None;
};

// An engine context and the scripts compiled for it, kept by one thread between runs. Starting
// a context and instantiating the sandbox from scratch is most of a small run's cost; a new
// global per run is cheap. It must be destroyed on the thread that used it.
struct KeptEngine;
struct KeptEngineDeleter {
	void operator()(KeptEngine *kept) const;
};
using KeptEnginePtr = std::unique_ptr<KeptEngine, KeptEngineDeleter>;
KeptEnginePtr newKeptEngine();

// Runs `code` (already trimmed, not blank) with `context` in a fresh global limited to
// `limits.gc_heap_bytes`. With `kept`, the context it holds is used (and created on first use);
// a run that did not end cleanly (time limit, memory, an uncaught error, an engine failure)
// throws that context away so that nothing of it reaches the next run. Without `kept`, the
// context lives for this run only. Failures come back in `error`; never throws.
ScriptResult executeScript(const std::string &code, const ScriptContext &context, const ScriptLimits &limits,
                           RunControl &control, KeptEngine *kept = nullptr);

// Runs in progress in this process.
size_t liveEngineContexts();

// Engine contexts alive in this process, kept ones included.
size_t engineContextsAlive();

// Called once when the process is exiting, before the engine waits for every context to go:
// the owner of kept contexts makes its idle threads release them.
void setEngineExitHook(std::function<void()> hook);

} // namespace zephra::pipeline
