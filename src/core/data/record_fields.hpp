#pragma once

// Pieces the record files share (never included outside src/core/data): field access on JSON
// that never throws, and the readers every form of a record uses for its nested blocks.

#include "data/record_readers.hpp"
#include "data/records.hpp"

#include "base/bounded_json.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace zephra::data::record_fields {

using nlohmann::json;

// ---- JSON access that never throws ---------------------------------------------------------

inline const json *field(const json &j, const char *key) {
	if (!j.is_object()) {
		return nullptr;
	}
	auto it = j.find(key);
	return it == j.end() ? nullptr : &*it;
}

using readers::NlohmannNode;

inline std::string getStr(const json &j, const char *key, const std::string &fallback = {}) {
	return readers::str(NlohmannNode {&j}, key, fallback);
}

inline OptString getOptStr(const json &j, const char *key) {
	return readers::optStr(NlohmannNode {&j}, key);
}

inline bool getBool(const json &j, const char *key, bool fallback) {
	return readers::boolean(NlohmannNode {&j}, key, fallback);
}

inline std::optional<double> numberOf(const json *v) {
	return v ? readers::finiteNumber(std::optional<NlohmannNode>(NlohmannNode {v})) : std::nullopt;
}

inline std::int64_t getInt(const json &j, const char *key, std::int64_t fallback) {
	return readers::integer(NlohmannNode {&j}, key, fallback);
}

inline double getNumber(const json &j, const char *key, double fallback) {
	return readers::number(NlohmannNode {&j}, key, fallback);
}

inline json opt(const OptString &s) {
	return s ? json(*s) : json(nullptr);
}

// A JSON field of a backend row or payload: text is parsed, other values used as they are,
// null/missing/unparseable give nullopt (the caller's fallback).
inline std::optional<json> remoteJson(const json *v) {
	if (!v || v->is_null()) {
		return std::nullopt;
	}
	if (v->is_string()) {
		auto parsed = base::parseBoundedJson(v->get_ref<const std::string &>());
		if (!parsed.value || parsed.value->is_null()) {
			return std::nullopt;
		}
		return std::move(*parsed.value);
	}
	return *v;
}

template <typename T>
inline std::vector<T> listOf(const json *v) {
	std::vector<T> out;
	if (v && v->is_array()) {
		out.reserve(v->size());
		for (const auto &element : *v) {
			if (element.is_object()) {
				out.push_back(element.get<T>());
			}
		}
	}
	return out;
}

// JS-like text of a number: whole numbers without a fraction.
inline std::string numberText(double d) {
	if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.007199254740992e15) {
		return std::to_string(static_cast<std::int64_t>(d));
	}
	return json(d).dump();
}

// ---- shared pieces of the JSON forms -------------------------------------------------------

inline AuthConfig authFrom(const json &j, const AuthConfig &fallback) {
	return readers::auth(NlohmannNode {&j}, fallback);
}

inline BodyConfig bodyFrom(const json &j, const BodyConfig &fallback) {
	return readers::body(NlohmannNode {&j}, fallback);
}

inline RequestSettings settingsFrom(const json &j, const RequestSettings &fallback) {
	return readers::settings(NlohmannNode {&j}, fallback);
}

inline RequestScripts scriptsFrom(const json &j) {
	return readers::scripts(NlohmannNode {&j});
}

inline const ColumnValue *column(const RowView &row, const char *name) {
	return row.find(name);
}

inline json variablesJson(const std::vector<VariableRow> &variables) {
	return json(blankSecretValues(variables));
}

// A required id-like field of a backend row: present and not blank after coercion.
inline OptString requiredText(const json &row, const char *key) {
	const json *v = field(row, key);
	if (!v || v->is_null()) {
		return std::nullopt;
	}
	std::string text = coerceText(v, "");
	if (base::isBlank(text, base::ASCII_SPACE)) {
		return std::nullopt;
	}
	return text;
}

} // namespace zephra::data::record_fields
