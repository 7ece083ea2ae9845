/*
 * Carries out `zephra run`. It parses the options, reads the optional data file, loads and plans
 * the collection, builds the chosen reporters, runs every step through one HTTP engine, then calls
 * each reporter's `finish`. Every problem found before sending ends the command with status 2 and
 * a message on standard error. Ctrl+C and SIGTERM only set a flag that the run checks between and
 * during requests.
 */
#include "runner/run_command.hpp"

#include "app/data_location.hpp"
#include "http/http_engine.hpp"
#include "runner/report_files.hpp"
#include "runner/report_terminal.hpp"
#include "runner/run_executor.hpp"
#include "runner/run_options.hpp"
#include "runner/run_source.hpp"

#include <malloc.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace zephra::runner {

namespace {

// Set by the signal handler and passed by reference to executeRun as its stop flag.
std::atomic<bool> g_interrupted {false};

void onInterrupt(int) {
	g_interrupted.store(true);
}

// Ctrl+C (or a CI system's SIGTERM) ends the run after the requests in flight are cancelled,
// so the reports still describe what ran. A second Ctrl+C kills at once (SA_RESETHAND).
void catchInterrupts() {
	struct sigaction action {};
	action.sa_handler = onInterrupt;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESETHAND;
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
}

int usageError(const std::string &message) {
	std::fprintf(stderr, "zephra run: %s\nRun `zephra run --help` for the options.\n", message.c_str());
	return 2;
}

int sourceError(const std::string &message) {
	std::fprintf(stderr, "zephra run: %s\n", message.c_str());
	return 2;
}

} // namespace

int runRunCommand(int argc, char **argv) {
	// The run's threads (HTTP, script workers and their watchdogs) would each get a C allocator
	// arena of their own, every one holding freed memory; two arenas keep the run's resident
	// memory near what it uses. Set before any thread starts.
	mallopt(M_ARENA_MAX, 2);
	// Skips argv[0], the "run" word, and guards against an empty argv.
	std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
	ParsedOptions parsed = parseRunOptions(args);
	if (parsed.options.help) {
		std::fputs(RUN_USAGE, stdout);
		return 0;
	}
	if (!parsed.error.empty()) {
		return usageError(parsed.error);
	}
	const RunOptions &options = parsed.options;

	RunSettings settings;
	if (options.data) {
		DataFileResult rows = readDataFile(*options.data);
		if (!rows.rows) {
			return sourceError(rows.error);
		}
		settings.data = std::move(*rows.rows);
	}
	// Without --iterations the count is the number of data rows, or 1 without data. A file with 5
	// rows gives 5 iterations.
	settings.iterations = options.iterations.value_or(settings.data.empty() ? 1 : static_cast<int>(settings.data.size()));
	settings.delay_request_ms = options.delay_request_ms;
	settings.timeout_request_ms = options.timeout_request_ms;
	settings.bail = options.bail;
	settings.insecure = options.insecure;
	settings.parallel = options.parallel;

	SourceResult source = loadRunSource(options, app::defaultDataDir());
	if (!source.value) {
		return sourceError(source.error);
	}
	const RunCollection &collection = *source.value;
	PlanResult plan = planRun(collection.folders, collection.requests, collection.root_folder_id, options.folders);
	if (!plan.error.empty()) {
		return sourceError(plan.error);
	}
	if (plan.steps.empty()) {
		return sourceError("Nothing to run: \u201c" + collection.collection.name + "\u201d has no requests" +
		                   (options.folders.empty() ? "" : " in the chosen folders"));
	}
	for (const auto &warning : collection.warnings) {
		std::fprintf(stderr, "zephra run: note: %s\n", warning.c_str());
	}

	std::vector<Reporter> reporters;
	if (options.reporter_cli) {
		reporters.push_back(terminalReporter(stdout, terminalStyleFor(stdout, options.no_color)));
	}
	// Null entries stand for reporters that were not chosen. The JSON report is opened before the
	// JUnit one, and a file that cannot be created stops the command before anything is sent.
	for (auto make : {options.reporter_json ? jsonReporter : nullptr, options.reporter_junit ? junitReporter : nullptr}) {
		if (!make) {
			continue;
		}
		FileReporter file = make(options.out_dir);
		if (!file.reporter) {
			return sourceError(file.error);
		}
		reporters.push_back(std::move(*file.reporter));
	}

	// Installed only once setup is done, so an interrupt during parsing or loading keeps the
	// default action.
	catchInterrupts();
	RunStart start {collection.collection.name, collection.environment_name.value_or(""), settings.iterations, plan.steps.size()};
	for (auto &r : reporters) {
		if (r.start) {
			r.start(start);
		}
	}
	RunTotals totals;
	{
		http::HttpEngine engine(http::defaultSpillDirectory(), http::IoThread::Own);
		totals = executeRun(collection, plan.steps, settings, engine, reporters, g_interrupted);
	}
	bool reports_ok = true;
	for (auto &r : reporters) {
		if (r.finish) {
			// Every reporter is finished even after one fails; any failure makes the exit status
			// 1.
			if (std::string failed = r.finish(totals); !failed.empty()) {
				std::fprintf(stderr, "zephra run: %s\n", failed.c_str());
				reports_ok = false;
			}
		}
	}
	if (options.reporter_json || options.reporter_junit) {
		std::fprintf(stderr, "zephra run: reports written to %s\n", options.out_dir.c_str());
	}
	return totals.passed() && reports_ok ? 0 : 1;
}

} // namespace zephra::runner
