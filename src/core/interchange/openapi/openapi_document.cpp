/*
 * Reads OpenAPI and Swagger documents from JSON or YAML into the shared Document type, and tells
 * whether a parsed value is such a document. JSON goes through a byte and depth limit. YAML is
 * loaded by yaml-cpp and then converted node by node under the same depth limit and a node budget.
 * Plain scalars are typed by YAML 1.2 core rules, and map members keep their source order.
 * extractSwaggerDoc finds a document embedded under "swaggerDoc" in other text and accepts it only
 * if it passes isOpenApiDocument.
 */
#include "interchange/openapi/openapi_document.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <unordered_map>

namespace zephra::interchange {

// Requires an object `paths`, and either an `openapi` string starting with '3' or a `swagger`
// string equal to "2.0".
bool isOpenApiDocument(const Document &document) {
	if (!document.is_object()) {
		return false;
	}
	auto paths = document.find("paths");
	if (paths == document.end() || !paths->is_object()) {
		return false;
	}
	if (auto openapi = document.find("openapi"); openapi != document.end() && openapi->is_string()) {
		const auto &text = openapi->get_ref<const std::string &>();
		if (!text.empty() && text[0] == '3') {
			return true;
		}
	}
	auto swagger = document.find("swagger");
	return swagger != document.end() && swagger->is_string() && swagger->get_ref<const std::string &>() == "2.0";
}

std::optional<Document> parseDocumentJson(std::string_view text, bool *too_deep) {
	if (text.size() > MAX_DOCUMENT_BYTES) {
		return std::nullopt;
	}
	return parseJsonLimited(text, MAX_DOCUMENT_DEPTH, too_deep);
}

namespace {

struct YamlBudget {
	size_t nodes = 0;
	bool exceeded = false;
};

bool matches(const std::string &text, const std::regex &pattern) {
	return std::regex_match(text, pattern);
}

const std::regex DECIMAL_INT("[-+]?[0-9]+");
const std::regex OCTAL_INT("0o[0-7]+");
const std::regex HEX_INT("0x[0-9a-fA-F]+");
const std::regex FLOAT("[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?");
const std::regex INFINITE("[-+]?\\.(inf|Inf|INF)");
const std::regex NOT_A_NUMBER("\\.(nan|NaN|NAN)");

// A plain scalar under the YAML 1.2 core schema.
Document plainScalar(const std::string &text) {
	// An empty scalar and the three spellings of null read as null, as under YAML 1.2 core rules.
	if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
		return nullptr;
	}
	if (text == "true" || text == "True" || text == "TRUE") {
		return true;
	}
	if (text == "false" || text == "False" || text == "FALSE") {
		return false;
	}
	char first = text[0];
	// Text that cannot start a number stays a string without any regex being run.
	bool numeric_start = (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.';
	if (!numeric_start) {
		return text;
	}
	if (matches(text, DECIMAL_INT)) {
		std::string_view digits = text;
		// from_chars does not accept a leading '+', so it is removed first.
		if (digits.front() == '+') {
			digits.remove_prefix(1);
		}
		std::int64_t value = 0;
		auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
		if (res.ec == std::errc() && res.ptr == digits.data() + digits.size()) {
			return value;
		}
		// Integers outside int64 range, such as 20 nines, fall back to a double.
		return std::strtod(text.c_str(), nullptr);
	}
	// "0o17" reads as 15 and "0x1F" as 31, skipping the two-letter prefix.
	if (matches(text, OCTAL_INT)) {
		return static_cast<std::int64_t>(std::strtoll(text.c_str() + 2, nullptr, 8));
	}
	if (matches(text, HEX_INT)) {
		return static_cast<std::int64_t>(std::strtoll(text.c_str() + 2, nullptr, 16));
	}
	if (matches(text, FLOAT)) {
		return std::strtod(text.c_str(), nullptr);
	}
	if (matches(text, INFINITE)) {
		return text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
	}
	if (matches(text, NOT_A_NUMBER)) {
		return std::numeric_limits<double>::quiet_NaN();
	}
	return text;
}

Document scalarValue(const YAML::Node &node) {
	const std::string &tag = node.Tag();
	const std::string &text = node.Scalar();
	// "!" marks a quoted scalar, which stays text even when it looks like a number.
	if (tag == "!" || tag == "tag:yaml.org,2002:str") {
		return text;
	}
	if (tag == "?" || tag.empty()) {
		return plainScalar(text);
	}
	// Other explicit tags (!!int, !!float, !!bool, !!null, custom ones): read the text by the
	// core schema, falling back to the text itself.
	return plainScalar(text);
}

// Counts every node against MAX_YAML_NODES and stops at MAX_DOCUMENT_DEPTH. It sets
// `budget.exceeded` so the caller can tell a limit from other failures; a false return stops the
// whole conversion.
bool convert(const YAML::Node &node, Document &out, int depth, YamlBudget &budget) {
	if (++budget.nodes > MAX_YAML_NODES || depth > MAX_DOCUMENT_DEPTH) {
		budget.exceeded = true;
		return false;
	}
	switch (node.Type()) {
	case YAML::NodeType::Undefined:
	case YAML::NodeType::Null:
		out = nullptr;
		return true;
	case YAML::NodeType::Scalar:
		out = scalarValue(node);
		return true;
	case YAML::NodeType::Sequence:
		out = Document::array();
		// The first element that fails ends the conversion.
		for (const auto &item : node) {
			Document element;
			if (!convert(item, element, depth + 1, budget)) {
				return false;
			}
			out.push_back(std::move(element));
		}
		return true;
	case YAML::NodeType::Map: {
		out = Document::object();
		// Members go straight to the end of the ordered list; a hash of the keys finds repeats,
		// where a lookup in the list itself made large maps (100 000 paths) quadratic.
		auto &items = static_cast<std::vector<std::pair<const std::string, Document>> &>(out.get_ref<Document::object_t &>());
		std::unordered_map<std::string, size_t> index;
		for (const auto &entry : node) {
			std::string key;
			if (entry.first.IsScalar()) {
				key = entry.first.Scalar();
			} else if (entry.first.IsNull()) {
				key = "null";
			} else {
				// A collection used as a key has no JSON spelling: the member is left out.
				continue;
			}
			Document value;
			if (!convert(entry.second, value, depth + 1, budget)) {
				return false;
			}
			// A repeated key overwrites the earlier value but keeps the position where the key
			// first appeared.
			if (auto found = index.find(key); found != index.end()) {
				items[found->second].second = std::move(value);
			} else {
				index.emplace(key, items.size());
				items.emplace_back(std::move(key), std::move(value));
			}
		}
		return true;
	}
	}
	// Any node type not handled above fails the conversion.
	return false;
}

} // namespace

// `over_limit` is reset first and set only for the byte limit or an exceeded node or depth budget.
// yaml-cpp syntax errors leave it false.
std::optional<Document> parseDocumentYaml(std::string_view text, bool *over_limit) {
	if (over_limit) {
		*over_limit = false;
	}
	if (text.size() > MAX_DOCUMENT_BYTES) {
		if (over_limit) {
			*over_limit = true;
		}
		return std::nullopt;
	}
	try {
		YAML::Node root = YAML::Load(std::string(text));
		Document out;
		YamlBudget budget;
		if (!convert(root, out, 0, budget)) {
			if (over_limit) {
				*over_limit = budget.exceeded;
			}
			return std::nullopt;
		}
		return out;
	} catch (const std::exception &) {
		// yaml-cpp reports bad syntax and its own nesting limit by exception.
		return std::nullopt;
	}
}

std::optional<Document> extractSwaggerDoc(std::string_view text) {
	// Counts braces from the first '{' after the "swaggerDoc" key to find the matching '}'. Only
	// that span is parsed as JSON.
	auto marker = text.find("\"swaggerDoc\"");
	if (marker == std::string_view::npos) {
		return std::nullopt;
	}
	auto open = text.find('{', marker);
	if (open == std::string_view::npos) {
		return std::nullopt;
	}
	long depth = 0;
	for (size_t i = open; i < text.size(); ++i) {
		if (text[i] == '{') {
			++depth;
		} else if (text[i] == '}' && --depth == 0) {
			auto parsed = parseDocumentJson(text.substr(open, i - open + 1));
			// The span must parse and pass isOpenApiDocument, otherwise nothing is returned. A '{'
			// with no match also returns nothing.
			if (parsed && isOpenApiDocument(*parsed)) {
				return parsed;
			}
			return std::nullopt;
		}
	}
	return std::nullopt;
}

} // namespace zephra::interchange
