// The engine inside one process against a loopback server: a fresh connection per request,
// as always; no process start-up in the figures (run_http_bench.sh measures whole processes).
#include "http/http_engine.hpp"
#include "support/loopback_http_server.hpp"

#include <benchmark/benchmark.h>

#include <future>
#include <vector>

namespace {

using zephra::http::HttpEngine;
using zephra::http::HttpRequestPayload;
using zephra::http::HttpResult;

zephra::testkit::LoopbackHttpServer &server() {
	static zephra::testkit::LoopbackHttpServer instance([](httplib::Server &s) {
		s.new_task_queue = [] { return new httplib::ThreadPool(64); };
		s.Get("/small", [](const httplib::Request &, httplib::Response &res) { res.set_content("hello, bench\n", "text/plain"); });
	});
	return instance;
}

HttpRequestPayload smallRequest() {
	HttpRequestPayload request;
	request.method = "GET";
	request.url = server().url("/small");
	request.body_mode = "none";
	return request;
}

void sendBatch(HttpEngine &engine, const HttpRequestPayload &request, int count, benchmark::State &state) {
	std::vector<std::promise<HttpResult>> answers(static_cast<size_t>(count));
	for (int i = 0; i < count; i++) {
		engine.execute(request, "bench-" + std::to_string(i),
		               [&answers, i](HttpResult r) { answers[static_cast<size_t>(i)].set_value(std::move(r)); });
	}
	for (auto &answer : answers) {
		auto result = answer.get_future().get();
		if (!result.response) {
			state.SkipWithError(("a request failed: " + result.error).c_str());
		}
	}
}

void BM_Sequential1000(benchmark::State &state) {
	HttpEngine engine;
	auto request = smallRequest();
	for (auto _ : state) {
		for (int i = 0; i < 1000; i++) {
			sendBatch(engine, request, 1, state);
		}
	}
	state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Sequential1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Concurrent200(benchmark::State &state) {
	HttpEngine engine;
	auto request = smallRequest();
	for (auto _ : state) {
		sendBatch(engine, request, 200, state);
	}
	state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Concurrent200)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
