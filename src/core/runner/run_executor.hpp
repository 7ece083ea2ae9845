#pragma once

// Sends the planned requests, iteration after iteration, through the same steps as the
// window's send: pre-request script, variable scope, assembly, the HTTP engine, post-response
// script and its tests. Variables the scripts change carry over to the later requests of the
// run (and to later iterations); nothing is saved to the database.

#include "runner/data_file.hpp"
#include "runner/run_plan.hpp"
#include "runner/run_report.hpp"
#include "runner/run_source.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace zephra::http {
class HttpEngine;
}

namespace zephra::runner {

struct RunSettings {
	int iterations = 1;
	std::vector<DataRow> data; // row i % size for iteration i; empty = no data
	uint64_t delay_request_ms = 0;
	std::optional<uint64_t> timeout_request_ms;
	bool bail = false;
	bool insecure = false;
	int parallel = 1;
};

// Runs to the end, to the first failure with `bail`, or until `stop` becomes true (Ctrl+C):
// requests in flight are then cancelled and reported as such. Reporters get every outcome as
// it arrives; the totals are returned (the caller hands them to `finish`).
RunTotals executeRun(const RunCollection &collection, const std::vector<PlannedRequest> &plan, const RunSettings &settings,
                     http::HttpEngine &engine, std::vector<Reporter> &reporters, const std::atomic<bool> &stop);

// Applies what one script did to its copy of the variables (`before` → `after`) onto the
// current list, which other requests may have changed meanwhile: changed or new keys are set,
// removed keys are removed. With nothing else in between this gives `after` itself.
void mergeVariableChanges(std::vector<data::VariableRow> &current, const std::vector<data::VariableRow> &before,
                          const std::vector<data::VariableRow> &after);

} // namespace zephra::runner
