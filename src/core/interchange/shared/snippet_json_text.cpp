/*
 * Writes JSON and number text the way the script language does, and parses JSON into an
 * order-keeping value. jsNumber turns the shortest scientific form from to_chars into the
 * language's plain or exponent layout. jsonStringify recurses through stringify, which uses
 * jsonQuote and numberText and shares one indent string across all levels, and jsString gives the
 * String() conversion. parseJsonLimited drives the library's SAX parser with OrderedBuilder, which
 * keeps a stack of open containers plus the slot of the last key, and stops at the depth limit.
 */
#include "interchange/shared/snippet_json_text.hpp"

#include <charconv>
#include <memory>
#include <unordered_map>
#include <vector>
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
	// to_chars with a format but no precision gives the shortest digits that read back to the same
	// double, e.g. "1.234e+02" for 123.4 and "1e+21" for 1e21.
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
	// Example: 123.4 gives digits "1234" and exponent 2, so k = 4 and n = 3; the second branch
	// writes "123.4". 1e21 gives k = 1 and n = 22, past 21, so it falls to the exponent form
	// "1e+21".
	int n = exponent + 1; // position of the decimal point relative to the digits
	std::string out = negative ? "-" : "";
	// Whole numbers are padded with n - k zeros: 1.5e+03 gives digits "15" and n = 4, written
	// "1500".
	if (k <= n && n <= 21) {
		out += digits + std::string(static_cast<size_t>(n - k), '0');
	} else if (0 < n && n <= 21) {
		out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
	} else if (-6 < n && n <= 0) {
		out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
	} else {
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
	// Integers go through to_string rather than through double, so values beyond 2^53 keep all
	// their digits.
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
		// Binary values have no JSON form and are written as an empty object.
		out += "{}";
		return;
	case OrderedJson::value_t::array:
	case OrderedJson::value_t::object:
		break;
	}
	bool is_object = value.is_object();
	// Empty containers stay "{}" or "[]" on one line even when a gap is set.
	if (value.empty()) {
		out += is_object ? "{}" : "[]";
		return;
	}
	out.push_back(is_object ? '{' : '[');
	// The indent grows by one gap per level and is cut back to outer once the members are written,
	// so one string serves the whole recursion.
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

namespace {

// Builds an ordered value straight from the parser's events. The library's own builder looks
// every new member up in its object first, and an ordered object is a list: a document whose
// `paths` hold 100 000 operations took minutes. Here a large object keeps a hash of its keys
// instead. A repeated key keeps its first place and takes the last value, as the library does.
class OrderedBuilder {
public:
	// root receives the finished value, and max_depth caps how many containers may be open at
	// once.
	OrderedBuilder(OrderedJson &root, int max_depth) : root_(root), max_depth_(max_depth) {
	}

	bool null() {
		return place(OrderedJson(nullptr));
	}
	bool boolean(bool value) {
		return place(OrderedJson(value));
	}
	bool number_integer(OrderedJson::number_integer_t value) {
		return place(OrderedJson(value));
	}
	bool number_unsigned(OrderedJson::number_unsigned_t value) {
		return place(OrderedJson(value));
	}
	bool number_float(OrderedJson::number_float_t value, const OrderedJson::string_t &) {
		return place(OrderedJson(value));
	}
	bool string(OrderedJson::string_t &value) {
		return place(OrderedJson(std::move(value)));
	}
	bool binary(OrderedJson::binary_t &value) {
		return place(OrderedJson::binary(std::move(value)));
	}
	bool start_object(std::size_t) {
		return open(OrderedJson::object());
	}
	// Looks the name up among the open object's members: by hash once the object has an index,
	// otherwise by a linear scan. A repeated name points slot_ at the existing member, so the next
	// value overwrites it in place.
	bool key(OrderedJson::string_t &name) {
		Level &level = levels_.back();
		auto &members = level.value->get_ref<OrderedJson::object_t &>();
		// The ordered map is a vector of pairs underneath; treating it as one lets members be
		// appended without the map's own lookup.
		auto &items = static_cast<std::vector<std::pair<const std::string, OrderedJson>> &>(members);
		if (level.index) {
			if (auto found = level.index->find(name); found != level.index->end()) {
				slot_ = &items[found->second].second;
				return true;
			}
		} else {
			for (auto &item : items) {
				if (item.first == name) {
					slot_ = &item.second;
					return true;
				}
			}
		}
		// The index is built once, when an object reaches INDEX_FROM members, from every member so
		// far; after that, each new key is added as it is appended.
		if (!level.index && items.size() >= INDEX_FROM) {
			level.index = std::make_unique<std::unordered_map<std::string, size_t>>();
			for (size_t i = 0; i < items.size(); i++) {
				level.index->emplace(items[i].first, i);
			}
		}
		if (level.index) {
			level.index->emplace(name, items.size());
		}
		// A reallocation here moves the earlier members. No open level points into them, because a
		// child container is closed before its parent takes another key.
		items.emplace_back(std::move(name), OrderedJson());
		slot_ = &items.back().second;
		return true;
	}
	bool end_object() {
		// Popping the level also frees that object's key index.
		levels_.pop_back();
		return true;
	}
	bool start_array(std::size_t) {
		return open(OrderedJson::array());
	}
	bool end_array() {
		levels_.pop_back();
		return true;
	}
	template <class Exception>
	bool parse_error(std::size_t, const std::string &, const Exception &) {
		// Returning false stops the parse, and sax_parse then returns false.
		return false;
	}

	bool tooDeep() const {
		return too_deep_;
	}

private:
	// Objects up to this many members are searched in place: most are small.
	static constexpr size_t INDEX_FROM = 16;
	struct Level {
		OrderedJson *value;
		std::unique_ptr<std::unordered_map<std::string, size_t>> index;
	};

	// Where the next value goes: the root, the end of the open array, or the member just named.
	OrderedJson *put(OrderedJson value) {
		// A value with no open container is the document itself.
		if (levels_.empty()) {
			root_ = std::move(value);
			return &root_;
		}
		OrderedJson &top = *levels_.back().value;
		if (top.is_array()) {
			auto &items = top.get_ref<OrderedJson::array_t &>();
			items.push_back(std::move(value));
			return &items.back();
		}
		*slot_ = std::move(value);
		return slot_;
	}
	bool place(OrderedJson value) {
		put(std::move(value));
		return true;
	}
	bool open(OrderedJson empty) {
		// Checked before opening, so max_depth containers may be open and one more fails: with
		// max_depth 1, [1] parses and [[1]] does not.
		if (static_cast<int>(levels_.size()) >= max_depth_) {
			too_deep_ = true;
			return false;
		}
		// The empty container is placed where it belongs first; its address then becomes the new
		// top level.
		levels_.push_back(Level {put(std::move(empty)), nullptr});
		return true;
	}

	OrderedJson &root_;
	int max_depth_;
	bool too_deep_ = false;
	std::vector<Level> levels_;
	OrderedJson *slot_ = nullptr;
};

} // namespace

std::optional<OrderedJson> parseJsonLimited(std::string_view text, int max_depth, bool *too_deep_out) {
	OrderedJson parsed;
	OrderedBuilder builder(parsed, max_depth);
	bool ok = false;
	try {
		// strict is true, so nothing but whitespace may follow the value; comments are not
		// ignored.
		ok = OrderedJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
	} catch (const std::exception &) {
		ok = false;
	}
	if (too_deep_out) {
		*too_deep_out = builder.tooDeep();
	}
	// A depth failure also makes sax_parse return false; tooDeep is checked as well so the result
	// is nullopt either way.
	if (!ok || builder.tooDeep()) {
		return std::nullopt;
	}
	return parsed;
}

} // namespace zephra::interchange
