#include "runner/run_executor.hpp"

#include "base/text.hpp"
#include "http/http_engine.hpp"
#include "pipeline/query_string.hpp"
#include "pipeline/request_assembly.hpp"
#include "pipeline/script_runner.hpp"
#include "pipeline/send_cycle.hpp"
#include "pipeline/workspace_cookies.hpp"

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

// Waits `ms`, waking early when the run is stopped.
void pause(uint64_t ms, const std::atomic<bool> &stop) {
	auto until = Clock::now() + std::chrono::milliseconds(ms);
	while (!stop.load() && Clock::now() < until) {
		std::this_thread::sleep_for(std::min<Clock::duration>(STOP_POLL, until - Clock::now()));
	}
}

// Reports end up in CI logs and artefacts: the URL as sent shows "***" where a secret
// variable's value went into it.
std::string withoutSecrets(std::string url, const pipeline::VariableScope &scope) {
	for (const auto *list : {&scope.environment, &scope.collection, &scope.global}) {
		for (const auto &row : *list) {
			if (!row.secret || row.value.empty()) {
				continue;
			}
			for (size_t at = url.find(row.value); at != std::string::npos; at = url.find(row.value, at + 3)) {
				url.replace(at, row.value.size(), "***");
			}
		}
	}
	return url;
}

std::vector<TestOutcome> toOutcomes(std::vector<pipeline::TestResult> tests) {
	std::vector<TestOutcome> out;
	out.reserve(tests.size());
	for (auto &t : tests) {
		out.push_back(TestOutcome {std::move(t.name), t.passed, t.error.value_or("")});
	}
	return out;
}

// The variable scopes every request reads and the scripts change, shared by the parallel
// senders: environment, collection variables, globals and the run's local variables
// (`pm.variables.set`).
struct SharedVariables {
	std::mutex mutex;
	std::vector<VariableRow> environment;
	std::vector<VariableRow> collection;
	std::vector<VariableRow> globals;
	std::vector<VariableRow> local;
	// The run's cookie jar: what one request's response sets, later requests of the run send
	// (none is read from or kept in the workspace's jar).
	std::vector<http::HttpCookie> cookies;
};

// What one request's scripts asked of the run's order.
struct FlowRequest {
	std::optional<std::optional<std::string>> next_request; // pm.execution.setNextRequest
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

	// A script's context with the scopes as they are now.
	pipeline::ScriptContext contextNow(int iteration, const RequestRecord &draft, std::optional<ResponseRecord> response) {
		pipeline::ScriptContext context;
		{
			std::lock_guard lock(variables.mutex);
			context.variables = variables.environment;
			context.collectionVariables = variables.collection;
			context.globals = variables.globals;
			context.localVariables = variables.local;
		}
		context.response = std::move(response);
		if (!settings.data.empty()) {
			const DataRow &row = settings.data[static_cast<size_t>(iteration) % settings.data.size()];
			for (const auto &[key, value] : row) {
				context.iterationData[key] = value;
			}
		}
		context.iteration = iteration;
		context.iterationCount = settings.iterations;
		context.requestName = draft.name;
		context.requestId = draft.id;
		context.request = pipeline::scriptRequestOf(draft);
		context.verifyTls = draft.settings.verifyTls;
		context.followRedirects = draft.settings.followRedirects;
		context.noProxy = draft.settings.noProxy;
		context.network = collection.network;
		if (!draft.settings.disableCookies) {
			std::lock_guard lock(variables.mutex);
			context.cookies = pipeline::scriptCookies(variables.cookies, context.request->url);
		}
		return context;
	}

	static void keep(std::vector<VariableRow> &current, const std::vector<VariableRow> &before, std::vector<VariableRow> after,
	                 bool merge) {
		if (merge) {
			mergeVariableChanges(current, before, after);
		} else {
			current = std::move(after);
		}
	}

	// Keeps what a script that ran without error did to the scopes.
	void keepScriptVariables(const pipeline::ScriptContext &context, pipeline::ScriptResult &result) {
		bool merge = settings.parallel > 1;
		std::lock_guard lock(variables.mutex);
		keep(variables.environment, context.variables, std::move(result.variables), merge);
		if (result.collectionVariables) {
			keep(variables.collection, context.collectionVariables, std::move(*result.collectionVariables), merge);
		}
		if (result.globals) {
			keep(variables.globals, context.globals, std::move(*result.globals), merge);
		}
		if (result.localVariables) {
			keep(variables.local, context.localVariables, std::move(*result.localVariables), merge);
		}
	}

	static void keepConsole(RequestOutcome &outcome, std::vector<pipeline::ConsoleLine> &lines) {
		for (auto &line : lines) {
			outcome.console.push_back(line.level == "log" || line.level == "info" ? std::move(line.text)
			                                                                       : line.level + ": " + line.text);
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

	RequestOutcome sendOne(int iteration, size_t position, FlowRequest &flow) {
		const PlannedRequest &step = plan[position];
		RequestRecord draft = *step.request;
		// The query is sent from the rows. A file whose URL is a plain string carries its query
		// only in the URL text (the editor makes rows of it when the request is opened): take
		// the rows from there, or the query would be dropped.
		bool any_row = std::any_of(draft.queryParams.begin(), draft.queryParams.end(),
		                           [](const KeyValueRow &row) { return !row.key.empty(); });
		if (!any_row && draft.url.find('?') != std::string::npos) {
			draft.queryParams = pipeline::parseQueryRows(draft.url, {});
		}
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

		for (const std::string *code : pre_scripts) {
			if (base::isBlank(*code)) {
				continue;
			}
			pipeline::ScriptContext context = contextNow(iteration, draft, std::nullopt);
			pipeline::ScriptResult pre = pipeline::runScript(*code, context);
			keepConsole(outcome, pre.console);
			if (pre.error) {
				outcome.error = pipeline::PRE_REQUEST_ERROR + *pre.error;
				return outcome;
			}
			if (pre.nextRequest) {
				flow.next_request = pre.nextRequest;
			}
			if (pre.request) {
				pipeline::applyScriptRequest(draft, *pre.request);
				outcome.method = draft.method;
			}
			bool skip = pre.skipRequest;
			keepScriptVariables(context, pre);
			if (skip) {
				outcome.skipped = true;
				return outcome;
			}
		}

		pipeline::VariableScope scope;
		{
			std::lock_guard lock(variables.mutex);
			scope.environment = variables.environment;
			scope.collection = variables.collection;
			scope.global = variables.globals;
		}
		// Iteration data, then the run's local variables, are the narrowest scopes: appended
		// last to the first list searched, they win over the environment.
		if (!settings.data.empty()) {
			const DataRow &row = settings.data[static_cast<size_t>(iteration) % settings.data.size()];
			for (const auto &[key, value] : row) {
				scope.environment.push_back(VariableRow {"data:" + key, key, value, true, false});
			}
		}
		{
			std::lock_guard lock(variables.mutex);
			scope.environment.insert(scope.environment.end(), variables.local.begin(), variables.local.end());
		}
		// A run from the database sends the OAuth 2.0 token the window cached, refreshing or
		// fetching it as a send from the window would (the copy keeps concurrent steps apart).
		std::optional<AuthConfig> auth_for_send = collection_auth;
		if (collection.secrets) {
			if (std::string error = pipeline::attachOAuth2Token(*collection.secrets, draft, auth_for_send,
			                                                    collection.collection.id, scope, collection.network);
			    !error.empty()) {
				outcome.error = error;
				return outcome;
			}
		}
		pipeline::ResolvedPayload resolved = pipeline::assembleRequest(draft, auth_for_send, scope);
		resolved.payload.network = collection.network;
		outcome.url = withoutSecrets(resolved.payload.url, scope);
		if (!resolved.unresolved.empty()) {
			outcome.error = pipeline::unresolvedMessage(resolved.unresolved);
			return outcome;
		}

		std::string request_id = "run-" + std::to_string(iteration) + "-" + std::to_string(position);
		std::optional<std::vector<http::HttpCookie>> jar_before;
		if (!draft.settings.disableCookies) {
			std::lock_guard lock(variables.mutex);
			jar_before = variables.cookies;
			resolved.payload.cookie_jar = variables.cookies;
		}
		http::HttpResult result = exchange(resolved.payload, request_id);
		if (result.response && jar_before && result.response->cookie_jar) {
			std::lock_guard lock(variables.mutex);
			http::mergeCookieChanges(variables.cookies, *jar_before, *result.response->cookie_jar);
		}
		if (!result.response) {
			outcome.error = result.error == http::REQUEST_CANCELLED && external_stop.load() ? "Interrupted" : result.error;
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
			if (base::isBlank(*code)) {
				continue;
			}
			pipeline::ScriptContext context = contextNow(iteration, draft, response);
			if (!draft.settings.disableCookies) {
				// After the exchange the URL is known for certain: the one the response came from.
				std::lock_guard lock(variables.mutex);
				context.cookies = pipeline::scriptCookies(variables.cookies, response.finalUrl);
			}
			pipeline::ScriptResult post = pipeline::runScript(*code, context);
			keepConsole(outcome, post.console);
			for (auto &t : toOutcomes(std::move(post.tests))) {
				outcome.tests.push_back(std::move(t));
			}
			if (post.error) {
				// The first error is the one reported; the other levels' scripts still run.
				if (!outcome.script_error) {
					outcome.script_error = pipeline::POST_RESPONSE_ERROR + *post.error;
				}
				continue;
			}
			if (post.nextRequest) {
				flow.next_request = post.nextRequest;
			}
			keepScriptVariables(context, post);
		}
		// The run never shows a body again: its spill file goes as soon as the scripts are done.
		if (spill) {
			std::error_code ec;
			std::filesystem::remove(*spill, ec);
		}
		return outcome;
	}

	// The position `pm.execution.setNextRequest(name)` leads to: the first request of that
	// name (or id) in the plan; none (end of the iteration) for null or an unknown name.
	std::optional<size_t> jumpTarget(const std::optional<std::string> &name) const {
		if (!name) {
			return std::nullopt;
		}
		for (size_t i = 0; i < plan.size(); i++) {
			if (plan[i].request->name == *name || plan[i].request->id == *name) {
				return i;
			}
		}
		return std::nullopt;
	}

	void runIteration(int iteration) {
		if (settings.parallel <= 1 || plan.size() <= 1) {
			size_t i = 0;
			bool first = true;
			while (i < plan.size() && !stopped()) {
				if (!first || iteration > 0) {
					pause(settings.delay_request_ms, external_stop);
					if (stopped()) {
						break;
					}
				}
				first = false;
				FlowRequest flow;
				report(sendOne(iteration, i, flow));
				if (flow.next_request) {
					std::optional<size_t> target = jumpTarget(*flow.next_request);
					if (!target) {
						break;
					}
					i = *target;
				} else {
					i++;
				}
			}
			return;
		}
		// Parallel senders take the requests in plan order and report in the order their
		// results arrive; the order a script asks for does not apply here.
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
				FlowRequest ignored;
				report(sendOne(iteration, i, ignored));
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
	runner.variables.collection = collection.collection.variables;
	runner.variables.globals = collection.globals;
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
