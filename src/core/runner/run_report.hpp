#pragma once

// What a run tells its reporters: one outcome per request sent (or failed before sending),
// in the order the results arrive, and the totals at the end. Only counters and the failures
// stay in memory, so a run of any length keeps a flat footprint; reporters that need every
// outcome (json, junit) write each one out as it comes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zephra::runner {

struct TestOutcome {
	std::string name;
	bool passed = false;
	std::string error; // only for a failed test
};

struct RequestOutcome {
	int iteration = 0; // 0-based
	size_t position = 0; // in the plan
	std::string id;      // the request record's id
	std::string path;    // "Folder/Request"
	std::string name;
	std::string method;
	std::string url; // as sent (as far as it was assembled)
	int status = 0;
	std::string status_text;
	int64_t latency_ms = 0;
	int64_t body_bytes = 0;
	// The request did not produce a response: network failure, time-out, a pre-request script
	// error, unresolved variables, an interrupt.
	std::optional<std::string> error;
	std::optional<std::string> script_error; // "Post-response script error: …"
	bool skipped = false; // a pre-request script called pm.execution.skipRequest()
	std::vector<TestOutcome> tests;
	std::vector<std::string> console; // lines the scripts printed, when the runtime reports them

	bool failed() const;
	int failedTests() const;
};

// One entry of the failure list printed at the end.
struct FailureNote {
	int iteration = 0;
	std::string path;
	std::string what; // the test name, or "request"
	std::string message;
};

struct RunTotals {
	std::string collection_name;
	int iterations_planned = 0;
	int iterations_done = 0;
	int64_t requests = 0;
	int64_t requests_failed = 0; // no response, or a script error
	int64_t requests_skipped = 0;
	int64_t tests = 0;
	int64_t tests_failed = 0;
	int64_t script_errors = 0;
	int64_t bytes_received = 0;
	int64_t latency_total_ms = 0;
	int64_t latency_min_ms = -1;
	int64_t latency_max_ms = 0;
	int64_t started_ms = 0; // epoch
	int64_t duration_ms = 0;
	bool interrupted = false;
	bool bailed = false;
	std::vector<FailureNote> failures; // the first MAX_FAILURE_NOTES only
	int64_t failures_dropped = 0;

	bool passed() const {
		return requests_failed == 0 && tests_failed == 0 && !interrupted;
	}
};

inline constexpr size_t MAX_FAILURE_NOTES = 1000;

// Adds one outcome to the totals.
void countOutcome(RunTotals &totals, const RequestOutcome &outcome);

struct RunStart {
	std::string collection_name;
	std::string environment_name; // empty when none
	int iterations = 1;
	size_t requests_per_iteration = 0;
};

// A reporter is a set of callbacks; any may be empty. Calls come from one thread at a time.
// `finish` returns an error text when the reporter could not write its output ("" otherwise).
struct Reporter {
	std::function<void(const RunStart &)> start;
	std::function<void(int iteration)> iteration_start;
	std::function<void(const RequestOutcome &)> request;
	std::function<std::string(const RunTotals &)> finish;
};

} // namespace zephra::runner
