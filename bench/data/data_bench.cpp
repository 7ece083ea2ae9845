// Start-up snapshot of a large local database: 10 000 requests in 500 folders and 500 history
// entries with 100 KB responses. Measures the repository load (rows → records), the command
// result the UI receives (records → JSON text), and the memory each holds.

#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <malloc.h>
#include <unistd.h>

using namespace zephra;
using namespace zephra::data;
using nlohmann::json;

namespace {

constexpr int COLLECTIONS = 10;
constexpr int FOLDERS = 500;
constexpr int REQUESTS = 10000;
constexpr int HISTORY = 500;
constexpr size_t RESPONSE_BYTES = 100 * 1024;

std::filesystem::path benchDir() {
	static std::filesystem::path dir = [] {
		std::string pattern = (std::filesystem::temp_directory_path() / "zephra-bench-XXXXXX").string();
		if (!::mkdtemp(pattern.data())) {
			std::perror("mkdtemp");
			std::exit(1);
		}
		return std::filesystem::path(pattern);
	}();
	return dir;
}

RequestRecord sampleRequest(int i) {
	RequestRecord r = newRequest();
	r.collectionId = "collection-" + std::to_string(i % COLLECTIONS);
	r.folderId = "folder-" + std::to_string(i % FOLDERS);
	r.name = "Request number " + std::to_string(i);
	r.method = METHODS[static_cast<size_t>(i) % METHODS.size()];
	r.url = "{{baseUrl}}/api/v1/resources/" + std::to_string(i) + "?page=1&limit=50";
	r.headers = {{newUuid(), "Content-Type", "application/json", true},
	             {newUuid(), "Authorization", "Bearer {{token}}", true},
	             {newUuid(), "X-Request-Id", "{{requestId}}", true}};
	r.queryParams = {{newUuid(), "page", "1", true}, {newUuid(), "limit", "50", true}};
	r.body.mode = "raw";
	r.body.raw = R"({"name": "example", "tags": ["a", "b", "c"], "nested": {"count": 3, "enabled": true}})";
	r.scripts.postResponse = "pm.test('status is 200', () => pm.response.to.have.status(200));";
	r.sortOrder = i / FOLDERS;
	return r;
}

void fillDatabase(const std::filesystem::path &file) {
	secrets::SecretStore secrets(secrets::Backend::Memory);
	Repository repo(Database::open(file), &secrets, nullptr);
	Transaction tx(repo.db);
	for (int c = 0; c < COLLECTIONS; ++c) {
		Collection col;
		col.id = "collection-" + std::to_string(c);
		col.name = "Collection " + std::to_string(c);
		col.variables = {{newUuid(), "baseUrl", "http://127.0.0.1:8080", true, false}};
		col.createdAt = col.updatedAt = nowIso();
		upsertCollection(repo, col);
	}
	for (int f = 0; f < FOLDERS; ++f) {
		Folder folder;
		folder.id = "folder-" + std::to_string(f);
		folder.collectionId = "collection-" + std::to_string(f % COLLECTIONS);
		folder.name = "Folder " + std::to_string(f);
		folder.sortOrder = f;
		folder.createdAt = folder.updatedAt = nowIso();
		upsertFolder(repo, folder);
	}
	for (int i = 0; i < REQUESTS; ++i) {
		upsertRequest(repo, sampleRequest(i));
	}
	std::string body;
	body.reserve(RESPONSE_BYTES);
	while (body.size() < RESPONSE_BYTES) {
		body += R"({"id": 12345, "name": "item", "value": "lorem ipsum dolor sit amet", "ok": true},)" "\n";
	}
	body.resize(RESPONSE_BYTES);
	for (int h = 0; h < HISTORY; ++h) {
		HistoryEntry entry;
		entry.id = newUuid();
		entry.request = sampleRequest(h);
		entry.method = entry.request.method;
		entry.url = "http://127.0.0.1:8080/api/v1/resources/" + std::to_string(h);
		entry.response = emptyResponse();
		entry.response.status = 200;
		entry.response.statusText = "OK";
		entry.response.headers = {{"content-type", "application/json"}, {"content-length", std::to_string(body.size())}};
		entry.response.body = body;
		entry.response.bodyBytes = static_cast<std::int64_t>(body.size());
		entry.response.contentType = "application/json";
		entry.response.finalUrl = entry.url;
		entry.createdAt = formatIso(1700000000000 + h);
		insertHistory(repo, entry);
	}
	tx.commit();
}

std::filesystem::path databaseFile() {
	static std::filesystem::path file = [] {
		auto f = benchDir() / "orvane.db";
		fillDatabase(f);
		return f;
	}();
	return file;
}

long statusKb(const char *field) {
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line)) {
		if (line.rfind(field, 0) == 0) {
			return std::atol(line.c_str() + std::char_traits<char>::length(field));
		}
	}
	return -1;
}

// Resets the peak resident size, so VmHWM afterwards is the peak of what follows.
void resetPeak() {
	std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_LoadSnapshotRecords(benchmark::State &state) {
	secrets::SecretStore secrets(secrets::Backend::Memory);
	Repository repo(Database::open(databaseFile()), &secrets, nullptr);
	for (auto _ : state) {
		Snapshot s = loadSnapshot(repo);
		benchmark::DoNotOptimize(s.requests.data());
	}
}
BENCHMARK(BM_LoadSnapshotRecords)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The two big parts of the snapshot on their own.
void BM_LoadRequestRows(benchmark::State &state) {
	secrets::SecretStore secrets(secrets::Backend::Memory);
	Repository repo(Database::open(databaseFile()), &secrets, nullptr);
	for (auto _ : state) {
		std::vector<RequestRecord> out;
		repo.db.each("SELECT * FROM requests WHERE deleted_at IS NULL", {},
		             [&](const RowView &row) { out.push_back(requestFromRow(row)); });
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_LoadRequestRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Reading the history text alone, without turning it into records.
void BM_SelectHistoryText(benchmark::State &state) {
	secrets::SecretStore secrets(secrets::Backend::Memory);
	Repository repo(Database::open(databaseFile()), &secrets, nullptr);
	for (auto _ : state) {
		size_t bytes = 0;
		repo.db.each("SELECT * FROM history", {}, [&](const RowView &row) { bytes += row.find("response_json")->text.size(); });
		benchmark::DoNotOptimize(bytes);
	}
}
BENCHMARK(BM_SelectHistoryText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole `load_snapshot` command as the UI sees it: purge, load, JSON text of the result.
void BM_LoadSnapshotCommandResult(benchmark::State &state) {
	secrets::SecretStore secrets(secrets::Backend::Memory);
	Repository repo(Database::open(databaseFile()), &secrets, nullptr);
	size_t bytes = 0;
	for (auto _ : state) {
		purgeExpiredTombstones(repo);
		std::string text = snapshotToJson(loadSnapshot(repo)).dump();
		bytes = text.size();
		benchmark::DoNotOptimize(text.data());
	}
	state.counters["result_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_LoadSnapshotCommandResult)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The two halves of that result: records → JSON values, and JSON values → text.
void BM_SnapshotToJsonValues(benchmark::State &state) {
	secrets::SecretStore secrets(secrets::Backend::Memory);
	Repository repo(Database::open(databaseFile()), &secrets, nullptr);
	Snapshot snapshot = loadSnapshot(repo);
	for (auto _ : state) {
		json values = snapshotToJson(snapshot);
		benchmark::DoNotOptimize(values.size());
	}
}
BENCHMARK(BM_SnapshotToJsonValues)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SnapshotJsonToText(benchmark::State &state) {
	secrets::SecretStore secrets(secrets::Backend::Memory);
	Repository repo(Database::open(databaseFile()), &secrets, nullptr);
	json values = snapshotToJson(loadSnapshot(repo));
	for (auto _ : state) {
		std::string text = values.dump();
		benchmark::DoNotOptimize(text.data());
	}
}
BENCHMARK(BM_SnapshotJsonToText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Memory, measured once outside the timing loop.
void reportMemory() {
	secrets::SecretStore secrets(secrets::Backend::Memory);
	Repository repo(Database::open(databaseFile()), &secrets, nullptr);
	loadSnapshot(repo); // warm the page cache and SQLite's own cache
	::malloc_trim(0);
	long base = statusKb("VmRSS:");
	resetPeak();
	{
		Snapshot s = loadSnapshot(repo);
		long held = statusKb("VmRSS:") - base;
		long peak = statusKb("VmHWM:") - base;
		std::printf("snapshot records: held %.1f MB, peak during load +%.1f MB\n", held / 1024.0, peak / 1024.0);
		resetPeak();
		long before_json = statusKb("VmRSS:");
		std::string text = snapshotToJson(s).dump();
		std::printf("command result text: %.1f MB, peak while building it +%.1f MB over the records\n",
		            static_cast<double>(text.size()) / 1e6, (statusKb("VmHWM:") - before_json) / 1024.0);
	}
	std::printf("database file: %.1f MB\n", static_cast<double>(std::filesystem::file_size(databaseFile())) / 1e6);
}

} // namespace

int main(int argc, char **argv) {
	databaseFile();
	reportMemory();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	std::filesystem::remove_all(benchDir());
	return 0;
}
