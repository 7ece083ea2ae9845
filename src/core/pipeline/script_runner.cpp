#include "pipeline/script_runner.hpp"

#include "pipeline/script_engine.hpp"
#include "pipeline/script_worker.hpp"
#include "pipeline/text_util.hpp"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <deque>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

namespace zephra::pipeline {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t WORKER_STACK_BYTES = 8u * 1024 * 1024;
constexpr size_t WATCHDOG_STACK_BYTES = 256u * 1024;
constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(10);

// Bytes the C allocator has handed out, process-wide. Array storage, typed arrays and long
// strings are allocated there rather than in the engine's own heap, so this is how the
// watchdog sees a runaway allocation.
size_t mallocInUse() {
	struct mallinfo2 info = ::mallinfo2();
	return info.uordblks + info.hblkhd;
}

// Starts a detached thread with its own stack size; false when the system refuses.
bool launchThread(size_t stack_bytes, std::function<void()> body) {
	pthread_attr_t attr;
	if (pthread_attr_init(&attr) != 0) {
		return false;
	}
	struct AttrGuard {
		pthread_attr_t *attr;
		~AttrGuard() {
			pthread_attr_destroy(attr);
		}
	} guard {&attr};
	if (pthread_attr_setstacksize(&attr, stack_bytes) != 0 ||
	    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
		return false;
	}
	auto owned = std::make_unique<std::function<void()>>(std::move(body));
	pthread_t thread;
	auto trampoline = [](void *arg) -> void * {
		std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()> *>(arg));
		try {
			(*fn)();
		} catch (...) {
			// A thread must not let an exception escape; its run has answered or will be
			// answered by the watchdog.
		}
		return nullptr;
	};
	if (pthread_create(&thread, &attr, trampoline, owned.get()) != 0) {
		return false;
	}
	owned.release(); // the thread owns it now
	return true;
}

// Everything one run's worker and watchdog share. The first answer wins; later ones are
// dropped.
struct RunState {
	std::string code;
	ScriptContext context;
	ScriptLimits limits;
	Clock::time_point deadline;
	size_t malloc_baseline = 0;
	RunControl control;

	std::mutex mutex;
	std::condition_variable changed;
	bool worker_done = false;
	bool answered = false;
	std::function<void(ScriptResult)> done;

	void answer(ScriptResult result) {
		std::function<void(ScriptResult)> callback;
		{
			std::lock_guard lock(mutex);
			if (answered) {
				return;
			}
			answered = true;
			callback = std::move(done);
		}
		try {
			callback(std::move(result));
		} catch (...) {
			// The caller's own failure; nothing left to tell it.
		}
	}

	void finishWorker(ScriptResult result) {
		{
			std::lock_guard lock(mutex);
			worker_done = true;
		}
		changed.notify_all();
		answer(std::move(result));
	}

	ScriptResult unchanged(std::string error) const {
		return unchangedResult(context.variables, std::move(error));
	}

	void watch() {
		std::unique_lock lock(mutex);
		while (!worker_done) {
			if (Clock::now() >= deadline && !answered) {
				lock.unlock();
				control.stop(StopReason::TimedOut);
				answer(unchanged(timeoutMessage(limits.time_limit_ms)));
				lock.lock();
				continue;
			}
			if (control.reason() == StopReason::None) {
				size_t in_use = mallocInUse();
				if (in_use > malloc_baseline && in_use - malloc_baseline > limits.malloc_growth_bytes) {
					control.stop(StopReason::OutOfMemory);
				}
			} else {
				control.poke();
			}
			changed.wait_for(lock, WATCH_INTERVAL);
		}
	}
};

// Threads that run scripts one after another, each keeping its engine context between runs.
// A run goes to an idle thread when there is one, otherwise to a new thread, so runs never
// wait for each other; a thread left idle for IDLE_LIFETIME ends and frees its context.
constexpr auto IDLE_LIFETIME = std::chrono::seconds(30);

struct RunPool {
	std::mutex mutex;
	std::condition_variable wake;
	std::deque<std::shared_ptr<RunState>> queue;
	size_t idle = 0; // threads waiting for a run
	bool closing = false;
};

// Never destroyed: detached threads may still use it while the process exits.
RunPool &runPool() {
	static RunPool *pool = [] {
		auto *p = new RunPool();
		setEngineExitHook([p] {
			{
				std::lock_guard lock(p->mutex);
				p->closing = true;
			}
			p->wake.notify_all();
		});
		return p;
	}();
	return *pool;
}

// Set while a pool thread delivers an answer: a run started from inside that callback must not
// be queued for the very thread that is busy calling it.
thread_local bool delivering_answer = false;

void poolThread(std::shared_ptr<RunState> run) {
	auto &pool = runPool();
	KeptEnginePtr kept = newKeptEngine();
	std::unique_lock lock(pool.mutex, std::defer_lock);
	while (run) {
		ScriptResult result = executeScript(run->code, run->context, run->limits, run->control, kept.get());
		// Counted as free before the answer goes out: a caller that starts its next run as soon
		// as it has this answer finds this thread (and its context) instead of starting another.
		lock.lock();
		++pool.idle;
		lock.unlock();
		delivering_answer = true;
		run->finishWorker(std::move(result));
		delivering_answer = false;
		run.reset();
		lock.lock();
		bool woken = pool.wake.wait_for(lock, IDLE_LIFETIME, [&] { return !pool.queue.empty() || pool.closing; });
		--pool.idle;
		if (woken && !pool.queue.empty()) {
			run = std::move(pool.queue.front());
			pool.queue.pop_front();
		}
		lock.unlock();
	}
	// The context goes on this thread, as the engine requires.
	kept.reset();
}

// Hands a run to an idle pool thread, or starts one for it; false when no thread could start.
bool dispatch(const std::shared_ptr<RunState> &run) {
	auto &pool = runPool();
	{
		std::lock_guard lock(pool.mutex);
		if (!pool.closing && !delivering_answer && pool.idle > pool.queue.size()) {
			pool.queue.push_back(run);
			pool.wake.notify_one();
			return true;
		}
	}
	return launchThread(WORKER_STACK_BYTES, [run] { poolThread(run); });
}

} // namespace

std::string timeoutMessage(int time_limit_ms) {
	return "Script timed out after " + std::to_string(time_limit_ms) + "ms";
}

void startScript(std::string code, ScriptContext context, std::function<void(ScriptResult)> done, ScriptLimits limits) {
	auto trimmed = trimJs(code);
	if (trimmed.empty()) {
		// Nothing to run: no engine is started.
		try {
			done(unchangedResult(context.variables, std::nullopt));
		} catch (...) {
		}
		return;
	}
	// With a helper executable configured the run happens there, so an engine crash ends only it.
	if (std::string body(trimmed); startScriptInWorker(body, context, done, limits)) {
		return;
	}
	std::shared_ptr<RunState> run;
	try {
		run = std::make_shared<RunState>();
		run->code = std::string(trimmed);
		run->context = std::move(context);
		run->limits = limits;
		run->done = std::move(done);
		run->malloc_baseline = mallocInUse();
		// The limit counts from the worker's creation, its start-up included.
		run->deadline = Clock::now() + std::chrono::milliseconds(limits.time_limit_ms);
		if (!dispatch(run)) {
			run->answer(run->unchanged(std::string(SCRIPT_WORKER_FAILED)));
			return;
		}
		if (!launchThread(WATCHDOG_STACK_BYTES, [run] { run->watch(); })) {
			// Without a watchdog the run would have no time limit: stop it now.
			run->control.stop(StopReason::WatchdogFailed);
			run->answer(run->unchanged(std::string(SCRIPT_WORKER_FAILED)));
		}
	} catch (...) {
		// Only allocation can fail above; answer with what is still at hand.
		if (run && run->done) {
			run->control.stop(StopReason::WatchdogFailed);
			run->answer(run->unchanged(std::string(SCRIPT_WORKER_FAILED)));
		} else if (done) {
			try {
				done(unchangedResult(context.variables, std::string(SCRIPT_WORKER_FAILED)));
			} catch (...) {
			}
		}
	}
}

ScriptResult runScript(std::string_view code, const ScriptContext &context, ScriptLimits limits) {
	try {
		auto promise = std::make_shared<std::promise<ScriptResult>>();
		auto future = promise->get_future();
		startScript(std::string(code), context, [promise](ScriptResult result) { promise->set_value(std::move(result)); },
		            limits);
		return future.get();
	} catch (...) {
		return unchangedResult(context.variables, std::string(SCRIPT_WORKER_FAILED));
	}
}

size_t liveScriptRuns() {
	return liveEngineContexts();
}

void to_json(json &j, const TestResult &t) {
	j = json {{"name", t.name}, {"passed", t.passed}};
	if (t.error) {
		j["error"] = *t.error;
	}
	if (t.skipped) {
		j["skipped"] = true;
	}
}

void to_json(json &j, const ScriptRequest &r) {
	j = json {{"method", r.method},
	          {"url", r.url},
	          {"headers", r.headers},
	          {"body", {{"mode", r.bodyMode}, {"raw", r.bodyRaw}, {"urlencoded", r.urlencoded}}}};
}

void to_json(json &j, const ConsoleLine &l) {
	j = json {{"level", l.level}, {"text", l.text}};
}

namespace {

template <typename T>
void readMember(const json &j, const char *name, T &out) {
	if (auto it = j.find(name); it != j.end() && !it->is_null()) {
		try {
			out = it->get<T>();
		} catch (const json::exception &) {
			// A member of the wrong type keeps its default.
		}
	}
}

std::vector<data::KeyValueRow> keyValueRows(const json &j) {
	std::vector<data::KeyValueRow> rows;
	if (!j.is_array()) {
		return rows;
	}
	for (const auto &item : j) {
		if (!item.is_object()) {
			continue;
		}
		data::KeyValueRow row;
		readMember(item, "id", row.id);
		readMember(item, "key", row.key);
		readMember(item, "value", row.value);
		readMember(item, "enabled", row.enabled);
		if (row.id.empty()) {
			row.id = data::newUuid();
		}
		rows.push_back(std::move(row));
	}
	return rows;
}

std::vector<data::VariableRow> variableRows(const json &j) {
	std::vector<data::VariableRow> rows;
	if (!j.is_array()) {
		return rows;
	}
	for (const auto &row : j) {
		if (row.is_object()) {
			try {
				rows.push_back(row.get<data::VariableRow>());
			} catch (const json::exception &) {
			}
		}
	}
	return rows;
}

} // namespace

void from_json(const json &j, ScriptRequest &r) {
	r = ScriptRequest {};
	if (!j.is_object()) {
		return;
	}
	readMember(j, "method", r.method);
	readMember(j, "url", r.url);
	if (auto it = j.find("headers"); it != j.end()) {
		r.headers = keyValueRows(*it);
	}
	if (auto it = j.find("body"); it != j.end() && it->is_object()) {
		readMember(*it, "mode", r.bodyMode);
		readMember(*it, "raw", r.bodyRaw);
		if (auto u = it->find("urlencoded"); u != it->end()) {
			r.urlencoded = keyValueRows(*u);
		}
	}
}

void from_json(const json &j, ConsoleLine &l) {
	l = ConsoleLine {};
	readMember(j, "level", l.level);
	readMember(j, "text", l.text);
}

void to_json(json &j, const ScriptResult &r) {
	j = json {{"variables", r.variables}, {"tests", r.tests}};
	if (!r.console.empty()) {
		j["console"] = r.console;
	}
	if (r.skipRequest) {
		j["skipRequest"] = true;
	}
	if (r.error) {
		j["error"] = *r.error;
	}
	if (r.collectionVariables) {
		j["collectionVariables"] = *r.collectionVariables;
	}
	if (r.globals) {
		j["globals"] = *r.globals;
	}
	if (r.localVariables) {
		j["localVariables"] = *r.localVariables;
	}
	if (r.request) {
		j["request"] = *r.request;
	}
	if (r.nextRequest) {
		j["nextRequest"] = *r.nextRequest ? json(**r.nextRequest) : json(nullptr);
	}
}

void from_json(const json &j, ScriptContext &c) {
	c = ScriptContext {};
	if (!j.is_object()) {
		return;
	}
	if (auto it = j.find("variables"); it != j.end()) {
		c.variables = variableRows(*it);
	}
	if (auto it = j.find("response"); it != j.end() && it->is_object()) {
		c.response = it->get<data::ResponseRecord>();
	}
	if (auto it = j.find("collectionVariables"); it != j.end()) {
		c.collectionVariables = variableRows(*it);
	}
	if (auto it = j.find("globals"); it != j.end()) {
		c.globals = variableRows(*it);
	}
	if (auto it = j.find("localVariables"); it != j.end()) {
		c.localVariables = variableRows(*it);
	}
	if (auto it = j.find("iterationData"); it != j.end() && it->is_object()) {
		c.iterationData = *it;
	}
	readMember(j, "iteration", c.iteration);
	readMember(j, "iterationCount", c.iterationCount);
	readMember(j, "requestName", c.requestName);
	readMember(j, "requestId", c.requestId);
	readMember(j, "verifyTls", c.verifyTls);
	readMember(j, "followRedirects", c.followRedirects);
	readMember(j, "noProxy", c.noProxy);
	if (auto it = j.find("network"); it != j.end() && it->is_object()) {
		c.network = http::networkFromJsonWithSecrets(*it);
	}
	if (auto it = j.find("cookies"); it != j.end() && it->is_array()) {
		c.cookies = *it;
	}
	if (auto it = j.find("request"); it != j.end() && it->is_object()) {
		c.request = it->get<ScriptRequest>();
	}
}

} // namespace zephra::pipeline
