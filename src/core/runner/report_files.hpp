#pragma once

// The reports for other programs, written into one folder: `zephra-run.json` (every request
// with its tests and the totals) and `zephra-run-junit.xml` (one test suite per request sent,
// one test case per test, as CI systems read JUnit files). Each outcome is appended to a
// `.partial` file as it arrives, so memory stays flat on long runs; `finish` completes the
// document and renames it into place, so a reader never sees half a report, and an
// interrupted run still leaves a whole one describing what ran.

#include "runner/run_report.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zephra::runner {

inline constexpr const char *JSON_REPORT_FILE = "zephra-run.json";
inline constexpr const char *JUNIT_REPORT_FILE = "zephra-run-junit.xml";

struct FileReporter {
	std::optional<Reporter> reporter;
	std::string error; // the folder or file could not be created
};

FileReporter jsonReporter(const std::filesystem::path &dir);
FileReporter junitReporter(const std::filesystem::path &dir);

// Text made safe for XML 1.0 character data and attribute values: markup characters
// escaped, characters XML cannot hold dropped, invalid UTF-8 replaced by U+FFFD.
std::string xmlEscape(std::string_view text);

} // namespace zephra::runner
