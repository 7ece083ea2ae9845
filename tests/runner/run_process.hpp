#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::testkit {

// A finished child process: its exit status (or 128 + signal), what it wrote, and its peak
// resident memory.
struct ProcessResult {
	int status = -1;
	std::string out;
	std::string err;
	long max_rss_kb = 0;
};

struct ProcessOptions {
	std::vector<std::pair<std::string, std::string>> env; // added to this process's environment
	std::filesystem::path cwd;                            // empty = this process's
	// Called with the child's pid while it runs (e.g. to send it a signal); may be empty.
	std::function<void(int pid)> while_running;
};

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options = {});

} // namespace zephra::testkit
