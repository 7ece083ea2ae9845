/*
 * Adds request outcomes into RunTotals one at a time; a skipped outcome only raises the request
 * and skipped counts.
 */
#include "runner/run_report.hpp"

namespace zephra::runner {

int RequestOutcome::failedTests() const {
	int n = 0;
	for (const auto &t : tests) {
		n += t.passed ? 0 : 1;
	}
	return n;
}

// A request fails when it had no response, when a script errored, or when any of its tests failed.
bool RequestOutcome::failed() const {
	return error || script_error || failedTests() > 0;
}

void countOutcome(RunTotals &totals, const RequestOutcome &outcome) {
	totals.requests++;
	if (outcome.skipped) {
		totals.requests_skipped++;
		return;
	}
	auto note = [&](std::string what, std::string message) {
		// Past MAX_FAILURE_NOTES entries, failures are only counted, which keeps memory flat.
		if (totals.failures.size() < MAX_FAILURE_NOTES) {
			totals.failures.push_back(FailureNote {outcome.iteration, outcome.path, std::move(what), std::move(message)});
		} else {
			totals.failures_dropped++;
		}
	};
	// A request with both errors counts once here; failed tests are counted in tests_failed
	// instead.
	if (outcome.error || outcome.script_error) {
		totals.requests_failed++;
	}
	if (outcome.error) {
		note("request", *outcome.error);
	} else {
		totals.bytes_received += outcome.body_bytes;
		totals.latency_total_ms += outcome.latency_ms;
		// Bytes and latency come only from requests that got a response; latency_min_ms stays -1
		// until the first one.
		if (totals.latency_min_ms < 0 || outcome.latency_ms < totals.latency_min_ms) {
			totals.latency_min_ms = outcome.latency_ms;
		}
		totals.latency_max_ms = std::max(totals.latency_max_ms, outcome.latency_ms);
	}
	if (outcome.script_error) {
		totals.script_errors++;
		note("script", *outcome.script_error);
	}
	for (const auto &test : outcome.tests) {
		totals.tests++;
		if (!test.passed) {
			totals.tests_failed++;
			note(test.name, test.error);
		}
	}
}

} // namespace zephra::runner
