#pragma once

// Reading an OpenAPI 3.x / Swagger 2.0 document from text: JSON, YAML, or the document a
// Swagger UI start-up script embeds. Every reader is bounded (size, nesting, node count), so
// a hostile or broken document ends as "not a document", never as a crash or a hang.

#include "interchange/shared/snippet_json_text.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zephra::interchange {

using Document = OrderedJson;

// Texts above this size are refused before parsing.
inline constexpr size_t MAX_DOCUMENT_BYTES = 64 * 1024 * 1024;
// Containers nested deeper than this make the text unreadable (JSON and YAML alike).
inline constexpr int MAX_DOCUMENT_DEPTH = 256;
// YAML aliases can repeat a subtree many times over; the expanded document may hold at most
// this many values.
inline constexpr size_t MAX_YAML_NODES = 4 * 1000 * 1000;

// An object whose `paths` is an object, with a string `openapi` starting "3" or `swagger`
// equal to "2.0".
bool isOpenApiDocument(const Document &document);

// The JSON text parsed with member order kept; nullopt when it is not JSON (or too deep/big).
std::optional<Document> parseDocumentJson(std::string_view text, bool *too_deep = nullptr);

// The YAML text (core schema: plain true/false/null/numbers are typed, quoted scalars are
// text) as the same JSON value; nullopt when it is not YAML or exceeds the limits.
// `over_limit`, when given, tells a document beyond the limits from one that is not YAML.
std::optional<Document> parseDocumentYaml(std::string_view text, bool *over_limit = nullptr);

// The document a Swagger UI start-up script embeds after `"swaggerDoc"`: from the first `{`
// after it to the brace that closes it (braces counted, strings not treated specially),
// parsed as JSON. Null when absent, unparsable, unclosed or not an OpenAPI document.
std::optional<Document> extractSwaggerDoc(std::string_view text);

} // namespace zephra::interchange
