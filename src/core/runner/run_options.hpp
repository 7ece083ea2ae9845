#pragma once

// The command line of `zephra run`, read into plain values. Reading never exits: a mistake
// comes back as the message the command prints before ending with status 2.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::runner {

struct RunOptions {
	std::string source;              // a collection file, or a collection/folder name or id
	std::optional<int> iterations;   // --iterations N (N ≥ 1)
	std::optional<std::string> data; // --data FILE
	std::vector<std::string> folders;
	uint64_t delay_request_ms = 0;
	std::optional<uint64_t> timeout_request_ms; // overrides every request's own time-out
	bool bail = false;
	bool insecure = false;
	std::vector<std::pair<std::string, std::string>> env_vars; // --env-var KEY=VALUE, in order
	std::optional<std::string> environment;                    // a name or an environment file
	std::optional<std::string> globals;                        // a globals file
	int parallel = 1;
	bool reporter_cli = true;
	bool reporter_json = false;
	bool reporter_junit = false;
	std::string out_dir = "zephra-reports";
	bool no_color = false;
	bool help = false;
};

struct ParsedOptions {
	RunOptions options;
	std::string error; // empty when the command line was fine
};

// `args` are the words after `run`.
ParsedOptions parseRunOptions(const std::vector<std::string> &args);

extern const char RUN_USAGE[];

} // namespace zephra::runner
