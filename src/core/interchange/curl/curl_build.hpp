#pragma once

// Turning a parsed cURL command into a request record, the variables it proposes (origin,
// credentials, keys) and the preview the import dialog shows.

#include "data/records.hpp"
#include "interchange/curl/curl_parse.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::interchange {

struct CurlBuildOptions {
	// Move the origin, credentials and keys into variables and refer to them as {{baseUrl}},
	// {{token}}, {{username}}, {{password}}, {{apiKey}}; false keeps every value literal.
	bool templateEnv = true;
};

struct CurlPreviewVariable {
	std::string key;
	bool secret = false;
};

struct CurlPreview {
	std::string method;
	std::string url; // as it will be stored
	std::string name;
	int headerCount = 0; // rows with a non-empty key
	int queryCount = 0;
	std::string bodyMode;
	std::string authType;
	std::string envName;
	std::vector<CurlPreviewVariable> variables;
	std::vector<std::string> warnings;
};

struct CurlBuild {
	CurlPreview preview;
	// The URL's host (with its port), or "Imported cURL" when the URL does not parse.
	std::string environmentName;
	// Unique by key; the first value set for a key wins. Every row enabled.
	std::vector<data::VariableRow> variables;
	// Identity, collection, folder, owner and sort order are left for the caller (empty here).
	data::RequestRecord request;
};

// `warnings` is the parse's list; the build's own warnings are appended to it.
CurlBuild buildCurlRequest(const ParsedCurl &parsed, std::vector<std::string> &warnings,
                           const CurlBuildOptions &options = {});

struct CurlImport {
	CurlParseResult parse;       // the failed parse when build is empty
	std::optional<CurlBuild> build;

	bool ok() const {
		return build.has_value();
	}
};
CurlImport parseAndBuildCurl(std::string_view text, const CurlBuildOptions &options = {});

// The import name: the last non-empty path segment (or, for an empty path or a URL that does
// not parse, of the URL before any `?`), percent-decoded; else "{method} request".
std::string curlImportName(std::string_view url, std::string_view method);

// Rows of a query string: split at `&` and the first `=`, `+` as space, percent-decoded (a
// part that fails to decode stays as written). No blank row is added.
std::vector<data::KeyValueRow> queryStringRows(std::string_view query);

// {preview, environmentName, variables, request}; the request holds only the fields the build
// fills, so the caller can lay it over a new request.
nlohmann::json curlBuildToJson(const CurlBuild &build);
// {ok: true, build} or the failed parse result.
nlohmann::json curlImportToJson(const CurlImport &import);

} // namespace zephra::interchange
