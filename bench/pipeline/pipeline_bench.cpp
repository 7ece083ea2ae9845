// Request assembly and script runs: what one send costs the pipeline before and after the
// network. Run: pipeline_bench (figures in bench/README.md, "Pipeline").

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"
#include "secrets/secret_store.hpp"
#include "pipeline/pipeline_commands.hpp"
#include "pipeline/request_assembly.hpp"
#include "pipeline/script_runner.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zephra::pipeline {
namespace {

data::VariableRow var(std::string key, std::string value) {
	return data::VariableRow {"id-" + key, std::move(key), std::move(value), true, false};
}

VariableScope scopeWithManyVariables() {
	VariableScope scope;
	for (int i = 0; i < 50; ++i) {
		scope.environment.push_back(var("env" + std::to_string(i), "environment value " + std::to_string(i)));
		scope.collection.push_back(var("col" + std::to_string(i), "collection value " + std::to_string(i)));
		scope.global.push_back(var("glob" + std::to_string(i), "global value " + std::to_string(i)));
	}
	scope.environment.push_back(var("host", "https://api.example.test"));
	scope.environment.push_back(var("token", std::string(40, 't')));
	return scope;
}

// 200 headers with references, ten query rows, bearer auth and a 1 MB JSON body with a
// reference every kilobyte or so.
data::RequestRecord largeDraft() {
	data::RequestRecord draft;
	draft.method = "POST";
	draft.url = "{{host}}/v1/items/{{env3}}?stale=1#part";
	for (int i = 0; i < 200; ++i) {
		draft.headers.push_back({"h" + std::to_string(i), "X-Header-" + std::to_string(i),
		                         "prefix {{env" + std::to_string(i % 50) + "}} and {{glob" + std::to_string(i % 50) + "}}", true});
	}
	for (int i = 0; i < 10; ++i) {
		draft.queryParams.push_back({"q" + std::to_string(i), "param" + std::to_string(i), "{{col" + std::to_string(i) + "}} v", true});
	}
	draft.auth.type = "bearer";
	draft.auth.bearerToken = "{{token}}";
	std::string body = "[";
	while (body.size() < 1'000'000) {
		body += R"({"id": "{{env7}}", "name": "a fairly ordinary record with some text in it", "tags": ["x", "y", "z"],)"
		        R"( "note": "lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt"},)"
		        "\n";
	}
	body += "{}]";
	draft.body.mode = "raw";
	draft.body.raw = body;
	draft.body.rawLanguage = "json";
	return draft;
}

void BM_AssembleLargeRequest(benchmark::State &state) {
	auto scope = scopeWithManyVariables();
	auto draft = largeDraft();
	for (auto _ : state) {
		auto resolved = assembleRequest(draft, std::nullopt, scope);
		benchmark::DoNotOptimize(resolved);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(draft.body.raw->size()));
}
BENCHMARK(BM_AssembleLargeRequest)->Unit(benchmark::kMillisecond);

// The same through the command table: reading the JSON arguments and writing the payload
// JSON, as the UI pays for it (the transport's own text parsing excluded).
void BM_AssembleLargeRequestCommand(benchmark::State &state) {
	// The data service is only needed for registration; assembly never touches it.
	secrets::SecretStore secrets(secrets::Backend::Memory);
	data::LocalData data(std::filesystem::temp_directory_path() / "zephra-bench-unused.db", secrets);
	bridge::CommandTable table(1);
	registerPipelineCommands(table, data);
	auto scope = scopeWithManyVariables();
	nlohmann::json scope_json = {{"environment", scope.environment}, {"collection", scope.collection}, {"global", scope.global}};
	nlohmann::json args = {{"draft", largeDraft()}, {"collectionAuth", nullptr}, {"scope", scope_json}};
	for (auto _ : state) {
		auto outcome = table.invokeAndWait("assemble_request", args);
		benchmark::DoNotOptimize(outcome);
	}
}
BENCHMARK(BM_AssembleLargeRequestCommand)->Unit(benchmark::kMillisecond);

const char *SMALL_TEST_SCRIPT = R"JS(
pm.test("Status is 200", () => { if (pm.response.code !== 200) throw new Error("Expected 200"); });
var jsonData = pm.response.json();
pm.test("has a token", () => { if (!jsonData.token) throw new Error("no token"); });
pm.environment.set("token", jsonData.token);
pm.environment.set("seen", Date.now());
)JS";

ScriptContext smallContext() {
	ScriptContext context;
	for (int i = 0; i < 10; ++i) {
		context.variables.push_back(var("v" + std::to_string(i), "value"));
	}
	data::ResponseRecord response;
	response.status = 200;
	response.statusText = "OK";
	response.headers = {{"content-type", "application/json"}};
	response.body = R"({"token": "abc123", "user": {"id": 7, "name": "Ann"}})";
	response.latencyMs = 12;
	context.response = response;
	return context;
}

// CPU time of the whole process (all threads): a run works on its own threads, so the
// benchmark's own per-thread CPU figure says nothing about it.
double processCpuMs() {
	struct rusage usage {};
	getrusage(RUSAGE_SELF, &usage);
	auto ms = [](const timeval &t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
	return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_SmallScriptRun(benchmark::State &state) {
	auto context = smallContext();
	runScript(SMALL_TEST_SCRIPT, context); // the engine's one-time start is not a run's cost
	double cpu_before = processCpuMs();
	for (auto _ : state) {
		auto result = runScript(SMALL_TEST_SCRIPT, context);
		if (result.error || result.tests.size() != 2) {
			state.SkipWithError("script failed");
			break;
		}
	}
	state.counters["process_cpu_ms_per_run"] = (processCpuMs() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SmallScriptRun)->Unit(benchmark::kMillisecond);

size_t residentBytes() {
	std::ifstream statm("/proc/self/statm");
	size_t pages = 0, resident = 0;
	statm >> pages >> resident;
	return resident * 4096;
}

size_t allocatedBytes() {
	struct mallinfo2 info = ::mallinfo2();
	return info.uordblks + info.hblkhd;
}

// 100 runs in a row: memory after the first ten (warm) against memory after all of them.
void BM_HundredRunsMemory(benchmark::State &state) {
	auto context = smallContext();
	for (auto _ : state) {
		for (int i = 0; i < 10; ++i) {
			runScript(SMALL_TEST_SCRIPT, context);
		}
		size_t rss_warm = residentBytes();
		size_t heap_warm = allocatedBytes();
		for (int i = 0; i < 90; ++i) {
			runScript(SMALL_TEST_SCRIPT, context);
		}
		// Each run's thread frees its context after answering; let the last one finish.
		while (liveScriptRuns() != 0) {
		}
		state.counters["rss_after_10_MiB"] = static_cast<double>(rss_warm) / (1024.0 * 1024.0);
		state.counters["rss_after_100_MiB"] = static_cast<double>(residentBytes()) / (1024.0 * 1024.0);
		state.counters["heap_growth_10_to_100_KiB"] =
		    (static_cast<double>(allocatedBytes()) - static_cast<double>(heap_warm)) / 1024.0;
	}
}
BENCHMARK(BM_HundredRunsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// A post-response script in the style users bring: Chai through pm.expect and the response
// assertions, so every run instantiates the Chai bundle in its fresh global.
const char *CHAI_TEST_SCRIPT = R"JS(
pm.test("Status code is 200", function () { pm.response.to.have.status(200); });
pm.test("Content-Type is JSON", function () { pm.response.to.have.header("content-type"); });
var jsonData = pm.response.json();
pm.test("Token present", function () { pm.expect(jsonData.token).to.be.a("string").and.not.empty; });
pm.test("User", function () { pm.expect(jsonData.user).to.deep.equal({ id: 7, name: "Ann" }); });
pm.environment.set("token", jsonData.token);
)JS";

void BM_ChaiScriptRun(benchmark::State &state) {
	auto context = smallContext();
	runScript(CHAI_TEST_SCRIPT, context); // compiles and caches the sandbox and Chai once
	double cpu_before = processCpuMs();
	for (auto _ : state) {
		auto result = runScript(CHAI_TEST_SCRIPT, context);
		if (result.error || result.tests.size() != 4 || !result.tests[3].passed) {
			static std::string why;
			why = "script failed: " + result.error.value_or(result.tests.size() == 4 ? result.tests[3].error.value_or("")
			                                                                          : "tests missing");
			state.SkipWithError(why.c_str());
			break;
		}
	}
	state.counters["process_cpu_ms_per_run"] = (processCpuMs() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ChaiScriptRun)->Unit(benchmark::kMillisecond);

// 1 000 Chai runs in a row: memory after the first 100 (warm) against after all of them.
void BM_ThousandChaiRunsMemory(benchmark::State &state) {
	auto context = smallContext();
	for (auto _ : state) {
		for (int i = 0; i < 100; ++i) {
			runScript(CHAI_TEST_SCRIPT, context);
		}
		while (liveScriptRuns() != 0) {
		}
		size_t rss_warm = residentBytes();
		size_t heap_warm = allocatedBytes();
		for (int i = 0; i < 900; ++i) {
			runScript(CHAI_TEST_SCRIPT, context);
		}
		while (liveScriptRuns() != 0) {
		}
		state.counters["rss_after_100_MiB"] = static_cast<double>(rss_warm) / (1024.0 * 1024.0);
		state.counters["rss_after_1000_MiB"] = static_cast<double>(residentBytes()) / (1024.0 * 1024.0);
		state.counters["heap_growth_100_to_1000_KiB"] =
		    (static_cast<double>(allocatedBytes()) - static_cast<double>(heap_warm)) / 1024.0;
	}
}
BENCHMARK(BM_ThousandChaiRunsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace zephra::pipeline

BENCHMARK_MAIN();
