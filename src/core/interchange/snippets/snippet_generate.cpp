/*
 * Renders a request as snippet text for one target. generateSnippet looks the target id up in a
 * table of generator functions and passes the chosen one an Input holding the request, the
 * settings and the target's indentation unit. It then converts the generator's two-space
 * indentation to that unit with reindent, unless the target writes the unit itself or the step is
 * not needed. The snippet namespace holds the quoting, escaping, case and JSON body helpers used
 * to build that text.
 */
#include "interchange/snippets/snippet_generate.hpp"

#include "interchange/shared/snippet_json_text.hpp"
#include "interchange/snippets/snippet_templates.hpp"
#include "pipeline/text_util.hpp"

#include <cctype>
#include <cmath>
#include <map>

namespace zephra::interchange {

namespace snippet {

std::string J(std::string_view text) {
	return jsonQuote(text);
}

// Wraps the text in single quotes, and each apostrophe becomes '\'' (close the quote, add an
// escaped apostrophe, reopen), so it's gives 'it'\''s'.
std::string shellQuote(std::string_view text) {
	std::string out = "'";
	for (char c : text) {
		if (c == '\'') {
			out += "'\\''";
		} else {
			out.push_back(c);
		}
	}
	return out + "'";
}

// Backslash-escapes backslashes and apostrophes inside single quotes, so a'b\c gives 'a\'b\\c'.
std::string singleQuote(std::string_view text) {
	std::string out = "'";
	for (char c : text) {
		if (c == '\\') {
			out += "\\\\";
		} else if (c == '\'') {
			out += "\\'";
		} else {
			out.push_back(c);
		}
	}
	return out + "'";
}

// Control characters become escape sequences so a single-quoted Dart literal stays on one line,
// and $ is escaped so Dart does not read it as interpolation.
std::string dartEscape(std::string_view text) {
	std::string out;
	for (char c : text) {
		switch (c) {
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		case '\'': out += "\\'"; break;
		case '$': out += "\\$"; break;
		default: out.push_back(c);
		}
	}
	return out;
}

std::string dartQuote(std::string_view text, bool trim) {
	return "'" + dartEscape(trim ? pipeline::trimJs(text) : text) + "'";
}

std::string join(const std::vector<std::string> &parts, std::string_view separator) {
	std::string out;
	for (size_t i = 0; i < parts.size(); ++i) {
		if (i) {
			out += separator;
		}
		out += parts[i];
	}
	return out;
}

std::string lower(std::string_view text) {
	std::string out(text);
	for (char &c : out) {
		// The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative
		// values, which would be undefined behaviour.
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	return out;
}

std::string upper(std::string_view text) {
	std::string out(text);
	for (char &c : out) {
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	}
	return out;
}

std::string capitalised(std::string_view text) {
	std::string out = lower(text);
	if (!out.empty()) {
		out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
	}
	return out;
}

bool hasRawBody(const SnippetRequest &r) {
	return r.rawBody && !r.rawBody->empty();
}

std::string joinTokens(const std::vector<std::string> &tokens) {
	// Each token after the first goes on a new line: the previous line ends in a shell line
	// continuation and the new line is indented two spaces.
	return join(tokens, " \\\n  ");
}

std::string secondsText(long long ms) {
	return jsNumber(static_cast<double>(ms) / 1000.0);
}

// A body counts as JSON in three cases: the first Content-Type header (name matched
// case-insensitively) mentions json, the raw language is json, or the raw body parses to an object
// or array. A scalar body such as 42 does not count.
bool isJsonBody(const SnippetRequest &r) {
	for (const auto &[key, value] : r.headers) {
		if (lower(key) == "content-type") {
			if (lower(value).find("json") != std::string::npos) {
				return true;
			}
			// Only the first Content-Type header is looked at, and when it lacks json the checks
			// below still decide.
			break;
		}
	}
	if (r.rawLanguage == "json") {
		return true;
	}
	if (!hasRawBody(r)) {
		return false;
	}
	auto parsed = parseJsonLimited(*r.rawBody);
	return parsed && (parsed->is_object() || parsed->is_array());
}

// An unparsable body comes back as a JSON string literal. A parsable one is re-serialised by
// jsonStringify with the unit and wrapped in JSON.stringify(...), and every line after the first
// gets one extra unit.
std::string prettyJsonBody(const SnippetRequest &r, const std::string &unit) {
	const std::string body = r.rawBody.value_or("");
	auto parsed = parseJsonLimited(body);
	if (!parsed) {
		return J(body);
	}
	std::string text = "JSON.stringify(" + jsonStringify(*parsed, unit) + ")";
	std::string out;
	for (char c : text) {
		out.push_back(c);
		if (c == '\n') {
			out += unit;
		}
	}
	return out;
}

} // namespace snippet

// Each leading run of spaces becomes one unit per two spaces. With a tab unit, four spaces give
// two tabs and three spaces give one tab, dropping the odd space.
std::string reindent(const std::string &text, const std::string &unit) {
	std::string out;
	out.reserve(text.size());
	size_t start = 0;
	// The <= lets a text ending in \n produce a final empty line, so its trailing newline is kept,
	// and an empty text gives an empty result.
	while (start <= text.size()) {
		size_t end = text.find('\n', start);
		std::string_view line = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
		size_t spaces = 0;
		while (spaces < line.size() && line[spaces] == ' ') {
			++spaces;
		}
		if (spaces > 0) {
			for (size_t i = 0; i < spaces / 2; ++i) {
				out += unit;
			}
			out += line.substr(spaces);
		} else {
			out += line;
		}
		if (end == std::string::npos) {
			break;
		}
		out.push_back('\n');
		start = end + 1;
	}
	return out;
}

namespace {

using Generator = std::string (*)(const snippet::Input &);

// Built once on first use, it holds the same 35 ids as SNIPPET_TARGETS, with keys viewing string
// literals.
const std::map<std::string_view, Generator> &generators() {
	static const std::map<std::string_view, Generator> table = {
	    {"csharp-httpclient", snippet::csharpHttpClient},
	    {"csharp-restsharp", snippet::csharpRestSharp},
	    {"curl", snippet::curl},
	    {"dart-dio", snippet::dartDio},
	    {"dart-http", snippet::dartHttp},
	    {"go-http", snippet::goHttp},
	    {"http", snippet::httpRequest},
	    {"java-okhttp", snippet::javaOkHttp},
	    {"java-unirest", snippet::javaUnirest},
	    {"javascript-fetch", snippet::javascriptFetch},
	    {"javascript-jquery", snippet::javascriptJquery},
	    {"javascript-xhr", snippet::javascriptXhr},
	    {"kotlin-okhttp", snippet::kotlinOkHttp},
	    {"c-libcurl", snippet::cLibcurl},
	    {"nodejs-axios", snippet::nodejsAxios},
	    {"nodejs-native", snippet::nodejsNative},
	    {"nodejs-request", snippet::nodejsRequest},
	    {"nodejs-unirest", snippet::nodejsUnirest},
	    {"objc-nsurlsession", snippet::objcNsUrlSession},
	    {"ocaml-cohttp", snippet::ocamlCohttp},
	    {"php-curl", snippet::phpCurl},
	    {"php-guzzle", snippet::phpGuzzle},
	    {"php-httprequest2", snippet::phpHttpRequest2},
	    {"php-peclhttp", snippet::phpPeclHttp},
	    {"postman-cli", snippet::postmanCli},
	    {"powershell-restmethod", snippet::powershellRestMethod},
	    {"python-httpclient", snippet::pythonHttpClient},
	    {"python-requests", snippet::pythonRequests},
	    {"r-httr", snippet::rHttr},
	    {"r-rcurl", snippet::rRcurl},
	    {"ruby-nethttp", snippet::rubyNetHttp},
	    {"rust-reqwest", snippet::rustReqwest},
	    {"shell-httpie", snippet::shellHttpie},
	    {"shell-wget", snippet::shellWget},
	    {"swift-urlsession", snippet::swiftUrlSession},
	};
	return table;
}

// These write the unit themselves; every other template is written with two spaces a level.
bool indentsByUnit(std::string_view id) {
	return id == "javascript-jquery" || id == "nodejs-native" || id == "python-httpclient" || id == "dart-dio" ||
	       id == "dart-http";
}

} // namespace

std::optional<std::string> generateSnippet(std::string_view target_id, const SnippetRequest &request,
                                           const SnippetSettings &settings) {
	auto it = generators().find(target_id);
	if (it == generators().end()) {
		return std::nullopt;
	}
	snippet::Input input {request, settings, snippetIndentUnit(target_id, settings)};
	std::string text = it->second(input);
	// Reindenting is skipped in three cases: indentCount is 0 (the template's indentation is
	// kept), the target writes the unit itself, or the unit is already two spaces. With
	// indentCount 4 and spaces, curl's two-space lines become four spaces.
	if (settings.indentCount == 0 || indentsByUnit(target_id) || input.unit == "  ") {
		return text;
	}
	return reindent(text, input.unit);
}

} // namespace zephra::interchange
