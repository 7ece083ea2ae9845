#pragma once

// Reading a pasted cURL command line (or a bare URL) into a plain description of the request
// it sends. A pure function of the text: no storage, no host, no exceptions. Every outcome is
// a value carrying either the parsed request or one error (message and hint), plus warnings.

#include "interchange/shared/snippet_url.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zephra::interchange {

// The documentation-reserved host the hints use in their example commands.
inline constexpr std::string_view CURL_EXAMPLE_ORIGIN = "https://api.example.com";

struct CurlHeader {
	std::string key;
	std::string value;
};

struct CurlFormField {
	std::string key;
	std::string value; // for a file field: the path
	bool isFile = false;
};

struct ParsedCurl {
	std::string method = "GET";
	std::string url; // scheme fixed; a -G query string already appended
	std::vector<CurlHeader> headers; // in command order, duplicates kept
	std::optional<std::string> bodyText; // data parts (and pairs) joined with `&`
	std::vector<CurlHeader> urlencodedPairs; // --data-urlencode name=value, unencoded
	std::vector<CurlFormField> form;
	std::optional<std::string> user; // the raw -u value
	bool insecure = false;
	bool followRedirects = false;
	std::vector<std::string> unknownFlags;
};

struct CurlError {
	std::string message;
	std::string hint;
};

struct CurlParseResult {
	std::optional<ParsedCurl> parsed; // set exactly when ok()
	CurlError error;
	std::vector<std::string> warnings;

	bool ok() const {
		return parsed.has_value();
	}
};

// Normalises (byte-order mark, CR LF, prompts, continuations), tokenises and reads every
// flag. Text that is not valid UTF-8 is read with each bad sequence replaced by U+FFFD.
CurlParseResult parseCurlCommand(std::string_view text);

// Whether pasted text should be treated as a cURL command rather than a URL.
bool looksLikeCurl(std::string_view text);

// ---- pieces that the builder and tests share -------------------------------------------------

// The words of already normalised text, or the unclosed-quote error. Bare text, '…', "…"
// (backslash makes any next character literal) and $'…' (bash escapes) parts that touch form
// one word, as in a shell; an empty quoted word is kept.
struct CurlTokens {
	std::vector<std::string> tokens;
	std::optional<CurlError> error;
};
CurlTokens tokenizeCurl(std::string_view text);

// The text after the byte-order mark, CR LF, the prompt and continuation steps (trimmed).
std::string normaliseCurlText(std::string_view text);

// A word the parser takes for a URL even without a scheme: http(s)://…, localhost[:port], or
// a dotted host name ending in a label of two or more letters, [:port], then the end or / ? #.
bool isUrlLike(std::string_view word);

// The platform's URL parse, except that a host holding a `{{variable}}` does not parse: its
// origin would be meaningless as a `baseUrl`.
std::optional<WebUrl> parseRequestUrl(std::string_view url);

// Percent-encoding as for URI components: everything but letters, digits and - _ . ! ~ * ' ( ).
std::string encodeUriComponent(std::string_view text);
// %XX escapes decoded as UTF-8; nullopt for a malformed escape or bytes that are not UTF-8.
std::optional<std::string> decodeUriComponent(std::string_view text);

// Memory (camel-case) form of a parse result: {ok, parsed | error, warnings}.
nlohmann::json curlParseResultToJson(const CurlParseResult &result);
nlohmann::json parsedCurlToJson(const ParsedCurl &parsed);

} // namespace zephra::interchange
