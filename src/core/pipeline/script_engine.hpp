#pragma once

// The JavaScript engine behind `runScript`: one call runs one script in a fresh context and
// global on the calling thread. Threads and time limits are the runner's business.

#include "pipeline/script_runner.hpp"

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

// Runs `code` (already trimmed, not blank) with `context` in a new engine context limited to
// `limits.gc_heap_bytes`. Failures come back in `error`; never throws.
ScriptResult executeScript(const std::string &code, const ScriptContext &context, const ScriptLimits &limits,
                           RunControl &control);

// Contexts currently alive in this process.
size_t liveEngineContexts();

} // namespace zephra::pipeline
