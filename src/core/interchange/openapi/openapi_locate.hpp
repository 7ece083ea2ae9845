#pragma once

// Finding an OpenAPI document from what the user typed: the URL of the document, of a Swagger
// UI page, or of the API's site. Likely locations are guessed and fetched one after another;
// the first that holds a document wins.

#include "interchange/openapi/openapi_document.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::interchange {

inline constexpr std::string_view SWAGGER_IMPORT_USER_AGENT = "Zephra-Swagger-Import";
inline constexpr std::string_view SWAGGER_IMPORT_ACCEPT = "application/json, text/javascript, */*";
inline constexpr int SWAGGER_IMPORT_TIMEOUT_MS = 30000;
// At most this many failure notes are listed under "Tried:".
inline constexpr size_t MAX_TRIED_NOTES = 8;

// What one fetch brought back. A failed fetch carries the error's message when it has one; a
// failure without a message (the transfer's own error text) is reported as "fetch failed".
struct FetchedText {
	bool ok = false;
	int status = 0;
	std::string body;
	std::string content_type;
	std::optional<std::string> error_message;

	static FetchedText response(int status, std::string body, std::string content_type = {}) {
		return FetchedText {true, status, std::move(body), std::move(content_type), std::nullopt};
	}
	static FetchedText failure(std::optional<std::string> message = std::nullopt) {
		return FetchedText {false, 0, {}, {}, std::move(message)};
	}
};

// Fetches one URL and waits for the answer. Replaceable so tests and tools can serve texts.
using DocumentFetcher = std::function<FetchedText(const std::string &url)>;

// The locations to try, in order and without duplicates; empty for a blank input. Throws
// std::invalid_argument("Enter a valid http{s} URL") when the input is not an absolute URL.
std::vector<std::string> candidateDocumentUrls(std::string_view input);

struct LoadedDocument {
	std::string source_url;   // the input as given
	std::string resolved_url; // the candidate that held the document
	Document document;
};

// Tries the candidates strictly one after another. Failure: the exact message
// ("Enter a valid http{s} URL", or "Could not load an OpenAPI document from that URL." with
// the "Tried:" notes).
struct LoadResult {
	std::optional<LoadedDocument> loaded;
	std::string error;
};
LoadResult loadOpenApiDocument(std::string_view input, const DocumentFetcher &fetcher);

} // namespace zephra::interchange
