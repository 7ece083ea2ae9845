/*
 * Writes JSON and number text the way the script language does, and parses JSON with a depth
 * limit. jsNumber rewrites the shortest scientific form from to_chars into the language's plain or
 * exponent layout. jsonStringify walks the value through stringify, which uses jsonQuote and
 * numberText and shares one indent string across levels, and jsString gives the String()
 * conversion. parseJsonLimited uses the library's parser with a callback that flags an over-deep
 * document.
 */
#include "interchange/snippet_json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zephra::interchange {

std::string jsonQuote(std::string_view text) {
	std::string out;
	out.reserve(text.size() + 2);
	out.push_back('"');
	for (char c : text) {
		switch (c) {
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\b': out += "\\b"; break;
		case '\f': out += "\\f"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		default:
			if (static_cast<unsigned char>(c) < 0x20) {
				char buf[8];
				std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
				out += buf;
			} else {
				out.push_back(c);
			}
		}
	}
	out.push_back('"');
	return out;
}

std::string jsNumber(double value) {
	if (std::isnan(value)) {
		return "NaN";
	}
	if (std::isinf(value)) {
		return value > 0 ? "Infinity" : "-Infinity";
	}
	if (value == 0) {
		return "0"; // also -0
	}
	// Shortest round-trip digits and the decimal exponent, then the script language's layout.
	char buf[64];
	auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
	std::string sci(buf, res.ptr);
	bool negative = sci[0] == '-';
	if (negative) {
		sci.erase(0, 1);
	}
	auto e_pos = sci.find('e');
	std::string mantissa = sci.substr(0, e_pos);
	int exponent = std::atoi(sci.c_str() + e_pos + 1);
	std::string digits;
	for (char c : mantissa) {
		if (c != '.') {
			digits.push_back(c);
		}
	}
	int k = static_cast<int>(digits.size());
	// Example: 0.00015 is 1.5e-04, so digits are "15", k = 2 and n = -3, and the third branch
	// writes "0.00015". 1e-7 gives n = -6 and takes the exponent branch, "1e-7".
	int n = exponent + 1; // position of the decimal point relative to the digits
	std::string out = negative ? "-" : "";
	if (k <= n && n <= 21) {
		out += digits + std::string(static_cast<size_t>(n - k), '0');
	} else if (0 < n && n <= 21) {
		out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
	} else if (-6 < n && n <= 0) {
		out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
	} else {
		// e is the exponent of the first digit, so 1.5e22 has n = 23 and writes "1.5e+22".
		int e = n - 1;
		out += digits.substr(0, 1);
		if (k > 1) {
			out += "." + digits.substr(1);
		}
		out += e >= 0 ? "e+" : "e-";
		out += std::to_string(std::abs(e));
	}
	return out;
}

namespace {

std::string numberText(const OrderedJson &value) {
	if (value.is_number_integer()) {
		return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
		                                  : std::to_string(value.get<std::int64_t>());
	}
	return jsNumber(value.get<double>());
}

void stringify(const OrderedJson &value, std::string_view gap, std::string &indent, std::string &out) {
	switch (value.type()) {
	case OrderedJson::value_t::null:
	case OrderedJson::value_t::discarded:
		out += "null";
		return;
	case OrderedJson::value_t::boolean:
		out += value.get<bool>() ? "true" : "false";
		return;
	case OrderedJson::value_t::number_integer:
	case OrderedJson::value_t::number_unsigned:
		out += numberText(value);
		return;
	case OrderedJson::value_t::number_float: {
		double d = value.get<double>();
		// Non-finite floats become null, as JSON.stringify writes them; jsNumber alone would give
		// NaN or Infinity.
		out += std::isfinite(d) ? jsNumber(d) : "null";
		return;
	}
	case OrderedJson::value_t::string:
		out += jsonQuote(value.get_ref<const std::string &>());
		return;
	case OrderedJson::value_t::binary:
		out += "{}";
		return;
	case OrderedJson::value_t::array:
	case OrderedJson::value_t::object:
		break;
	}
	bool is_object = value.is_object();
	if (value.empty()) {
		out += is_object ? "{}" : "[]";
		return;
	}
	out.push_back(is_object ? '{' : '[');
	// The indent grows by one gap per level and is cut back to outer afterwards, so all nested
	// calls share the same string.
	size_t outer = indent.size();
	indent += gap;
	bool first = true;
	for (auto it = value.begin(); it != value.end(); ++it) {
		if (!first) {
			out.push_back(',');
		}
		first = false;
		if (!gap.empty()) {
			out.push_back('\n');
			out += indent;
		}
		if (is_object) {
			out += jsonQuote(it.key());
			out += gap.empty() ? ":" : ": ";
		}
		stringify(it.value(), gap, indent, out);
	}
	indent.resize(outer);
	// With a gap, the closing bracket goes on its own line at the enclosing level's indent.
	if (!gap.empty()) {
		out.push_back('\n');
		out += indent;
	}
	out.push_back(is_object ? '}' : ']');
}

} // namespace

std::string jsString(const OrderedJson &value) {
	switch (value.type()) {
	case OrderedJson::value_t::string:
		return value.get<std::string>();
	case OrderedJson::value_t::null:
		return "null";
	case OrderedJson::value_t::boolean:
		return value.get<bool>() ? "true" : "false";
	case OrderedJson::value_t::number_integer:
	case OrderedJson::value_t::number_unsigned:
	case OrderedJson::value_t::number_float:
		return numberText(value);
	case OrderedJson::value_t::array: {
		std::string out;
		bool first = true;
		for (const auto &element : value) {
			if (!first) {
				out.push_back(',');
			}
			first = false;
			// Null elements leave an empty place between commas: [1,null,2] gives "1,,2".
			if (!element.is_null()) {
				out += jsString(element);
			}
		}
		return out;
	}
	default:
		// Objects, binary values and discarded values all fall here.
		return "[object Object]";
	}
}

std::string jsonStringify(const OrderedJson &value, std::string_view gap) {
	std::string out;
	std::string indent;
	stringify(value, gap, indent, out);
	return out;
}

std::optional<OrderedJson> parseJsonLimited(std::string_view text, int max_depth, bool *too_deep_out) {
	bool too_deep = false;
	// The callback runs for each parse event with the current depth. The first container that
	// starts at depth max_depth or deeper sets too_deep for the rest of the parse.
	auto guard = [&](int depth, OrderedJson::parse_event_t event, OrderedJson &) {
		if ((event == OrderedJson::parse_event_t::object_start || event == OrderedJson::parse_event_t::array_start) &&
		    depth >= max_depth) {
			too_deep = true;
		}
		// Once too deep, keep nothing more: the result is thrown away anyway.
		return !too_deep;
	};
	// With allow_exceptions false, a syntax error gives a discarded value instead of throwing.
	OrderedJson parsed = OrderedJson::parse(text.begin(), text.end(), guard, false);
	if (too_deep_out) {
		*too_deep_out = too_deep;
	}
	// A too-deep document is rejected even when the parser still returned a value.
	if (parsed.is_discarded() || too_deep) {
		return std::nullopt;
	}
	return parsed;
}

} // namespace zephra::interchange
