#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zephra::bridge {

// The JSON types an argument may be declared with.
enum class JsonType {
	Any,
	String,
	Boolean,
	Number,          // any JSON number
	Integer,         // a whole number, possibly negative
	UnsignedInteger, // a whole number >= 0
	Object,
	Array,
};

// One named argument of a command (or one key of a nested object argument).
struct ArgSpec {
	std::string key;
	JsonType type = JsonType::Any;
	bool required = true;
	// null is accepted in place of a value (e.g. `set_update_menu` with version null).
	bool nullable = false;
	// For objects: the keys checked inside it (reported with a dotted path, "req.url").
	std::vector<ArgSpec> fields;
	// For arrays: the spec every element must meet (its key is ignored).
	std::vector<ArgSpec> element;

	static ArgSpec required_(std::string key, JsonType type) {
		return ArgSpec {std::move(key), type, true, false, {}, {}};
	}
	static ArgSpec optional_(std::string key, JsonType type) {
		return ArgSpec {std::move(key), type, false, false, {}, {}};
	}
	ArgSpec &orNull() {
		nullable = true;
		return *this;
	}
	ArgSpec &withFields(std::vector<ArgSpec> f) {
		fields = std::move(f);
		return *this;
	}
	ArgSpec &ofElements(ArgSpec e) {
		element = {std::move(e)};
		return *this;
	}
};

const char *jsonTypeName(JsonType type);

// The string at `key` of an argument object; absent, null or any other type reads as nothing.
std::optional<std::string> optionalString(const nlohmann::json &args, const char *key);

// Checks `args` (an object) against `specs`. Unknown keys are ignored. On mismatch it returns
// the bridge's message: "invalid args `{argument}` for command `{command}`: {reason}".
std::optional<std::string> checkArgs(const std::string &command, const std::vector<ArgSpec> &specs,
                                     const nlohmann::json &args);

} // namespace zephra::bridge
