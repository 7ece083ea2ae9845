#pragma once

// JSON text exactly as the web platform writes it, so that generated code and imported bodies
// read the same as the UI's own serialisation: numbers in the shortest round-trip form with
// the script language's exponent rules, strings with only the mandatory escapes, no
// `ensure_ascii`. Also the script language's "value as text" conversion used for examples.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zephra::interchange {

using OrderedJson = nlohmann::ordered_json;

// A string literal in double quotes with JSON escapes (`"`, `\`, control characters).
std::string jsonQuote(std::string_view text);

// A number as the script language prints it: 5 (not 5.0), 0.1, 1e+21, 1e-7.
std::string jsNumber(double value);

// `String(value)`: strings as they are, numbers as above, `true`/`false`/`null`, arrays as
// their elements' texts joined by "," (null elements empty), objects "[object Object]".
std::string jsString(const OrderedJson &value);

// `JSON.stringify(value, null, gap)`: with an empty gap everything on one line; otherwise one
// member per line, each level indented by `gap` more.
std::string jsonStringify(const OrderedJson &value, std::string_view gap = "");

// Parses JSON text, keeping member order. Nesting deeper than `max_depth` counts as a parse
// failure, so later recursive walks over the value stay within the stack.
// `too_deep`, when given, tells a nesting failure from a syntax error.
std::optional<OrderedJson> parseJsonLimited(std::string_view text, int max_depth = 512, bool *too_deep = nullptr);

} // namespace zephra::interchange
