#pragma once

// Reading the backend's JSON rows, where any member may be missing, null or of another type.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zephra::cloud::row_fields {

// A text member, or "" when it is missing or not text.
inline std::string str(const nlohmann::json &row, const char *key) {
	return row.is_object() && row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}

// A text member, or none when it is missing or not text.
inline std::optional<std::string> optStr(const nlohmann::json &row, const char *key) {
	if (row.is_object() && row.contains(key) && row[key].is_string()) return row[key].get<std::string>();
	return std::nullopt;
}

} // namespace zephra::cloud::row_fields
