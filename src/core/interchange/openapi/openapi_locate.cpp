/*
 * Turns what the user typed into an ordered list of candidate URLs, then tries each through a
 * caller-supplied fetcher until one yields an OpenAPI document. candidateDocumentUrls derives the
 * candidates from the input's origin and path. loadOpenApiDocument fetches them in turn, and
 * readBody decides per body whether it is an embedded script document, JSON or YAML. Every failed
 * candidate leaves a one-line note, and the first of these notes form the final error message.
 */
#include "interchange/openapi/openapi_locate.hpp"

#include "interchange/shared/snippet_url.hpp"
#include "pipeline/text_util.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace zephra::interchange {

namespace {

constexpr std::string_view INVALID_URL = "Enter a valid http{s} URL";
constexpr std::string_view ARROW = " \xE2\x86\x92 ";

std::string withoutTrailingSlashes(std::string text) {
	while (!text.empty() && text.back() == '/') {
		text.pop_back();
	}
	return text;
}

bool endsWith(std::string_view text, std::string_view suffix) {
	return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isBlank(std::string_view text) {
	return pipeline::trimJs(text).empty();
}

// Reads one fetched body. Returns the document, or sets `note` to why not.
std::optional<Document> readBody(const std::string &url, const std::string &body, std::string &note) {
	// A URL ending in ".js", or a body that mentions "swaggerDoc", is treated as a start-up
	// script. Such a body is never retried as JSON or YAML, even when extraction fails.
	if (endsWith(url, ".js") || body.find("\"swaggerDoc\"") != std::string::npos) {
		if (auto doc = extractSwaggerDoc(body)) {
			return doc;
		}
		note = "no swaggerDoc";
		return std::nullopt;
	}
	if (body.size() > MAX_DOCUMENT_BYTES) {
		note = "document larger than 64 MiB";
		return std::nullopt;
	}
	// Lets a JSON text refused for depth be reported as such, rather than falling through to the
	// YAML reader.
	bool too_deep = false;
	if (auto doc = parseDocumentJson(body, &too_deep)) {
		if (isOpenApiDocument(*doc)) {
			return doc;
		}
		note = "JSON is not OpenAPI/Swagger";
		return std::nullopt;
	}
	if (too_deep) {
		note = "document nested too deeply";
		return std::nullopt;
	}
	// Many APIs publish their description as YAML only.
	bool over_limit = false;
	// Nearly any text parses as a YAML scalar, so only an object or array counts as a parsed
	// document. Anything else ends at "not JSON".
	if (auto doc = parseDocumentYaml(body, &over_limit); doc && (doc->is_object() || doc->is_array())) {
		if (isOpenApiDocument(*doc)) {
			return doc;
		}
		note = "YAML is not OpenAPI/Swagger";
		return std::nullopt;
	}
	if (over_limit) {
		note = "document nested too deeply or too large";
		return std::nullopt;
	}
	note = "not JSON";
	return std::nullopt;
}

} // namespace

std::vector<std::string> candidateDocumentUrls(std::string_view input) {
	std::string_view trimmed = pipeline::trimJs(input);
	if (trimmed.empty()) {
		return {};
	}
	auto url = parseWebUrl(trimmed);
	if (!url) {
		throw std::invalid_argument(std::string(INVALID_URL));
	}
	// The fragment is cleared so that the first candidate, built from href(), does not carry it.
	url->fragment.clear();
	const std::string origin = url->origin();
	const std::string path = withoutTrailingSlashes(url->path);

	std::vector<std::string> out;
	// Keeps first-seen order and drops repeats. For example, the full URL and origin plus path are
	// often the same string.
	auto add = [&](std::string candidate) {
		if (std::find(out.begin(), out.end(), candidate) == out.end()) {
			out.push_back(std::move(candidate));
		}
	};
	// Example: for origin O and path "/api/docs/", the order is: O/api/docs; O/api/docs-json; the
	// six well-known root paths; O/api/docs/swagger.json; O/api/docs/openapi.json;
	// O/api/docs/swagger-ui-init.js; and last O/api-json. Origin plus path is skipped as a
	// duplicate of the first entry.
	add(withoutTrailingSlashes(url->href()));
	if (!path.empty()) {
		add(origin + path);
		add(origin + path + "-json");
	}
	for (const char *well_known :
	     {"/openapi.json", "/swagger.json", "/v3/api-docs", "/api-docs", "/swagger/v1/swagger.json", "/api/swagger.json"}) {
		add(origin + well_known);
	}
	if (!path.empty()) {
		add(origin + path + "/swagger.json");
		add(origin + path + "/openapi.json");
		add(origin + path + "/swagger-ui-init.js");
		// For a one-segment path such as "/docs", the last slash is the leading one. The parent is
		// then empty and no parent candidate is added.
		std::string parent = path.substr(0, path.rfind('/'));
		if (!parent.empty()) {
			add(origin + parent + "-json");
		}
	}
	return out;
}

LoadResult loadOpenApiDocument(std::string_view input, const DocumentFetcher &fetcher) {
	std::vector<std::string> candidates;
	try {
		candidates = candidateDocumentUrls(input);
	} catch (const std::invalid_argument &e) {
		// The invalid-URL text becomes the whole error, with no "Tried:" list.
		return LoadResult {std::nullopt, e.what()};
	}
	std::vector<std::string> notes;
	for (const auto &url : candidates) {
		std::string note;
		// Exceptions are caught per candidate, so a throwing fetch or parse only records a note
		// and the loop moves on to the next URL.
		try {
			FetchedText fetched = fetcher(url);
			if (!fetched.ok) {
				note = fetched.error_message.value_or("fetch failed");
			} else if (fetched.status < 200 || fetched.status > 299) {
				note = "HTTP " + std::to_string(fetched.status);
			} else if (isBlank(fetched.body)) {
				note = "empty body";
			} else if (auto doc = readBody(url, fetched.body, note)) {
				// The first candidate that parses and is recognised wins; later candidates are
				// never fetched.
				return LoadResult {LoadedDocument {std::string(input), url, std::move(*doc)}, {}};
			}
		} catch (const std::bad_alloc &) {
			note = "out of memory";
		} catch (const std::exception &e) {
			note = e.what();
		}
		notes.push_back(url + std::string(ARROW) + note);
	}
	std::string error = "Could not load an OpenAPI document from that URL.\nTried:";
	// Only the first MAX_TRIED_NOTES notes appear; further notes are dropped without mention.
	for (size_t i = 0; i < notes.size() && i < MAX_TRIED_NOTES; ++i) {
		error += "\n" + notes[i];
	}
	return LoadResult {std::nullopt, error};
}

} // namespace zephra::interchange
