// Very large imports through the real command table, as the window runs them: a Postman
// collection of N small requests (`import_postman` from a file, saved to a real SQLite file)
// and an OpenAPI document of N operations (`import_openapi` from a loopback server). Prints wall time,
// the process's peak resident memory and what it still holds once the answer is written out.
//
//   import_scale postman 330000
//   import_scale openapi 100000
// Each run is its own process, so the peak belongs to that import alone.
#include "app/core_services.hpp"
#include "bridge/bridge_message.hpp"
#include "support/loopback_http_server.hpp"

#include <nlohmann/json.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace zephra;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

long residentKiB() {
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("VmRSS:", 0) == 0) {
			return std::stol(line.substr(6));
		}
	}
	return -1;
}

long peakKiB() {
	rusage usage {};
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_maxrss;
}

// Small requests as in large exported collections (~120 bytes each): a name, a method and a URL,
// in folders of 1 000.
void writePostman(const fs::path &file, int requests) {
	std::ofstream out(file, std::ios::binary);
	out << R"({"info":{"name":"Scale","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},"item":[)";
	for (int f = 0; f * 1000 < requests; f++) {
		out << (f ? "," : "") << R"({"name":"Folder )" << f << R"(","item":[)";
		for (int i = f * 1000; i < std::min(requests, (f + 1) * 1000); i++) {
			out << (i % 1000 ? "," : "") << R"({"name":"Request )" << i << R"(","request":{"method":"GET","url":"https://api.example.com/v1/r/)"
			    << i << R"("}})";
		}
		out << "]}";
	}
	out << "]}";
}

std::string openApiText(int operations) {
	std::ostringstream out;
	out << R"({"openapi":"3.0.3","info":{"title":"Scale"},"servers":[{"url":"https://api.example.com"}],"paths":{)";
	for (int i = 0; i < operations; i++) {
		out << (i ? "," : "") << R"("/r/)" << i << R"(":{"get":{"tags":["t)" << i % 100 << R"("],"summary":"Get )" << i
		    << R"(","parameters":[{"name":"q","in":"query","schema":{"type":"string"}}]}})";
	}
	out << "}}";
	return out.str();
}

} // namespace

int main(int argc, char **argv) {
	if (argc != 3) {
		std::fprintf(stderr, "usage: import_scale postman|openapi COUNT\n");
		return 2;
	}
	std::string kind = argv[1];
	int count = std::stoi(argv[2]);
	fs::path dir = fs::temp_directory_path() / ("zephra-import-scale-" + std::to_string(::getpid()));
	fs::create_directories(dir);

	app::CoreOptions options;
	options.data_dir = dir / "data";
	options.secrets = app::SecretsMode::Memory;
	auto core = app::startCore(options);

	json args;
	std::string command;
	size_t input_bytes = 0;
	std::string document;
	testkit::LoopbackHttpServer server([&document](httplib::Server &s) {
		s.Get("/openapi.json", [&document](const httplib::Request &, httplib::Response &res) {
			res.set_content(document, "application/json");
		});
	});
	if (kind == "postman") {
		fs::path file = dir / "collection.json";
		writePostman(file, count);
		input_bytes = fs::file_size(file);
		command = "import_postman";
		args = {{"path", file.string()}};
	} else {
		document = openApiText(count);
		input_bytes = document.size();
		command = "import_openapi";
		args = {{"input", server.url("/openapi.json")}};
	}
	long before = residentKiB();
	auto started = std::chrono::steady_clock::now();
	bridge::Outcome outcome = core->commands.invokeAndWait(command, args);
	args = nullptr;
	if (!outcome.ok) {
		std::fprintf(stderr, "%s failed: %s\n", command.c_str(), outcome.error.c_str());
		return 1;
	}
	// As the transports write the answer out.
	std::string answer = bridge::answerText(std::move(outcome));
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
	size_t answer_bytes = answer.size();
	answer.clear();
	answer.shrink_to_fit();
	long after = residentKiB();
	std::printf("%s %d: input %.1f MiB, %.2f s, answer %.1f MiB, peak RSS %.0f MiB (%.0f MiB before), RSS after %.0f MiB\n",
	            kind.c_str(), count, input_bytes / 1048576.0, seconds, answer_bytes / 1048576.0, peakKiB() / 1024.0,
	            before / 1024.0, after / 1024.0);
	core.reset();
	fs::remove_all(dir);
	return 0;
}
