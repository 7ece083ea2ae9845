// Reading loosely typed values (backend rows, hand-edited files) into record fields.

#include "data/records.hpp"

#include "data/record_fields.hpp"

namespace zephra::data {

using namespace record_fields;

// ---- coercions -----------------------------------------------------------------------------

std::string coerceText(const json *value, const std::string &fallback) {
	// Null or missing gives the fallback. Numbers use numberText, so 2.0 becomes "2"; arrays and
	// objects become their dumped JSON text.
	if (!value || value->is_null()) {
		return fallback;
	}
	if (value->is_string()) {
		return value->get<std::string>();
	}
	if (value->is_boolean()) {
		return value->get<bool>() ? "true" : "false";
	}
	if (value->is_number()) {
		return numberText(value->get<double>());
	}
	return value->dump();
}

OptString coerceOptionalText(const json *value) {
	// Only a non-blank string counts; numbers, booleans and whitespace-only strings give nullopt.
	if (!value || !value->is_string() || base::isBlank(value->get_ref<const std::string &>(), base::ASCII_SPACE)) {
		return std::nullopt;
	}
	return value->get<std::string>();
}

double coerceSortOrder(const json *value) {
	// A finite number is taken first. A string is read with strtod and may only be followed by
	// whitespace, so " 1.5 " gives 1.5 and "1.5x" gives 0.
	if (auto d = numberOf(value)) {
		return *d;
	}
	if (value && value->is_string()) {
		const std::string &s = value->get_ref<const std::string &>();
		if (base::isBlank(s, base::ASCII_SPACE)) {
			return 0;
		}
		char *end = nullptr;
		double d = std::strtod(s.c_str(), &end);
		while (end && *end && std::isspace(static_cast<unsigned char>(*end))) {
			++end;
		}
		if (end && *end == '\0' && std::isfinite(d)) {
			return d;
		}
	}
	return 0;
}

bool coerceFavorite(const json *value, bool fallback) {
	if (!value || value->is_null()) {
		return fallback;
	}
	if (value->is_boolean()) {
		return value->get<bool>();
	}
	if (value->is_number()) {
		return value->get<double>() != 0;
	}
	if (value->is_string()) {
		const auto &s = value->get_ref<const std::string &>();
		// Only the exact strings "1" and "true" are true. Any other string is false, not the
		// fallback.
		return s == "1" || s == "true";
	}
	return fallback;
}

json numberJson(double value) {
	// A whole value below 2^53 in magnitude is emitted as an integer, so 3.0 serialises as 3;
	// anything else stays a double.
	if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.007199254740992e15) {
		return static_cast<std::int64_t>(value);
	}
	return value;
}

} // namespace zephra::data
