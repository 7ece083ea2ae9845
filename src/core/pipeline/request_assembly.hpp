#pragma once

#include "data/records.hpp"
#include "http/http_payload.hpp"
#include "pipeline/variables.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::pipeline {

// A request ready for `execute_http`, with the names that did not resolve. The caller refuses
// to send while either list is non-empty.
struct ResolvedPayload {
	http::HttpRequestPayload payload;
	std::vector<std::string> unresolved;
	std::vector<std::string> deniedSecrets;
	// A body that cannot be built as the user wrote it (GraphQL variables that are not a JSON
	// object); the caller refuses to send with this text.
	std::string bodyProblem;
};

// Substitutes every text field of the draft, adds the authentication header (or API-key query
// row), rebuilds the query string from the rows and picks the body of the draft's mode.
// `collection_auth` is the authentication of the draft's collection, nullopt when there is no
// such collection (an inheriting draft then sends no authentication).
ResolvedPayload assembleRequest(const data::RequestRecord &draft, const std::optional<data::AuthConfig> &collection_auth,
                                const VariableScope &scope);

// `Basic` credentials: user, colon, password, Base64. Text up to U+00FF is taken one byte per
// character (ISO-8859-1); text with any character beyond that is sent as its UTF-8 bytes, the
// encoding servers that accept such names expect.
std::string basicCredentials(std::string_view user, std::string_view password);

// The `req` object of `execute_http`: the body key of the payload's mode only. Taken by value
// so a caller that is done with the payload can move a large body in instead of copying it.
nlohmann::json payloadToJson(http::HttpRequestPayload payload);
// `{payload, unresolved, deniedSecrets}`, the result of `assemble_request`.
nlohmann::json resolvedPayloadToJson(ResolvedPayload resolved);

} // namespace zephra::pipeline
