#pragma once

// The terminal view of a run: on a terminal a progress bar stays at the bottom while a line
// per request (status, time, size, test results) scrolls above it; elsewhere (a CI log, a
// pipe) plain lines only. Ends with the summary table and the list of failures.

#include "runner/run_report.hpp"

#include <cstdio>

namespace zephra::runner {

struct TerminalStyle {
	bool live = false;  // redraw a progress bar (standard output is a terminal)
	bool color = false; // ANSI colours
	int width = 80;
};

// The style for `out`: live and coloured on a terminal, unless NO_COLOR is set or `no_color`.
TerminalStyle terminalStyleFor(std::FILE *out, bool no_color);

Reporter terminalReporter(std::FILE *out, TerminalStyle style);

// "1.2 KB", "500 MB"
std::string formatBytes(int64_t bytes);
// "12 ms", "1.5 s", "2 m 3.4 s"
std::string formatDuration(int64_t ms);

} // namespace zephra::runner
