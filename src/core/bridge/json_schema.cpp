/*
 * Validates command arguments against ArgSpec trees and words the reason for the first mismatch.
 * checkArgs walks the top-level specs. checkValue tests one value's type and recurses into object
 * fields through checkFields or into array elements, extending a path such as `req.url` or
 * `formData[2].key` at each step. Checking stops at the first failure, and an empty reason means
 * the value fits.
 */
#include "bridge/json_schema.hpp"

namespace zephra::bridge {

using nlohmann::json;

const char *jsonTypeName(JsonType type) {
	switch (type) {
	case JsonType::Any:
		return "any value";
	case JsonType::String:
		return "a string";
	case JsonType::Boolean:
		return "a boolean";
	case JsonType::Number:
		return "a number";
	case JsonType::Integer:
		return "an integer";
	case JsonType::UnsignedInteger:
		return "an unsigned integer";
	case JsonType::Object:
		return "an object";
	case JsonType::Array:
		return "an array";
	}
	// Reached only for a value outside the enumerators.
	return "a value";
}

namespace {

// Names the JSON type a value actually has: signed and unsigned integers both read as an integer,
// and floats read as a number.
const char *describe(const json &value) {
	switch (value.type()) {
	case json::value_t::null:
		return "null";
	case json::value_t::boolean:
		return "a boolean";
	case json::value_t::string:
		return "a string";
	case json::value_t::number_integer:
	case json::value_t::number_unsigned:
		return "an integer";
	case json::value_t::number_float:
		return "a number";
	case json::value_t::object:
		return "an object";
	case json::value_t::array:
		return "an array";
	default:
		return "an unsupported value";
	}
}

// Whole numbers count as integers even when they are stored as floats.
bool isWhole(const json &value) {
	if (value.is_number_integer()) {
		return true;
	}
	if (!value.is_number_float()) {
		return false;
	}
	// JavaScript sends 5 as 5, but a computed 5.0 may arrive as a float.
	double d = value.get<double>();
	// Round-trips through long long. 5.0 becomes 5 and back to 5.0, so it fits; 5.5 becomes 5,
	// which differs, so it does not.
	return d == static_cast<double>(static_cast<long long>(d));
}

bool fits(JsonType type, const json &value) {
	switch (type) {
	case JsonType::Any:
		return true;
	case JsonType::String:
		return value.is_string();
	case JsonType::Boolean:
		return value.is_boolean();
	case JsonType::Number:
		return value.is_number();
	case JsonType::Integer:
		return isWhole(value);
	case JsonType::UnsignedInteger:
		// Unsigned storage always fits. Signed storage fits from 0 up, so -3 is rejected. A float
		// must be whole and non-negative, so 7.0 fits and -2.0 does not.
		if (value.is_number_unsigned()) {
			return true;
		}
		if (value.is_number_integer()) {
			return value.get<long long>() >= 0;
		}
		return isWhole(value) && value.get<double>() >= 0;
	case JsonType::Object:
		return value.is_object();
	case JsonType::Array:
		return value.is_array();
	}
	return false;
}

// Returns the reason a value does not fit, or an empty string. `path` names the place inside
// the argument ("url", "formData[2].key") so a nested mistake is easy to find.
std::string checkValue(const ArgSpec &spec, const json &value, const std::string &path);

std::string checkFields(const std::vector<ArgSpec> &fields, const json &object, const std::string &prefix) {
	for (const auto &field : fields) {
		// Top-level fields keep their bare key; nested ones are joined with dots, so prefix `req`
		// and key `url` give `req.url`.
		std::string path = prefix.empty() ? field.key : prefix + "." + field.key;
		auto it = object.find(field.key);
		if (it == object.end()) {
			if (field.required) {
				return "missing required key `" + path + "`";
			}
			continue;
		}
		if (auto reason = checkValue(field, *it, path); !reason.empty()) {
			return reason;
		}
	}
	return {};
}

std::string checkValue(const ArgSpec &spec, const json &value, const std::string &path) {
	if (value.is_null()) {
		// Null passes when the spec allows it outright, or when the key is optional and has a
		// concrete type.
		if (spec.nullable || (!spec.required && spec.type != JsonType::Any)) {
			// An optional key sent as null reads like an absent key.
			return {};
		}
		// A required Any also accepts null. Only a required, non-nullable, typed key goes on to
		// the type check, and it fails there.
		if (spec.type == JsonType::Any) {
			return {};
		}
	}
	if (!fits(spec.type, value)) {
		std::string where = path.empty() ? "" : " at `" + path + "`";
		return std::string("expected ") + jsonTypeName(spec.type) + ", found " + describe(value) + where;
	}
	if (value.is_object() && !spec.fields.empty()) {
		return checkFields(spec.fields, value, path);
	}
	if (value.is_array() && !spec.element.empty()) {
		for (size_t i = 0; i < value.size(); i++) {
			// Every element is checked against the single element spec, with its index appended to
			// the path, so element 2 of `formData` reports as `formData[2]`.
			auto reason = checkValue(spec.element.front(), value[i], path + "[" + std::to_string(i) + "]");
			if (!reason.empty()) {
				return reason;
			}
		}
	}
	return {};
}

} // namespace

// A non-string value is treated the same as a missing key, so callers cannot tell the two apart.
std::optional<std::string> optionalString(const json &args, const char *key) {
	auto it = args.find(key);
	if (it == args.end() || !it->is_string()) {
		return std::nullopt;
	}
	return it->get<std::string>();
}

std::optional<std::string> checkArgs(const std::string &command, const std::vector<ArgSpec> &specs,
                                     const json &args) {
	auto message = [&](const std::string &argument, const std::string &reason) {
		return "invalid args `" + argument + "` for command `" + command + "`: " + reason;
	};
	// Non-object args fail before any spec is looked at, and the argument is named `args`.
	if (!args.is_object()) {
		return message("args", std::string("expected an object, found ") + describe(args));
	}
	for (const auto &spec : specs) {
		auto it = args.find(spec.key);
		if (it == args.end()) {
			if (spec.required) {
				return message(spec.key, "command " + command + " missing required key " + spec.key);
			}
			continue;
		}
		// Matches checkValue's null rule at the top level, so a null required key is reported as
		// missing rather than as a type mismatch.
		if (it->is_null() && spec.required && !spec.nullable && spec.type != JsonType::Any) {
			return message(spec.key, "command " + command + " missing required key " + spec.key);
		}
		// Nested reasons name the inner key; the argument stays the top-level one.
		std::string reason = checkValue(spec, *it, "");
		if (!reason.empty()) {
			return message(spec.key, reason);
		}
	}
	return std::nullopt;
}

} // namespace zephra::bridge
