// Importing a large OpenAPI document: parse, build, and the whole path from a loopback server
// through the HTTP engine (spill file included). The goal: a 5 MB document in under 2 s.
//
// The document is generated (about 5 MB): 1 650 paths with four operations each, path/query/header
// parameters, JSON bodies that reference component schemas, which reference each other, use
// allOf and arrays. ZEPHRA_BENCH_OPENAPI_DOC=/path/to/file.json adds a run over a real file.
#include "interchange/openapi/openapi_builder.hpp"
#include "interchange/openapi/openapi_fetch.hpp"

#include "http/http_engine.hpp"
#include "support/loopback_http_server.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zephra;
using namespace zephra::interchange;

namespace {

// With paths = 1650 this makes 825 schemas (S0…S824) plus Leaf, and 6 600 operations. The key
// "/resources{p%40}/{id}/items{p}" stays unique through the trailing p; p = 41 gives
// "/resources1/{id}/items41".
std::string generatedDocument(int paths) {
	OrderedJson doc;
	doc["openapi"] = "3.0.3";
	doc["info"] = {{"title", "Generated"}, {"description", std::string(3000, 'd')}};
	doc["servers"] = OrderedJson::array({{{"url", "https://api.example.com/v1"}}});
	doc["components"]["securitySchemes"]["key"] = {{"type", "apiKey"}, {"name", "X-Key"}, {"in", "header"}};
	const int schemas = paths / 2;
	for (int s = 0; s < schemas; ++s) {
		OrderedJson props = OrderedJson::object();
		props["id"] = {{"type", "integer"}, {"format", "int64"}, {"description", "Identifier of the thing number " + std::to_string(s)}};
		props["name"] = {{"type", "string"}, {"example", "name-" + std::to_string(s)}};
		props["created"] = {{"type", "string"}, {"format", "date-time"}};
		props["tags"] = {{"type", "array"}, {"items", {{"type", "string"}}}};
		props["owner"] = {{"type", "string"}, {"format", "email"}};
		props["state"] = {{"type", "string"}, {"enum", {"new", "open", "closed"}}};
		// References nest a few levels deep, as in published descriptions: S(3k) → S(3k+1) →
		// S(3k+2), and every schema lists leaf items.
		if (s % 3 != 2 && s + 1 < schemas) {
			props["related"] = {{"$ref", "#/components/schemas/S" + std::to_string(s + 1)}};
		}
		props["items"] = {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Leaf"}}}};
		doc["components"]["schemas"]["S" + std::to_string(s)] = {
		    {"type", "object"}, {"description", "Schema " + std::to_string(s)}, {"properties", props}};
	}
	doc["components"]["schemas"]["Leaf"] = {
	    {"type", "object"},
	    {"properties", {{"sku", {{"type", "string"}}}, {"qty", {{"type", "integer"}}}, {"price", {{"type", "number"}}}}}};
	for (int p = 0; p < paths; ++p) {
		std::string path = "/resources" + std::to_string(p % 40) + "/{id}/items" + std::to_string(p);
		// With 1 650 paths and 825 schemas, p and p + 825 share a schema (p = 900 uses S75), so
		// every schema is referenced by exactly two paths.
		std::string schema = "#/components/schemas/S" + std::to_string(p % schemas);
		OrderedJson parameters = OrderedJson::array({
		    {{"name", "id"}, {"in", "path"}, {"required", true}, {"schema", {{"type", "integer"}}}},
		    {{"name", "limit"}, {"in", "query"}, {"schema", {{"type", "integer"}, {"default", 20}}}},
		    {{"name", "X-Request-Id"}, {"in", "header"}, {"schema", {{"type", "string"}, {"format", "uuid"}}}},
		});
		// The request body wraps the path's schema in allOf with one inline property. Only post
		// and put receive it, so each path carries two bodies.
		OrderedJson body = {{"content", {{"application/json", {{"schema", {{"allOf", {{{"$ref", schema}}, {{"properties", {{"extra", {{"type", "boolean"}}}}}}}}}}}}}}};
		OrderedJson responses = {{"200", {{"description", "OK"}, {"content", {{"application/json", {{"schema", {{"$ref", schema}}}}}}}}}};
		OrderedJson item;
		for (const char *method : {"get", "post", "put", "delete"}) {
			OrderedJson op = {{"tags", {"group" + std::to_string(p % 60)}},
			                  {"summary", std::string(method) + " item " + std::to_string(p)},
			                  {"description", "Operates on an item of collection " + std::to_string(p) + ". " + std::string(120, 'x')},
			                  {"operationId", std::string(method) + "Item" + std::to_string(p)},
			                  {"parameters", parameters},
			                  {"responses", responses}};
			if (std::string(method) == "post" || std::string(method) == "put") {
				op["requestBody"] = body;
			}
			item[method] = op;
		}
		doc["paths"][path] = item;
	}
	// Serialized once here; the benchmarks below time only the work done on the finished text.
	return doc.dump();
}

// Function-local static: generated on the first call and shared by every benchmark, so generation
// time never lands in a timed loop.
const std::string &document() {
	static const std::string text = generatedDocument(1650);
	return text;
}

// Times parsing alone. The MB counter records the input size, set once after the loop.
void BM_ParseDocument(benchmark::State &state) {
	const std::string &text = document();
	for (auto _ : state) {
		auto parsed = parseDocumentJson(text);
		benchmark::DoNotOptimize(parsed);
	}
	state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);

void BM_BuildCollection(benchmark::State &state) {
	// Parsed once outside the loop, so each iteration times only the build from the same parsed
	// document.
	auto parsed = parseDocumentJson(document());
	for (auto _ : state) {
		auto built = buildOpenApiCollection(*parsed, OpenApiBuildOptions {std::nullopt, std::nullopt, "https://h/docs"});
		benchmark::DoNotOptimize(built);
		// Rewritten every iteration with the same count; it confirms that every operation became a
		// request.
		state.counters["requests"] = built.tree->summary.requests;
	}
}
BENCHMARK(BM_BuildCollection)->Unit(benchmark::kMillisecond);

// The whole path per iteration: the loopback server sends `text` with the given Content-Type, the
// engine fetches it (spilling to `spill`), then the document is loaded and built. A failed load
// stops the benchmark with its error text.
void importFrom(benchmark::State &state, const std::string &text, const std::string &content_type) {
	// The handler captures `text` by reference; it outlives the server, which is destroyed when
	// this function returns.
	testkit::LoopbackHttpServer server([&](httplib::Server &s) {
		s.Get("/openapi.json", [&](const httplib::Request &, httplib::Response &res) { res.set_content(text, content_type); });
	});
	// A fixed name under the temporary directory, removed after the loop.
	std::filesystem::path spill = std::filesystem::temp_directory_path() / "zephra-openapi-bench-spill";
	http::HttpEngine engine(spill);
	auto fetch = engineDocumentFetcher(engine);
	for (auto _ : state) {
		auto loaded = loadOpenApiDocument(server.url("/openapi.json"), fetch);
		if (!loaded.loaded) {
			state.SkipWithError(loaded.error.c_str());
			return;
		}
		auto built = buildOpenApiCollection(loaded.loaded->document, OpenApiBuildOptions {std::nullopt, std::nullopt, server.url("/")});
		benchmark::DoNotOptimize(built);
		state.counters["requests"] = built.tree->summary.requests;
	}
	state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
	std::filesystem::remove_all(spill);
}

void BM_ImportThroughEngine(benchmark::State &state) {
	importFrom(state, document(), "application/json");
}
// Wall time, so the server's and the engine's work counts as well as the benchmark thread's.
BENCHMARK(BM_ImportThroughEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportYamlThroughEngine(benchmark::State &state) {
	// The same document written as YAML (flow style is YAML too; block style below).
	static const std::string yaml = [] {
		auto parsed = parseDocumentJson(document());
		std::ostringstream out;
		// Writes block-style YAML: keys quoted as JSON strings, non-empty containers on indented
		// lines, scalars and empty containers as JSON, which YAML accepts. {"a":[1,{}]} becomes
		// "a": then "  - 1" and "  - {}".
		std::function<void(const OrderedJson &, int)> write = [&](const OrderedJson &v, int indent) {
			std::string pad(static_cast<size_t>(indent), ' ');
			if (v.is_object()) {
				for (auto it = v.begin(); it != v.end(); ++it) {
					out << pad << jsonQuote(it.key()) << ":";
					if ((it->is_object() || it->is_array()) && !it->empty()) {
						out << "\n";
						write(*it, indent + 2);
					} else {
						out << " " << jsonStringify(*it) << "\n";
					}
				}
			} else {
				// Array elements: a non-empty container gets a bare "-" line with its contents two
				// spaces deeper.
				for (const auto &e : v) {
					if ((e.is_object() || e.is_array()) && !e.empty()) {
						out << pad << "-\n";
						write(e, indent + 2);
					} else {
						out << pad << "- " << jsonStringify(e) << "\n";
					}
				}
			}
		};
		write(*parsed, 0);
		return out.str();
	}();
	importFrom(state, yaml, "application/yaml");
}
// Two fixed iterations, since each one fetches and builds the whole document.
BENCHMARK(BM_ImportYamlThroughEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ImportRealFile(benchmark::State &state) {
	// Without the variable the run is reported as skipped rather than failed.
	const char *path = std::getenv("ZEPHRA_BENCH_OPENAPI_DOC");
	if (!path) {
		state.SkipWithError("set ZEPHRA_BENCH_OPENAPI_DOC to a document to import");
		return;
	}
	// The whole file is read into memory and served exactly as the generated document is.
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	importFrom(state, text.str(), "application/json");
}
BENCHMARK(BM_ImportRealFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
