/*
 * Turns an iteration data file into rows of name–value pairs. CSV text goes through a quote-aware
 * splitter that builds records, and the first record supplies the column names for the rest. JSON
 * must be an array of objects whose values are turned into strings. `readDataFile` reads the file,
 * chooses a parser, adds the file name to any error, and rejects a result with no rows.
 */
#include "runner/data_file.hpp"

#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zephra::runner {

namespace {

DataFileResult failure(std::string message) {
	return DataFileResult {std::nullopt, std::move(message)};
}

std::string_view withoutBom(std::string_view text) {
	// Drops the 3-byte UTF-8 byte-order mark when present.
	if (text.substr(0, 3) == "\xEF\xBB\xBF") {
		text.remove_prefix(3);
	}
	return text;
}

// Splits CSV text into records of fields. Returns the line number of an unterminated quote
// through `error`.
std::vector<std::vector<std::string>> splitCsv(std::string_view text, std::string &error) {
	std::vector<std::vector<std::string>> records;
	std::vector<std::string> record;
	std::string field;
	bool quoted = false;
	bool field_started = false; // distinguishes an empty last field from a blank line
	size_t line = 1;
	size_t quote_line = 0;
	// A line with no characters pushes nothing, so blank lines vanish. "a," yields two fields, "a"
	// and "".
	auto end_record = [&] {
		if (field_started || !record.empty()) {
			record.push_back(std::move(field));
			records.push_back(std::move(record));
		}
		record.clear();
		field.clear();
		field_started = false;
	};
	for (size_t i = 0; i < text.size(); i++) {
		char c = text[i];
		if (quoted) {
			if (c == '"') {
				// Inside quotes, `""` stands for one literal quote and skips both characters.
				if (i + 1 < text.size() && text[i + 1] == '"') {
					field += '"';
					i++;
				} else {
					quoted = false;
				}
			} else {
				// Line breaks inside quotes belong to the field but still advance `line`, which
				// keeps later line numbers right.
				if (c == '\n') {
					line++;
				}
				field += c;
			}
			continue;
		}
		switch (c) {
		// A quote opens quoting even in the middle of a field: `ab"c,d"e` reads as one field,
		// `abc,de`.
		case '"':
			quoted = true;
			quote_line = line;
			field_started = true;
			break;
		case ',':
			record.push_back(std::move(field));
			field.clear();
			field_started = true;
			break;
		case '\r':
			// In CRLF the `\r` is skipped and the `\n` ends the record. A lone `\r` falls through
			// and ends the record by itself.
			if (i + 1 < text.size() && text[i + 1] == '\n') {
				break; // the \n ends the record
			}
			[[fallthrough]];
		case '\n':
			line++;
			end_record();
			break;
		default:
			field += c;
			field_started = true;
		}
	}
	if (quoted) {
		error = "unterminated quoted field starting on line " + std::to_string(quote_line);
		return {};
	}
	// Flushes the last record when the text does not end with a line break.
	end_record();
	return records;
}

} // namespace

DataFileResult parseCsv(std::string_view text) {
	std::string error;
	auto records = splitCsv(withoutBom(text), error);
	if (!error.empty()) {
		return failure(error);
	}
	if (records.empty()) {
		return failure("no header row");
	}
	const auto &names = records.front();
	std::vector<DataRow> rows;
	// Safe from underflow, because `records` was checked to be non-empty.
	rows.reserve(records.size() - 1);
	for (size_t r = 1; r < records.size(); r++) {
		const auto &fields = records[r];
		if (fields.size() > names.size()) {
			// The row number counts records with the header as 1, not physical lines.
			return failure("row " + std::to_string(r + 1) + " has " + std::to_string(fields.size()) + " fields but the header has " +
			               std::to_string(names.size()));
		}
		DataRow row;
		row.reserve(names.size());
		for (size_t c = 0; c < names.size(); c++) {
			// A short row gets "" for its missing trailing columns.
			row.emplace_back(names[c], c < fields.size() ? fields[c] : std::string());
		}
		rows.push_back(std::move(row));
	}
	return DataFileResult {std::move(rows), {}};
}

DataFileResult parseJsonRows(std::string_view text) {
	// Parses without throwing, and invalid JSON comes back as a discarded value.
	nlohmann::json document = nlohmann::json::parse(withoutBom(text), nullptr, false);
	if (document.is_discarded()) {
		return failure("not valid JSON");
	}
	if (!document.is_array()) {
		return failure("expected a JSON array of objects");
	}
	std::vector<DataRow> rows;
	rows.reserve(document.size());
	for (size_t i = 0; i < document.size(); i++) {
		const auto &item = document[i];
		if (!item.is_object()) {
			return failure("item " + std::to_string(i) + " is not an object");
		}
		DataRow row;
		// `items()` walks the keys in the json object's own order, which for the default
		// `nlohmann::json` is sorted by key.
		for (const auto &[key, value] : item.items()) {
			if (value.is_string()) {
				row.emplace_back(key, value.get<std::string>());
			} else if (value.is_null()) {
				row.emplace_back(key, std::string());
			} else {
				// Non-string values become compact JSON text: 42 gives "42", true gives "true",
				// and [1,2] gives "[1,2]".
				row.emplace_back(key, value.dump());
			}
		}
		rows.push_back(std::move(row));
	}
	return DataFileResult {std::move(rows), {}};
}

DataFileResult readDataFile(const std::filesystem::path &file) {
	std::string prefix = "Data file " + file.string() + ": ";
	std::ifstream in(file, std::ios::binary);
	if (!in) {
		return failure(prefix + std::strerror(errno));
	}
	std::ostringstream buffer;
	buffer << in.rdbuf();
	std::string text = buffer.str();
	// Lower-cased, so ".CSV" and ".Json" select a parser just as their lower-case forms do.
	std::string ext = base::asciiLower(file.extension().string());
	bool json = ext == ".json";
	if (ext != ".json" && ext != ".csv") {
		// Any other extension is sniffed: JSON only if the first non-blank character after the
		// byte-order mark is `[`, else CSV.
		auto first = withoutBom(text).find_first_not_of(" \t\r\n");
		json = first != std::string::npos && withoutBom(text)[first] == '[';
	}
	DataFileResult result = json ? parseJsonRows(text) : parseCsv(text);
	if (!result.rows) {
		result.error = prefix + result.error;
	} else if (result.rows->empty()) {
		return failure(prefix + "no data rows");
	}
	return result;
}

} // namespace zephra::runner
