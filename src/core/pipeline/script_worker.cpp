#include "pipeline/script_worker.hpp"

#include "base/bounded_json.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

extern char **environ;

namespace zephra::pipeline {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Idle helpers kept for later runs; more than this at once are stopped when their run ends.
constexpr size_t MAX_IDLE_WORKERS = 2;

// One helper process and the parent's end of the socket that is its stdin and stdout.
struct Worker {
	pid_t pid = -1;
	int fd = -1;
	std::string pending; // bytes read past the last answer line (none in practice)

	Worker() = default;
	Worker(const Worker &) = delete;
	Worker &operator=(const Worker &) = delete;
	~Worker() {
		stop();
	}

	// Ends the process and reaps it so no zombie is left.
	void stop() {
		if (fd >= 0) {
			::close(fd);
			fd = -1;
		}
		if (pid > 0) {
			::kill(pid, SIGKILL);
			while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
			}
			pid = -1;
		}
	}
};

struct Pool {
	std::mutex mutex;
	std::string executable;
	// Bumped on every change of executable, so helpers of the old one are not reused.
	unsigned generation = 0;
	std::vector<std::unique_ptr<Worker>> idle;
	std::vector<pid_t> busy;
};

Pool &pool() {
	// Never destroyed: detached readers may still use it while the program exits. Helpers see
	// their socket close with this process and leave on their own.
	static Pool *p = new Pool();
	return *p;
}

std::unique_ptr<Worker> spawnWorker(const std::string &executable) {
	int fds[2];
	if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
		return nullptr;
	}
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attr;
	posix_spawn_file_actions_init(&actions);
	posix_spawnattr_init(&attr);
	// The child end becomes stdin and stdout; dup2 clears close-on-exec on the copies.
	posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
	// Whatever this process ignores or blocks (SIGPIPE in a server) must not carry over.
	sigset_t all, none;
	sigfillset(&all);
	sigemptyset(&none);
	posix_spawnattr_setsigdefault(&attr, &all);
	posix_spawnattr_setsigmask(&attr, &none);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
	char arg0[] = "zephra";
	char arg1[] = "script-worker";
	char *argv[] = {arg0, arg1, nullptr};
	pid_t pid = -1;
	int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	posix_spawnattr_destroy(&attr);
	::close(fds[1]);
	if (rc != 0) {
		::close(fds[0]);
		return nullptr;
	}
	auto worker = std::make_unique<Worker>();
	worker->pid = pid;
	worker->fd = fds[0];
	return worker;
}

bool writeAll(int fd, const std::string &data, bool socket) {
	size_t sent = 0;
	while (sent < data.size()) {
		// MSG_NOSIGNAL: a dead helper must give an error here, not SIGPIPE to this process.
		ssize_t n = socket ? ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL)
		                   : ::write(fd, data.data() + sent, data.size() - sent);
		if (n < 0) {
			if (errno == EINTR) {
				continue;
			}
			return false;
		}
		sent += static_cast<size_t>(n);
	}
	return true;
}

enum class ReadOutcome { Line, Closed, Deadline };

// Reads up to the next newline, waiting no later than `deadline`.
ReadOutcome readLine(Worker &worker, Clock::time_point deadline, std::string &line) {
	for (;;) {
		if (auto nl = worker.pending.find('\n'); nl != std::string::npos) {
			line = worker.pending.substr(0, nl);
			worker.pending.erase(0, nl + 1);
			return ReadOutcome::Line;
		}
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
		if (left <= 0) {
			return ReadOutcome::Deadline;
		}
		pollfd p {worker.fd, POLLIN, 0};
		int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
		if (ready < 0 && errno != EINTR) {
			return ReadOutcome::Closed;
		}
		if (ready <= 0) {
			continue;
		}
		char buf[64 * 1024];
		ssize_t n = ::read(worker.fd, buf, sizeof buf);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			return ReadOutcome::Closed;
		}
		worker.pending.append(buf, static_cast<size_t>(n));
	}
}

void markBusy(pid_t pid, bool busy) {
	auto &p = pool();
	std::lock_guard lock(p.mutex);
	if (busy) {
		p.busy.push_back(pid);
	} else {
		p.busy.erase(std::remove(p.busy.begin(), p.busy.end(), pid), p.busy.end());
	}
}

// Gives a helper back after a clean answer, unless the pool has moved on or is full.
void release(std::unique_ptr<Worker> worker, unsigned generation) {
	auto &p = pool();
	std::unique_ptr<Worker> surplus;
	{
		std::lock_guard lock(p.mutex);
		if (generation == p.generation && p.idle.size() < MAX_IDLE_WORKERS) {
			p.idle.push_back(std::move(worker));
		} else {
			surplus = std::move(worker);
		}
	}
	// `surplus` stops its process here, outside the lock.
}

void answer(std::function<void(ScriptResult)> &done, ScriptResult result) {
	try {
		done(std::move(result));
	} catch (...) {
		// The caller's own failure; nothing left to tell it.
	}
}

// The reader side of one run: waits for the helper's answer and always calls `done` once.
void awaitAnswer(std::unique_ptr<Worker> worker, unsigned generation, std::vector<data::VariableRow> variables,
                 int time_limit_ms, Clock::time_point deadline, std::function<void(ScriptResult)> done) {
	auto failed = [&](std::string error) { return unchangedResult(variables, std::move(error)); };
	std::string line;
	ReadOutcome outcome = readLine(*worker, deadline, line);
	markBusy(worker->pid, false);
	if (outcome == ReadOutcome::Line) {
		try {
			// Bounded: the answer carries values the user's script built.
			auto parsed = base::parseBoundedJson(line);
			if (!parsed.value) {
				throw std::runtime_error(parsed.error);
			}
			ScriptResult result = parsed.value->get<ScriptResult>();
			release(std::move(worker), generation);
			answer(done, std::move(result));
			return;
		} catch (...) {
			// A garbled answer means the helper cannot be trusted with another run.
		}
	}
	worker->stop();
	answer(done, failed(outcome == ReadOutcome::Deadline ? timeoutMessage(time_limit_ms)
	                                                     : std::string(SCRIPT_WORKER_FAILED)));
}

} // namespace

void setScriptWorkerExecutable(std::string path) {
	std::vector<std::unique_ptr<Worker>> retired;
	{
		auto &p = pool();
		std::lock_guard lock(p.mutex);
		p.executable = std::move(path);
		++p.generation;
		retired.swap(p.idle);
	}
}

std::vector<pid_t> busyScriptWorkers() {
	auto &p = pool();
	std::lock_guard lock(p.mutex);
	return p.busy;
}

bool startScriptInWorker(std::string &code, ScriptContext &context, std::function<void(ScriptResult)> &done,
                         const ScriptLimits &limits) {
	auto &p = pool();
	std::unique_ptr<Worker> worker;
	std::string executable;
	unsigned generation = 0;
	{
		std::lock_guard lock(p.mutex);
		if (p.executable.empty()) {
			return false;
		}
		executable = p.executable;
		generation = p.generation;
		if (!p.idle.empty()) {
			worker = std::move(p.idle.back());
			p.idle.pop_back();
		}
	}
	auto fail = [&] { answer(done, unchangedResult(context.variables, std::string(SCRIPT_WORKER_FAILED))); };
	try {
		std::string request = scriptRequestJson(code, context, limits).dump() + "\n";
		// The deadline counts from here, like the in-process limit counts from its thread's start.
		auto deadline = Clock::now() + std::chrono::milliseconds(limits.time_limit_ms + SCRIPT_WORKER_GRACE_MS);
		// An idle helper may have died since its last run: one fresh try before giving up.
		bool sent = worker && writeAll(worker->fd, request, true);
		if (!sent) {
			worker = spawnWorker(executable);
			sent = worker && writeAll(worker->fd, request, true);
		}
		if (!sent) {
			fail();
			return true;
		}
		markBusy(worker->pid, true);
		std::thread(awaitAnswer, std::move(worker), generation, std::move(context.variables), limits.time_limit_ms,
		            deadline, std::move(done))
		    .detach();
	} catch (...) {
		if (worker) {
			markBusy(worker->pid, false);
		}
		if (done) {
			fail();
		}
	}
	return true;
}

json scriptRequestJson(const std::string &code, const ScriptContext &context, const ScriptLimits &limits) {
	return json {{"code", code},
	             {"context", context},
	             {"limits",
	              {{"time_limit_ms", limits.time_limit_ms},
	               {"gc_heap_bytes", limits.gc_heap_bytes},
	               {"malloc_growth_bytes", limits.malloc_growth_bytes}}}};
}

void to_json(json &j, const ScriptContext &c) {
	j = json {{"variables", c.variables},
	          {"response", nullptr},
	          {"collectionVariables", c.collectionVariables},
	          {"globals", c.globals},
	          {"localVariables", c.localVariables},
	          {"iterationData", c.iterationData},
	          {"iteration", c.iteration},
	          {"iterationCount", c.iterationCount},
	          {"requestName", c.requestName},
	          {"requestId", c.requestId},
	          {"verifyTls", c.verifyTls},
	          {"followRedirects", c.followRedirects},
	          {"cookies", c.cookies}};
	if (c.response) {
		j["response"] = *c.response;
	}
	if (c.request) {
		j["request"] = *c.request;
	}
	if (c.noProxy) {
		j["noProxy"] = true;
	}
	if (c.network) {
		// Over the helper's pipe only: the helper sends the script's requests itself.
		j["network"] = http::networkJsonWithSecrets(*c.network);
	}
}

void from_json(const json &j, TestResult &t) {
	t = TestResult {};
	t.name = j.at("name").get<std::string>();
	t.passed = j.at("passed").get<bool>();
	if (auto it = j.find("error"); it != j.end() && it->is_string()) {
		t.error = it->get<std::string>();
	}
	if (auto it = j.find("skipped"); it != j.end() && it->is_boolean()) {
		t.skipped = it->get<bool>();
	}
}

void from_json(const json &j, ScriptResult &r) {
	r = ScriptResult {};
	r.variables = j.at("variables").get<std::vector<data::VariableRow>>();
	r.tests = j.at("tests").get<std::vector<TestResult>>();
	if (auto it = j.find("error"); it != j.end() && it->is_string()) {
		r.error = it->get<std::string>();
	}
	if (auto it = j.find("console"); it != j.end() && it->is_array()) {
		r.console = it->get<std::vector<ConsoleLine>>();
	}
	if (auto it = j.find("collectionVariables"); it != j.end() && it->is_array()) {
		r.collectionVariables = it->get<std::vector<data::VariableRow>>();
	}
	if (auto it = j.find("globals"); it != j.end() && it->is_array()) {
		r.globals = it->get<std::vector<data::VariableRow>>();
	}
	if (auto it = j.find("localVariables"); it != j.end() && it->is_array()) {
		r.localVariables = it->get<std::vector<data::VariableRow>>();
	}
	if (auto it = j.find("request"); it != j.end() && it->is_object()) {
		r.request = it->get<ScriptRequest>();
	}
	if (auto it = j.find("nextRequest"); it != j.end()) {
		r.nextRequest = it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
	}
	if (auto it = j.find("skipRequest"); it != j.end() && it->is_boolean()) {
		r.skipRequest = it->get<bool>();
	}
}

int runScriptWorker(int argc, char **argv) {
	(void)argc;
	(void)argv;
	// Answers go to a private copy of stdout; anything else that writes to stdout (the engine,
	// a library) lands on stderr instead of corrupting the answer lines.
	int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
	if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
		std::fprintf(stderr, "zephra script-worker: cannot set up its output\n");
		return 1;
	}
	std::string line;
	while (std::getline(std::cin, line)) {
		if (line.empty()) {
			continue;
		}
		ScriptResult result;
		try {
			auto parsed = base::parseBoundedJson(line);
			if (!parsed.value) {
				throw std::runtime_error(parsed.error);
			}
			const json &request = *parsed.value;
			ScriptContext context = request.at("context").get<ScriptContext>();
			ScriptLimits limits;
			const json &l = request.at("limits");
			limits.time_limit_ms = l.at("time_limit_ms").get<int>();
			limits.gc_heap_bytes = l.at("gc_heap_bytes").get<size_t>();
			limits.malloc_growth_bytes = l.at("malloc_growth_bytes").get<size_t>();
			result = runScript(request.at("code").get<std::string>(), context, limits);
		} catch (const std::exception &e) {
			std::fprintf(stderr, "zephra script-worker: bad request: %s\n", e.what());
			result = unchangedResult({}, std::string(SCRIPT_WORKER_FAILED));
		}
		if (!writeAll(out, json(result).dump() + "\n", false)) {
			return 1;
		}
	}
	return 0;
}

} // namespace zephra::pipeline
