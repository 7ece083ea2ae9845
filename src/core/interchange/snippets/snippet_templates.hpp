#pragma once

// Shared pieces of the snippet templates (internal to the snippet generator).

#include "interchange/snippets/snippet_request.hpp"
#include "interchange/snippets/snippet_targets.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zephra::interchange::snippet {

struct Input {
	const SnippetRequest &r;
	const SnippetSettings &s;
	std::string unit; // one indentation level
};

// ---- quoting ----
std::string J(std::string_view text);            // JSON-quoted
std::string shellQuote(std::string_view text);   // '…' with ' as '\''
std::string singleQuote(std::string_view text);  // '…' with \ and ' escaped (NodeJS Native)
std::string dartEscape(std::string_view text);   // Dart escapes without the quotes
std::string dartQuote(std::string_view text, bool trim);

// ---- small text helpers ----
std::string join(const std::vector<std::string> &parts, std::string_view separator);
std::string lower(std::string_view text);
std::string upper(std::string_view text);
std::string capitalised(std::string_view text); // first letter upper, rest lower
bool hasRawBody(const SnippetRequest &r);        // a raw body that is not empty
// Joins command-line tokens so each option and value stands on its own line.
std::string joinTokens(const std::vector<std::string> &tokens);
// Milliseconds as seconds in the script language's number form (400 → 0.4, 2000 → 2).
std::string secondsText(long long ms);

// JSON-body detection and the `JSON.stringify(…)` form (falls back to the quoted body).
bool isJsonBody(const SnippetRequest &r);
std::string prettyJsonBody(const SnippetRequest &r, const std::string &unit);

// ---- generators ----
std::string curl(const Input &in);
std::string postmanCli(const Input &in);
std::string shellHttpie(const Input &in);
std::string shellWget(const Input &in);
std::string httpRequest(const Input &in);
std::string cLibcurl(const Input &in);
std::string powershellRestMethod(const Input &in);

std::string javascriptFetch(const Input &in);
std::string javascriptXhr(const Input &in);
std::string javascriptJquery(const Input &in);
std::string nodejsNative(const Input &in);
std::string nodejsAxios(const Input &in);
std::string nodejsRequest(const Input &in);
std::string nodejsUnirest(const Input &in);

std::string pythonRequests(const Input &in);
std::string pythonHttpClient(const Input &in);
std::string goHttp(const Input &in);
std::string javaOkHttp(const Input &in);
std::string kotlinOkHttp(const Input &in);
std::string javaUnirest(const Input &in);
std::string csharpHttpClient(const Input &in);
std::string csharpRestSharp(const Input &in);
std::string phpCurl(const Input &in);
std::string phpGuzzle(const Input &in);
std::string phpHttpRequest2(const Input &in);
std::string phpPeclHttp(const Input &in);
std::string rubyNetHttp(const Input &in);
std::string rustReqwest(const Input &in);
std::string swiftUrlSession(const Input &in);
std::string objcNsUrlSession(const Input &in);
std::string ocamlCohttp(const Input &in);
std::string rHttr(const Input &in);
std::string rRcurl(const Input &in);

std::string dartDio(const Input &in);
std::string dartHttp(const Input &in);

} // namespace zephra::interchange::snippet
