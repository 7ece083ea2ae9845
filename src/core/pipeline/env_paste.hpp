#pragma once

#include "data/records.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zephra::pipeline {

// One variable read from pasted `KEY=value` / `KEY: value` lines.
struct PastedVariable {
	std::string key;
	std::string value;
	bool secret = false;
};

// A line that was not a variable, with its 1-based number and the reason.
struct SkippedLine {
	int line = 0;
	std::string reason; // "Expected KEY=value or KEY: value" or "Missing variable name"
};

struct PasteParse {
	std::vector<PastedVariable> entries;
	std::vector<SkippedLine> skipped; // blank and comment lines are not listed
};

// Reads `.env`-style text: `export` prefixes, quotes around keys and values, `#` and `//`
// comments; a key repeated later (ignoring case) only overwrites the earlier value.
PasteParse parseEnvPaste(std::string_view text);

// "Skipped {n} line{s} that weren’t KEY=value."
std::string skippedLinesMessage(size_t count);

enum class PasteMode { Merge, Replace };

// The environment's new variable list. Merge keeps the existing keyed rows (matched without
// regard to case, keeping their ids), replacing or appending pasted entries; Replace keeps only
// the pasted entries. Rows whose key and value are both empty are dropped.
std::vector<data::VariableRow> applyPastedVariables(const std::vector<data::VariableRow> &existing,
                                                    const std::vector<PastedVariable> &entries, PasteMode mode);

// "Updated “{environment}” with {n} variable{s}" / "Added {n} variable{s} to “{name}”".
std::string pasteUpdatedMessage(std::string_view environment, size_t count);
std::string pasteAddedMessage(std::string_view environment, size_t count);

void to_json(nlohmann::json &j, const PastedVariable &v);
void from_json(const nlohmann::json &j, PastedVariable &v);
void to_json(nlohmann::json &j, const SkippedLine &s);

} // namespace zephra::pipeline
