#pragma once

// Iteration data: a CSV file (first row = names) or a JSON array of objects. One row per
// iteration; its values become the narrowest variable scope of that iteration.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra::runner {

// One row's values in the file's column (or key) order.
using DataRow = std::vector<std::pair<std::string, std::string>>;

struct DataFileResult {
	std::optional<std::vector<DataRow>> rows;
	std::string error; // the whole message, file name included
};

// CSV as RFC 4180 writes it: comma separated, fields in double quotes may hold commas, line
// breaks and doubled quotes; CRLF or LF line ends; a UTF-8 byte-order mark is dropped; blank
// lines are skipped. A row with fewer fields leaves the missing names empty; extra fields are
// an error (a misquoted line would otherwise shift every value after it).
DataFileResult parseCsv(std::string_view text);

// A JSON array of objects. String values are taken as they are; numbers, booleans and nested
// values as their JSON text; null as the empty string.
DataFileResult parseJsonRows(std::string_view text);

// Picks the format by extension (.csv, .json), else by the first non-blank character (`[`
// means JSON). Errors start with "Data file {name}: ".
DataFileResult readDataFile(const std::filesystem::path &file);

} // namespace zephra::runner
