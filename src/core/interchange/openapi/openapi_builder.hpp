#pragma once

// Turns an OpenAPI 3.x / Swagger 2.0 document into one collection: a folder per tag, a
// request per operation with example values, collection auth from the security schemes and
// an environment holding `baseUrl` and the credentials' variables.

#include "interchange/openapi/openapi_document.hpp"
#include "interchange/shared/openapi_import_tree.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zephra::interchange {

// A synthesised example stops growing past this many values; what is left becomes `{}`, as a
// reference cycle does. Real documents stay far below; it keeps a document whose schemas fan
// out exponentially from taking unbounded time and memory.
inline constexpr size_t MAX_EXAMPLE_VALUES = 20000;
// Schemas nested deeper than this (through references) also stop at `{}`.
inline constexpr int MAX_EXAMPLE_DEPTH = 48;
// What one whole import may expand to, over all its operations: a small document whose
// references fan out gives every operation its full share above, so without a total a 13 KB
// file kept the program busy for a minute and over a gigabyte. Past either figure the import
// fails with IMPORT_TOO_LARGE instead.
// Real documents with a thousand large operations stay well below both.
inline constexpr size_t MAX_IMPORT_EXAMPLE_VALUES = 2000000;
inline constexpr size_t MAX_IMPORT_BODY_BYTES = 64u << 20;
inline constexpr std::string_view IMPORT_TOO_LARGE =
    "This document expands to too much to import: its references build example bodies of more than 64 MiB";

inline constexpr std::string_view EXAMPLE_EMAIL = "user@example.com";
inline constexpr std::string_view EXAMPLE_URL = "https://example.com";

struct OpenApiBuildOptions {
	data::OptString workspaceId;
	data::OptString ownerId;
	std::string sourceUrl;
};

struct OpenApiBuildResult {
	std::optional<openapi::ImportTree> tree;
	std::string error; // "Not a valid OpenAPI 3 or Swagger 2 document"
};

OpenApiBuildResult buildOpenApiCollection(const Document &document, const OpenApiBuildOptions &options);

// An example value for a schema, following local `$ref`s; a reference back to one of its
// own ancestors yields `{}`.
OrderedJson exampleFromSchema(const OrderedJson *schema, const Document &document);

// The API's base URL: the first server, else Swagger 2.0 host/basePath/schemes, else the
// origin of the URL the user gave, else empty. Never ends in "/".
std::string apiBaseUrl(const Document &document, std::string_view source_url);

// Collection auth from the first security scheme that maps to one (bearer, API key, basic).
data::AuthConfig authFromSecuritySchemes(const Document &document);

} // namespace zephra::interchange
