#include "runner/run_executor.hpp"

#include "http/http_engine.hpp"
#include "pipeline/request_assembly.hpp"
#include "pipeline/script_runner.hpp"
#include "pipeline/send_cycle.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace zephra::runner {

using namespace data;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto STOP_POLL = std::chrono::milliseconds(25);

bool isBlank(const std::string &text) {
	return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Waits `ms`, waking early when the run is stopped.
void pause(uint64_t ms, const std::atomic<bool> &stop) {
	auto until = Clock::now() + std::chrono::milliseconds(ms);
	while (!stop.load() && Clock::now() < until) {
		std::this_thread::sleep_for(std::min<Clock::duration>(STOP_POLL, until - Clock::now()));
	}
}

std::vector<TestOutcome> toOutcomes(std::vector<pipeline::TestResult> tests) {
	std::vector<TestOutcome> out;
	out.reserve(tests.size());
	for (auto &t : tests) {
		out.push_back(TestOutcome {std::move(t.name), t.passed, t.error.value_or("")});
	}
	return out;
}

// The variables every request reads and the scripts change, shared by the parallel senders.
struct SharedVariables {
	std::mutex mutex;
	std::vector<VariableRow> environment;
};

struct Runner {
	const RunCollection &collection;
	const std::vector<PlannedRequest> &plan;
	const RunSettings &settings;
	http::HttpEngine &engine;
	std::vector<Reporter> &reporters;
	const std::atomic<bool> &external_stop;

	Runner(const RunCollection &c, const std::vector<PlannedRequest> &p, const RunSettings &s, http::HttpEngine &e,
	       std::vector<Reporter> &r, const std::atomic<bool> &stop)
	    : collection(c), plan(p), settings(s), engine(e), reporters(r), external_stop(stop) {
	}

	std::atomic<bool> halted {false}; // bail, or the external stop
	SharedVariables variables;
	std::mutex report_mutex;
	RunTotals totals;
	std::optional<AuthConfig> collection_auth;

	bool stopped() {
		if (external_stop.load()) {
			halted = true;
		}
		return halted.load();
	}

	std::vector<VariableRow> environmentNow() {
		std::lock_guard lock(variables.mutex);
		return variables.environment;
	}

	void keepScriptVariables(const std::vector<VariableRow> &before, std::vector<VariableRow> after) {
		std::lock_guard lock(variables.mutex);
		if (settings.parallel <= 1) {
			variables.environment = std::move(after);
		} else {
			mergeVariableChanges(variables.environment, before, after);
		}
	}

	void report(const RequestOutcome &outcome) {
		std::lock_guard lock(report_mutex);
		countOutcome(totals, outcome);
		for (auto &r : reporters) {
			if (r.request) {
				r.request(outcome);
			}
		}
		if (settings.bail && outcome.failed()) {
			totals.bailed = true;
			halted = true;
		}
	}

	// Waits for the exchange, cancelling it when the run is stopped meanwhile.
	http::HttpResult exchange(const http::HttpRequestPayload &payload, const std::string &request_id) {
		auto promise = std::make_shared<std::promise<http::HttpResult>>();
		auto future = promise->get_future();
		engine.execute(payload, request_id, [promise](http::HttpResult result) { promise->set_value(std::move(result)); });
		bool cancelled = false;
		while (future.wait_for(STOP_POLL) != std::future_status::ready) {
			if (!cancelled && external_stop.load()) {
				engine.cancel(request_id);
				cancelled = true;
			}
		}
		return future.get();
	}

	RequestOutcome sendOne(int iteration, size_t position) {
		const PlannedRequest &step = plan[position];
		RequestRecord draft = *step.request;
		if (settings.timeout_request_ms) {
			draft.settings.timeoutMs = static_cast<int64_t>(*settings.timeout_request_ms);
		}
		if (settings.insecure) {
			draft.settings.verifyTls = false;
		}
		RequestOutcome outcome;
		outcome.iteration = iteration;
		outcome.position = position;
		outcome.id = draft.id;
		outcome.path = step.path;
		outcome.name = draft.name;
		outcome.method = draft.method;
		outcome.url = draft.url;

		// Collection, then folders outermost first, then the request's own script.
		std::vector<const std::string *> pre_scripts {&collection.collection_scripts.pre_request};
		std::vector<const std::string *> post_scripts {&collection.collection_scripts.post_response};
		for (const auto &folder_id : step.folder_ids) {
			if (auto it = collection.folder_scripts.find(folder_id); it != collection.folder_scripts.end()) {
				pre_scripts.push_back(&it->second.pre_request);
				post_scripts.push_back(&it->second.post_response);
			}
		}
		pre_scripts.push_back(&draft.scripts.preRequest);
		post_scripts.push_back(&draft.scripts.postResponse);

		std::vector<VariableRow> env = environmentNow();
		for (const std::string *code : pre_scripts) {
			if (isBlank(*code)) {
				continue;
			}
			pipeline::ScriptResult pre = pipeline::runScript(*code, pipeline::ScriptContext {env, std::nullopt});
			if (pre.error) {
				outcome.error = pipeline::PRE_REQUEST_ERROR + *pre.error;
				return outcome;
			}
			keepScriptVariables(env, pre.variables);
			env = environmentNow();
		}

		pipeline::VariableScope scope;
		scope.environment = env;
		// Iteration data is the narrowest scope: appended last, it wins over the environment.
		if (!settings.data.empty()) {
			const DataRow &row = settings.data[static_cast<size_t>(iteration) % settings.data.size()];
			for (const auto &[key, value] : row) {
				scope.environment.push_back(VariableRow {"data:" + key, key, value, true, false});
			}
		}
		scope.collection = collection.collection.variables;
		scope.global = collection.globals;
		pipeline::ResolvedPayload resolved = pipeline::assembleRequest(draft, collection_auth, scope);
		outcome.url = resolved.payload.url;
		if (!resolved.unresolved.empty()) {
			outcome.error = pipeline::unresolvedMessage(resolved.unresolved);
			return outcome;
		}

		std::string request_id = "run-" + std::to_string(iteration) + "-" + std::to_string(position);
		http::HttpResult result = exchange(resolved.payload, request_id);
		if (!result.response) {
			outcome.error = result.error == "REQUEST_CANCELLED" && external_stop.load() ? "Interrupted" : result.error;
			return outcome;
		}
		ResponseRecord response = http::responseToJson<nlohmann::json>(*result.response).get<ResponseRecord>();
		result.response.reset();
		outcome.status = response.status;
		outcome.status_text = response.statusText;
		outcome.latency_ms = response.latencyMs;
		outcome.body_bytes = response.bodyBytes;
		std::optional<std::string> spill = response.bodySpillPath;

		for (const std::string *code : post_scripts) {
			if (isBlank(*code)) {
				continue;
			}
			env = environmentNow();
			pipeline::ScriptResult post = pipeline::runScript(*code, pipeline::ScriptContext {env, response});
			for (auto &t : toOutcomes(std::move(post.tests))) {
				outcome.tests.push_back(std::move(t));
			}
			if (post.error) {
				// The first error is the one reported; the other levels' scripts still run.
				if (!outcome.script_error) {
					outcome.script_error = pipeline::POST_RESPONSE_ERROR + *post.error;
				}
			} else {
				keepScriptVariables(env, std::move(post.variables));
			}
		}
		// The run never shows a body again: its spill file goes as soon as the scripts are done.
		if (spill) {
			std::error_code ec;
			std::filesystem::remove(*spill, ec);
		}
		return outcome;
	}

	void runIteration(int iteration) {
		if (settings.parallel <= 1 || plan.size() <= 1) {
			for (size_t i = 0; i < plan.size() && !stopped(); i++) {
				if (i > 0 || iteration > 0) {
					pause(settings.delay_request_ms, external_stop);
					if (stopped()) {
						break;
					}
				}
				report(sendOne(iteration, i));
			}
			return;
		}
		std::atomic<size_t> next {0};
		auto worker = [&] {
			for (;;) {
				if (stopped()) {
					return;
				}
				size_t i = next++;
				if (i >= plan.size()) {
					return;
				}
				if (settings.delay_request_ms && (i > 0 || iteration > 0)) {
					pause(settings.delay_request_ms, external_stop);
				}
				report(sendOne(iteration, i));
			}
		};
		std::vector<std::thread> senders;
		int count = std::min<int>(settings.parallel, static_cast<int>(plan.size()));
		for (int t = 1; t < count; t++) {
			senders.emplace_back(worker);
		}
		worker();
		for (auto &s : senders) {
			s.join();
		}
	}
};

} // namespace

void mergeVariableChanges(std::vector<VariableRow> &current, const std::vector<VariableRow> &before,
                          const std::vector<VariableRow> &after) {
	std::unordered_map<std::string, const VariableRow *> before_by_id;
	for (const auto &row : before) {
		before_by_id[row.id] = &row;
	}
	std::unordered_map<std::string, bool> kept_ids;
	for (const auto &row : after) {
		kept_ids[row.id] = true;
	}
	// Removed rows: every row of that key goes (unset removes them all).
	for (const auto &row : before) {
		if (!kept_ids.count(row.id)) {
			std::erase_if(current, [&](const VariableRow &r) { return r.key == row.key; });
		}
	}
	for (const auto &row : after) {
		auto it = before_by_id.find(row.id);
		bool changed = it == before_by_id.end() || it->second->value != row.value || it->second->enabled != row.enabled ||
		               it->second->key != row.key;
		if (!changed) {
			continue;
		}
		auto existing = std::find_if(current.begin(), current.end(), [&](const VariableRow &r) { return r.key == row.key; });
		if (existing != current.end()) {
			existing->value = row.value;
			existing->enabled = row.enabled;
		} else {
			current.push_back(row);
		}
	}
}

RunTotals executeRun(const RunCollection &collection, const std::vector<PlannedRequest> &plan, const RunSettings &settings,
                     http::HttpEngine &engine, std::vector<Reporter> &reporters, const std::atomic<bool> &stop) {
	Runner runner(collection, plan, settings, engine, reporters, stop);
	runner.variables.environment = collection.environment;
	runner.collection_auth = collection.collection.auth;
	runner.totals.collection_name = collection.collection.name;
	runner.totals.iterations_planned = settings.iterations;
	runner.totals.started_ms = nowEpochMs();
	auto started = Clock::now();
	for (int iteration = 0; iteration < settings.iterations && !runner.stopped(); iteration++) {
		for (auto &r : reporters) {
			if (r.iteration_start) {
				r.iteration_start(iteration);
			}
		}
		runner.runIteration(iteration);
		if (!runner.stopped()) {
			runner.totals.iterations_done = iteration + 1;
		}
	}
	runner.totals.interrupted = stop.load();
	runner.totals.duration_ms =
	    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
	return std::move(runner.totals);
}

} // namespace zephra::runner
