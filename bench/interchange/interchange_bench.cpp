// cURL parsing as the import dialog does it on every keystroke, and Postman collections of
// 10 000 requests read, built, saved and written back out.

#include "data/repository.hpp"
#include "interchange/curl/curl_build.hpp"
#include "interchange/postman/postman_export.hpp"
#include "interchange/postman/postman_import.hpp"
#include "interchange/shared/import_persist.hpp"
#include "secrets/secret_store.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include <unistd.h>

namespace {

using namespace zephra;
using nlohmann::json;

// What a browser's "Copy as cURL" gives for a JSON POST: a dozen headers, cookies, a body.
std::string chromeCommand() {
	std::string text = "curl 'https://api.example.com/v2/orders/42/items?expand=product&limit=50' \\\n";
	const char *headers[] = {"accept: application/json, text/plain, */*", "accept-language: en-GB,en;q=0.9",
	                         "authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abc",
	                         "cache-control: no-cache", "content-type: application/json", "origin: https://app.example.com",
	                         "referer: https://app.example.com/orders/42", "sec-ch-ua-mobile: ?0", "sec-fetch-dest: empty",
	                         "sec-fetch-mode: cors", "sec-fetch-site: same-site",
	                         "user-agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"};
	for (const char *h : headers) {
		text += "  -H '" + std::string(h) + "' \\\n";
	}
	text += "  -b 'session=abc123; theme=dark' \\\n";
	text += "  --data-raw $'{\"sku\":\"A-1\",\"qty\":2,\"note\":\"it\\'s a gift\\\\nwrap it\",\"tags\":[\"x\",\"y\"]}' \\\n";
	text += "  --compressed";
	return text;
}

void BM_ParseChromeCommand(benchmark::State &state) {
	std::string text = chromeCommand();
	if (!interchange::parseAndBuildCurl(text).ok()) {
		state.SkipWithError("the command does not parse");
		return;
	}
	for (auto _ : state) {
		auto import = interchange::parseAndBuildCurl(text);
		benchmark::DoNotOptimize(import);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseChromeCommand);

void BM_ParseOneMegabyteCommand(benchmark::State &state) {
	std::string text = "curl https://api.example.com/upload -H 'Content-Type: text/plain' --data-raw '" + std::string(1 << 20, 'a') + "'";
	for (auto _ : state) {
		auto import = interchange::parseAndBuildCurl(text);
		benchmark::DoNotOptimize(import);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOneMegabyteCommand)->Unit(benchmark::kMillisecond);

// 10 000 requests in 100 folders of two levels, each with headers, query rows, auth and a body,
// as exported collections of real APIs look.
std::string collectionText(int requests) {
	std::mt19937 random(7);
	json folders = json::array();
	int per_folder = requests / 100;
	for (int f = 0; f < 100; ++f) {
		json items = json::array();
		for (int i = 0; i < per_folder; ++i) {
			int n = f * per_folder + i;
			json request {{"method", n % 3 == 0 ? "POST" : "GET"},
			              {"header", json::array({{{"key", "Accept"}, {"value", "application/json"}},
			                                      {{"key", "X-Request-Id"}, {"value", "{{requestId}}"}},
			                                      {{"key", "X-Tenant"}, {"value", "tenant-" + std::to_string(random() % 50)}}})},
			              {"url",
			               {{"raw", "{{baseUrl}}/v1/resources/" + std::to_string(n) + "?page={{page}}&limit=20"},
			                {"host", json::array({"{{baseUrl}}"})},
			                {"path", json::array({"v1", "resources", std::to_string(n)})},
			                {"query", json::array({{{"key", "page"}, {"value", "{{page}}"}}, {{"key", "limit"}, {"value", "20"}}})}}},
			              {"auth", {{"type", "bearer"}, {"bearer", json::array({{{"key", "token"}, {"value", "{{token}}"}}})}}}};
			if (n % 3 == 0) {
				request["body"] = {{"mode", "raw"},
				                   {"raw", "{\n  \"name\": \"item " + std::to_string(n) + "\",\n  \"owner\": \"{{userId}}\",\n  \"tags\": [\"a\", \"b\"]\n}"},
				                   {"options", {{"raw", {{"language", "json"}}}}}};
			}
			items.push_back({{"name", "Resource " + std::to_string(n)},
			                 {"event", json::array({{{"listen", "test"},
			                                         {"script", {{"exec", json::array({"pm.test('ok', () => pm.response.to.have.status(200));"})}}}}})},
			                 {"request", request}});
		}
		folders.push_back({{"name", "Group " + std::to_string(f)}, {"item", json::array({{{"name", "Inner"}, {"item", items}}})}});
	}
	json document {{"info", {{"name", "Bench"}, {"schema", interchange::POSTMAN_SCHEMA_V21}}},
	               {"variable", json::array({{{"key", "baseUrl"}, {"value", "https://api.example.com"}}})},
	               {"item", folders}};
	return document.dump();
}

void BM_ImportPostman10k(benchmark::State &state) {
	std::string text = collectionText(10000);
	for (auto _ : state) {
		auto document = interchange::readPostmanText(text);
		auto result = interchange::buildPostmanCollection(*document.json, {});
		if (result.tree->requests.size() != 10000) {
			state.SkipWithError("wrong request count");
		}
		benchmark::DoNotOptimize(result);
	}
	state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ImportPostman10k)->Unit(benchmark::kMillisecond);

// The whole import command's work: read, build, and save every record in one transaction to a
// real SQLite file.
void BM_ImportAndSavePostman10k(benchmark::State &state) {
	std::string text = collectionText(10000);
	auto dir = std::filesystem::temp_directory_path() / ("zephra-bench-" + std::to_string(::getpid()));
	std::filesystem::create_directories(dir);
	secrets::SecretStore secrets(secrets::Backend::Memory);
	data::Repository repo(data::Database::open(dir / "bench.db"), &secrets, nullptr);
	for (auto _ : state) {
		auto document = interchange::readPostmanText(text);
		auto result = interchange::buildPostmanCollection(*document.json, {});
		interchange::persistImportTree(repo, *result.tree);
	}
	std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ImportAndSavePostman10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportPostman10k(benchmark::State &state) {
	auto document = interchange::readPostmanText(collectionText(10000));
	auto tree = *interchange::buildPostmanCollection(*document.json, {}).tree;
	for (auto _ : state) {
		auto exported = interchange::exportCollectionFile(tree.collection, tree.folders, tree.requests);
		benchmark::DoNotOptimize(exported);
	}
}
BENCHMARK(BM_ExportPostman10k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
