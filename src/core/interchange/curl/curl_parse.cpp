/*
 * Turns pasted text into a ParsedCurl, or into a CurlError that pairs a message with a hint.
 * commandWords repairs broken UTF-8 and normalises the text (line endings, shell or Windows
 * prompts, line continuations). It then splits the text into shell words and decides whether the
 * first word is the curl program or the whole input is a bare URL. parseCurlCommand walks the
 * remaining words and looks each flag up in FLAGS. Each handler updates one shared CurlArgs, and
 * finishParse then settles the URL, the method and the body or query. URL helpers, the quick
 * looksLikeCurl check and the JSON forms sit alongside.
 */
#include "interchange/curl/curl_parse.hpp"

#include "base/message_text.hpp"

#include "data/records.hpp"
#include "http/body_encoding.hpp"
#include "interchange/shared/snippet_url.hpp"
#include "pipeline/text_util.hpp"

#include <algorithm>

namespace zephra::interchange {

using nlohmann::json;

namespace {

constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6"; // …

// Example URLs in hints are CURL_EXAMPLE_ORIGIN followed by the given path.
std::string example(std::string_view path) {
	return std::string(CURL_EXAMPLE_ORIGIN) + std::string(path);
}

// The texts of every parse failure, so that a message always travels with its hint.
CurlError errorEmpty() {
	return {"Paste a cURL command to import.", "Starts with curl, or paste a full URL like " + example("/users") + "."};
}
CurlError errorUnclosedSingle() {
	return {"Unclosed single quote in the cURL command.", "Add the missing ' or paste the command again from your browser."};
}
CurlError errorUnclosedDouble() {
	return {"Unclosed double quote in the cURL command.",
	        "Add the missing \" \xE2\x80\x94 Chrome\xE2\x80\x99s \xE2\x80\x9C"
	        "Copy as cURL\xE2\x80\x9D should already be balanced."};
}
CurlError errorNothing() {
	return {"Nothing to import.", "Paste a cURL command or a URL."};
}
CurlError errorNotCurl() {
	return {"This doesn\xE2\x80\x99t look like a cURL command.", "Commands start with curl. You can also paste a single https:// URL."};
}
CurlError errorNoArguments() {
	return {"cURL is missing a URL.", "Example: curl " + example("/health")};
}
CurlError errorMissingValue(const std::string &flag) {
	// The flag text passes through clipForMessage before it appears in both the message and the
	// example.
	std::string shown = base::clipForMessage(flag);
	return {"Flag " + shown + " is missing a value.", "Example: curl " + shown + " VALUE " + std::string(CURL_EXAMPLE_ORIGIN)};
}
CurlError errorUnknownMethod(const std::string &method) {
	return {"Unknown HTTP method \xE2\x80\x9C" + base::clipForMessage(method) + "\xE2\x80\x9D.",
	        "Use one of GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS."};
}
CurlError errorHeaderName() {
	return {"Header is missing a name.", "Use -H \"Header-Name: value\"."};
}
CurlError errorFileBody() {
	return {"File bodies (@path) can\xE2\x80\x99t be imported.", "Paste the payload inline after -d or --data-raw."};
}
CurlError errorFormName() {
	return {"A form field is missing a name.", "Use -F name=value or -F file=@/path/to/file."};
}
CurlError errorNoUrl() {
	return {"cURL is missing a URL.", "Add a URL: curl " + example("/users")};
}
CurlError errorBadUrl() {
	return {"That URL isn\xE2\x80\x99t a valid HTTP address.", "Use http:// or https://, for example " + example("/v1") + "."};
}
CurlError errorMixedBody() {
	return {"This cURL mixes -F (multipart) and -d (data).", "Use one body style, then import again."};
}

// Word separators for the tokenizer. A lone carriage return is not one: only CR before LF is
// removed during normalising, so a stray CR stays inside a word.
bool isBlank(char c) {
	return c == ' ' || c == '\t' || c == '\n';
}
bool isSpaceOrTab(char c) {
	return c == ' ' || c == '\t';
}
bool isWordChar(char c) {
	auto u = static_cast<unsigned char>(c);
	return std::isalnum(u) != 0 || c == '_';
}

// ASCII-only lowering, so comparisons do not depend on the C locale the way std::tolower does.
char asciiLowerChar(char c) {
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix, size_t at = 0) {
	// Rejects a start past the end, or a remainder shorter than the prefix, before indexing; this
	// also keeps the subtraction from wrapping.
	if (at > text.size() || text.size() - at < prefix.size()) {
		return false;
	}
	for (size_t i = 0; i < prefix.size(); ++i) {
		if (asciiLowerChar(text[at + i]) != asciiLowerChar(prefix[i])) {
			return false;
		}
	}
	return true;
}

std::string trimmed(std::string_view text) {
	return std::string(pipeline::trimJs(text));
}

std::string upperAscii(std::string_view text) {
	std::string out(text);
	for (char &c : out) {
		if (c >= 'a' && c <= 'z') {
			c = static_cast<char>(c - 'a' + 'A');
		}
	}
	return out;
}

// `curl` (any case) as a whole word at `at`; `curl.exe` counts too, the dot ending the word.
bool curlWordAt(std::string_view text, size_t at) {
	// Checks a word boundary on both sides: "mycurl" and "curls" fail, while "curl.exe" passes
	// because '.' is not a word character.
	return startsWithIgnoringCase(text, "curl", at) && (at == 0 || !isWordChar(text[at - 1])) &&
	       (at + 4 == text.size() || !isWordChar(text[at + 4]));
}

// `curl`/`curl.exe` at `at`, followed by a blank (or, with `end_ok`, the end of the text).
bool curlCommandWordAt(std::string_view text, size_t at, bool end_ok) {
	// Tries "curl.exe" first, then "curl". Reaching the end of the text right after the word
	// returns end_ok: looksLikeCurl passes true for the whole text and false for single lines.
	for (size_t len : {size_t {8}, size_t {4}}) {
		if (!startsWithIgnoringCase(text, len == 8 ? "curl.exe" : "curl", at)) {
			continue;
		}
		size_t after = at + len;
		if (after == text.size()) {
			return end_ok;
		}
		char c = text[after];
		if (isSpaceOrTab(c) || c == '\n' || c == '\r') {
			return true;
		}
	}
	return false;
}

void eraseLeadingSpaceOrTab(std::string &text) {
	size_t n = 0;
	while (n < text.size() && isSpaceOrTab(text[n])) {
		++n;
	}
	text.erase(0, n);
}

// A leading `PS>` or `C:\…>` prompt (any case), with the blanks after it.
void removeWindowsPrompt(std::string &text) {
	// Example: "PS> curl x" becomes "curl x".
	if (startsWithIgnoringCase(text, "PS>")) {
		text.erase(0, 3);
		eraseLeadingSpaceOrTab(text);
		return;
	}
	// Cuts up to the last '>' on the first line. Example: "C:\Users\me> curl x" becomes "curl x".
	if (startsWithIgnoringCase(text, "C:\\")) {
		size_t line_end = text.find('\n');
		size_t gt = std::string_view(text).substr(0, line_end).rfind('>');
		if (gt != std::string::npos) {
			text.erase(0, gt + 1);
			eraseLeadingSpaceOrTab(text);
		}
	}
}

// The shortest run on the first line ending in one of % $ # > and blanks, when `curl` follows.
void removeShellPrompt(std::string &text) {
	// find returns npos when there is no newline; min clamps that to the text's length.
	size_t line_end = std::min(text.find('\n'), text.size());
	// Scanning from the left gives the shortest prompt. The sign must be followed by at least one
	// blank and then curl as a whole word. Example: "user@box:~$ curl -I x" becomes "curl -I x",
	// while "$curl" is left alone.
	for (size_t i = 0; i < line_end; ++i) {
		char c = text[i];
		if (c != '%' && c != '$' && c != '#' && c != '>') {
			continue;
		}
		size_t j = i + 1;
		while (j < line_end && isSpaceOrTab(text[j])) {
			++j;
		}
		if (j > i + 1 && curlWordAt(text, j)) {
			text.erase(0, j);
			return;
		}
	}
}

// Backslash or caret, optional blanks, newline: one space. Nothing else is unescaped here.
std::string joinContinuations(std::string_view text) {
	std::string out;
	out.reserve(text.size());
	// Any blanks between the backslash or caret and the newline are dropped with them; the next
	// line's indentation is kept and later skipped by the tokenizer. Every other backslash stays
	// for the tokenizer to read.
	for (size_t i = 0; i < text.size(); ++i) {
		char c = text[i];
		if (c == '\\' || c == '^') {
			size_t j = i + 1;
			while (j < text.size() && isSpaceOrTab(text[j])) {
				++j;
			}
			if (j < text.size() && text[j] == '\n') {
				out.push_back(' ');
				i = j;
				continue;
			}
		}
		out.push_back(c);
	}
	return out;
}

bool isHostLabelChar(char c) {
	auto u = static_cast<unsigned char>(c);
	return std::isalnum(u) != 0 || c == '-';
}

// `localhost` or a dotted host name whose last label has two or more letters, with an
// optional `:port`; returns where that host (and port) ends, or npos.
size_t hostPortEnd(std::string_view word, bool port_required) {
	// host_end stays 0 when localhost does not match; that sends the word to the dotted-name rule.
	size_t host_end = 0;
	// localhost must end the word or be followed by : / ? or #, so "localhostx" goes on to the
	// dotted-name rule.
	if (startsWithIgnoringCase(word, "localhost") &&
	    (word.size() == 9 || std::string_view(":/?#").find(word[9]) != std::string_view::npos)) {
		host_end = 9;
	}
	if (host_end == 0) {
		size_t i = 0;
		size_t labels = 0;
		size_t last_start = 0;
		// Reads dot-separated labels of letters, digits and '-'. An empty label returns npos, as
		// with a leading dot, ".." or a trailing dot.
		while (true) {
			size_t start = i;
			while (i < word.size() && isHostLabelChar(word[i])) {
				++i;
			}
			if (i == start) {
				return std::string_view::npos;
			}
			++labels;
			last_start = start;
			if (i < word.size() && word[i] == '.') {
				++i;
				continue;
			}
			break;
		}
		std::string_view last = word.substr(last_start, i - last_start);
		if (labels < 2 || last.size() < 2 ||
		    !std::all_of(last.begin(), last.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; })) {
			return std::string_view::npos;
		}
		host_end = i;
	}
	size_t end = host_end;
	// A colon with no digits after it is rejected. port_required lets hasScheme tell "host:80"
	// apart from a scheme.
	if (end < word.size() && word[end] == ':') {
		size_t digits_end = end + 1;
		while (digits_end < word.size() && word[digits_end] >= '0' && word[digits_end] <= '9') {
			++digits_end;
		}
		if (digits_end == end + 1) {
			return std::string_view::npos;
		}
		end = digits_end;
	} else if (port_required) {
		return std::string_view::npos;
	}
	// Whatever follows the host and port must begin a path, a query or a fragment.
	if (end < word.size() && word[end] != '/' && word[end] != '?' && word[end] != '#') {
		return std::string_view::npos;
	}
	return end;
}

bool hasAnyBlank(std::string_view word) {
	return std::any_of(word.begin(), word.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

bool startsWithHttpScheme(std::string_view text) {
	return startsWithIgnoringCase(text, "http://") || startsWithIgnoringCase(text, "https://");
}

// A letter, then letters, digits, + . -, then a colon; the host-and-port forms do not count.
bool hasScheme(std::string_view url) {
	if (url.empty() || std::isalpha(static_cast<unsigned char>(url[0])) == 0) {
		return false;
	}
	size_t i = 1;
	while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) != 0 || url[i] == '+' || url[i] == '.' || url[i] == '-')) {
		++i;
	}
	if (i >= url.size() || url[i] != ':') {
		return false;
	}
	return hostPortEnd(url, true) == std::string_view::npos;
}

// Backslashes become slashes so that a Windows path ending in curl.exe matches too. Only the last
// path segment is compared, in lower case: "/usr/bin/curl" matches.
bool isCurlProgram(std::string_view token) {
	std::string path(token);
	std::replace(path.begin(), path.end(), '\\', '/');
	std::string last = pipeline::asciiLower(path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
	return last == "curl" || last == "curl.exe";
}

// The first `max` characters (code points) of a token, with an ellipsis when cut.
std::string cutToken(std::string_view token, size_t max) {
	// Counts code points by skipping UTF-8 continuation bytes. cut is the byte offset where the
	// max-th code point starts, so a cut result holds max-1 code points plus the ellipsis.
	// Example: 50 characters with max 40 give the first 39 and an ellipsis.
	size_t chars = 0;
	size_t cut = std::string_view::npos;
	for (size_t i = 0; i < token.size(); ++i) {
		if ((static_cast<unsigned char>(token[i]) & 0xC0) != 0x80) {
			if (chars == max - 1) {
				cut = i;
			}
			++chars;
		}
	}
	if (chars <= max) {
		return std::string(token);
	}
	return std::string(token.substr(0, cut)) + std::string(ELLIPSIS);
}

// What the flags have said so far; the URL and method are settled once every flag is read.
struct CurlArgs {
	ParsedCurl parsed;
	std::vector<std::string> warnings;
	// url and method are overwritten by later flags or words, so the last one given wins. data
	// holds the raw -d pieces until finishParse joins them.
	std::optional<std::string> url;
	std::optional<std::string> method;
	std::vector<std::string> data;
	bool head = false;
	bool get = false;
};

// One flag's effect on the request: `value` is the flag's argument (empty for flags without
// one). A failure stops the parse with that error.
using FlagHandler = std::optional<CurlError> (*)(CurlArgs &args, const std::string &flag, std::string value);

std::optional<CurlError> onMethod(CurlArgs &args, const std::string &, std::string value) {
	// Trimmed and uppercased before the check, so "post" is accepted as "POST". The error shows
	// the value as written.
	std::string upper = upperAscii(trimmed(value));
	if (!data::isKnownMethod(upper)) {
		return errorUnknownMethod(value);
	}
	args.method = upper;
	return std::nullopt;
}

std::optional<CurlError> onHeader(CurlArgs &args, const std::string &, std::string value) {
	// Splits at the first colon: "X: a:b" gives name "X" and value "a:b", and "Accept:" gives an
	// empty value. A missing colon, or one at position 0, is a name error.
	size_t colon = value.find(':');
	if (colon == std::string::npos || colon == 0) {
		return errorHeaderName();
	}
	std::string name = trimmed(std::string_view(value).substr(0, colon));
	if (name.empty()) {
		return errorHeaderName();
	}
	args.parsed.headers.push_back({std::move(name), trimmed(std::string_view(value).substr(colon + 1))});
	return std::nullopt;
}

std::optional<CurlError> onData(CurlArgs &args, const std::string &, std::string value) {
	// A leading @ is rejected; any other value is kept raw and joined with '&' in finishParse.
	if (!value.empty() && value[0] == '@') {
		return errorFileBody();
	}
	args.data.push_back(std::move(value));
	return std::nullopt;
}

std::optional<CurlError> onDataUrlencode(CurlArgs &args, const std::string &, std::string value) {
	// "q=a b" becomes the pair (q, "a b"), encoded later as "q=a%20b". A value without '=', or one
	// starting with '=', is kept as raw data.
	size_t eq = value.find('=');
	if (eq != std::string::npos && eq > 0) {
		args.parsed.urlencodedPairs.push_back({value.substr(0, eq), value.substr(eq + 1)});
	} else {
		args.data.push_back(std::move(value));
	}
	return std::nullopt;
}

// -F reads `@path` as a file to upload; --form-string takes every value as text.
std::optional<CurlError> addFormField(CurlArgs &args, std::string value, bool files_allowed) {
	size_t eq = value.find('=');
	if (eq == std::string::npos || eq == 0) {
		return errorFormName();
	}
	std::string field_value = value.substr(eq + 1);
	// A ";type=" suffix is dropped: "f=@a.png;type=image/png" becomes the file "a.png".
	if (size_t type = field_value.find(";type="); type != std::string::npos) {
		field_value.erase(type);
	}
	// Only -F reads @, and only as the first character; an empty value is plain text.
	bool is_file = files_allowed && !field_value.empty() && field_value[0] == '@';
	if (is_file) {
		field_value.erase(0, 1);
		// A pasted command must not quietly arm the upload of a local file.
		args.warnings.push_back("The request uploads the local file \xE2\x80\x9C" + base::clipForMessage(field_value) +
		                        "\xE2\x80\x9D when sent.");
	}
	args.parsed.form.push_back({value.substr(0, eq), std::move(field_value), is_file});
	return std::nullopt;
}

std::optional<CurlError> onForm(CurlArgs &args, const std::string &, std::string value) {
	return addFormField(args, std::move(value), true);
}

std::optional<CurlError> onFormString(CurlArgs &args, const std::string &, std::string value) {
	return addFormField(args, std::move(value), false);
}

std::optional<CurlError> onUser(CurlArgs &args, const std::string &, std::string value) {
	args.parsed.user = std::move(value);
	return std::nullopt;
}

std::optional<CurlError> onUserAgent(CurlArgs &args, const std::string &, std::string value) {
	args.parsed.headers.push_back({"User-Agent", std::move(value)});
	return std::nullopt;
}

std::optional<CurlError> onCookie(CurlArgs &args, const std::string &, std::string value) {
	args.parsed.headers.push_back({"Cookie", std::move(value)});
	return std::nullopt;
}

std::optional<CurlError> onReferer(CurlArgs &args, const std::string &, std::string value) {
	args.parsed.headers.push_back({"Referer", std::move(value)});
	return std::nullopt;
}

std::optional<CurlError> onUrl(CurlArgs &args, const std::string &, std::string value) {
	args.url = std::move(value);
	return std::nullopt;
}

// Only the flag's name reaches the warning; its value is discarded.
std::optional<CurlError> onIgnoredWithValue(CurlArgs &args, const std::string &flag, std::string) {
	args.warnings.push_back("Ignored " + flag + " (not needed to rebuild the request).");
	return std::nullopt;
}

std::optional<CurlError> onHead(CurlArgs &args, const std::string &, std::string) {
	args.head = true;
	return std::nullopt;
}

std::optional<CurlError> onGet(CurlArgs &args, const std::string &, std::string) {
	args.get = true;
	return std::nullopt;
}

std::optional<CurlError> onInsecure(CurlArgs &args, const std::string &, std::string) {
	args.parsed.insecure = true;
	return std::nullopt;
}

std::optional<CurlError> onLocation(CurlArgs &args, const std::string &, std::string) {
	args.parsed.followRedirects = true;
	return std::nullopt;
}

// Flags that change how curl talks or reports, not the request itself.
std::optional<CurlError> onSilent(CurlArgs &, const std::string &, std::string) {
	return std::nullopt;
}

// takesValue decides whether the next word, or the inline part of this word, is the flag's value.
struct FlagRule {
	std::string_view name;
	bool takesValue;
	FlagHandler handler;
};

// Every spelling the parse knows; any other flag is kept as unknown with a warning.
constexpr FlagRule FLAGS[] = {
    {"-X", true, onMethod},
    {"--request", true, onMethod},
    {"-H", true, onHeader},
    {"--header", true, onHeader},
    {"-d", true, onData},
    {"--data", true, onData},
    {"--data-raw", true, onData},
    {"--data-binary", true, onData},
    {"--data-ascii", true, onData},
    {"--data-urlencode", true, onDataUrlencode},
    {"-F", true, onForm},
    {"--form", true, onForm},
    {"--form-string", true, onFormString},
    {"-u", true, onUser},
    {"--user", true, onUser},
    {"-A", true, onUserAgent},
    {"--user-agent", true, onUserAgent},
    {"-b", true, onCookie},
    {"--cookie", true, onCookie},
    {"-e", true, onReferer},
    {"--referer", true, onReferer},
    {"--url", true, onUrl},
    {"-o", true, onIgnoredWithValue},
    {"--output", true, onIgnoredWithValue},
    {"-m", true, onIgnoredWithValue},
    {"--max-time", true, onIgnoredWithValue},
    {"-w", true, onIgnoredWithValue},
    {"--write-out", true, onIgnoredWithValue},
    {"-x", true, onIgnoredWithValue},
    {"--proxy", true, onIgnoredWithValue},
    {"-I", false, onHead},
    {"--head", false, onHead},
    {"-G", false, onGet},
    {"--get", false, onGet},
    {"-k", false, onInsecure},
    {"--insecure", false, onInsecure},
    {"-L", false, onLocation},
    {"--location", false, onLocation},
    {"-s", false, onSilent},
    {"--silent", false, onSilent},
    {"-S", false, onSilent},
    {"--show-error", false, onSilent},
    {"-v", false, onSilent},
    {"--verbose", false, onSilent},
    {"-#", false, onSilent},
    {"--progress-bar", false, onSilent},
    {"--compressed", false, onSilent},
    {"-i", false, onSilent},
    {"--include", false, onSilent},
    {"-f", false, onSilent},
    {"--fail", false, onSilent},
    {"--fail-with-body", false, onSilent},
    {"-n", false, onSilent},
    {"--netrc", false, onSilent},
    {"--http1.1", false, onSilent},
    {"--http2", false, onSilent},
    {"--http2-prior-knowledge", false, onSilent},
    {"--http3", false, onSilent},
    {"-4", false, onSilent},
    {"-6", false, onSilent},
    {"--ipv4", false, onSilent},
    {"--ipv6", false, onSilent},
    {"--no-progress-meter", false, onSilent},
    {"--location-trusted", false, onSilent},
};

// Exact, case-sensitive match on the bare flag; splitInlineValue has already removed any "=value"
// or glued short value.
const FlagRule *findFlag(std::string_view flag) {
	for (const auto &rule : FLAGS) {
		if (rule.name == flag) {
			return &rule;
		}
	}
	return nullptr;
}

// Only a single-dash, two-character flag with a value counts: "-d" does, "-k" does not, and "--"
// does not.
bool isValueTakingShortFlag(std::string_view two) {
	if (two.size() != 2 || two[0] != '-' || two[1] == '-') {
		return false;
	}
	const FlagRule *rule = findFlag(two);
	return rule != nullptr && rule->takesValue;
}

std::string joinWithAmpersand(const std::vector<std::string> &parts) {
	std::string out;
	for (size_t i = 0; i < parts.size(); ++i) {
		if (i > 0) {
			out.push_back('&');
		}
		out += parts[i];
	}
	return out;
}

// Pairs (encoded) first, then the data parts as they are.
std::vector<std::string> encodedParts(const std::vector<CurlHeader> &pairs, const std::vector<std::string> &data) {
	std::vector<std::string> parts;
	parts.reserve(pairs.size() + data.size());
	for (const auto &pair : pairs) {
		parts.push_back(encodeUriComponent(pair.key) + "=" + encodeUriComponent(pair.value));
	}
	parts.insert(parts.end(), data.begin(), data.end());
	return parts;
}

// Keeps the warnings gathered so far next to the error.
CurlParseResult failure(CurlError error, std::vector<std::string> warnings = {}) {
	CurlParseResult result;
	result.error = std::move(error);
	result.warnings = std::move(warnings);
	return result;
}

int octalValue(char c) {
	return c >= '0' && c <= '7' ? c - '0' : -1;
}


// Reads a $'…' body starting after its opening quote, appending the decoded text; returns the
// position of the closing quote, or npos when there is none. Escapes as bash reads them.
size_t readAnsiCQuoted(std::string_view text, size_t at, std::string &out) {
	// Reading stops at the first unescaped single quote; when none is found, npos makes the caller
	// report an unclosed quote.
	const size_t n = text.size();
	while (at < n) {
		char c = text[at];
		if (c == '\'') {
			return at;
		}
		// A backslash as the text's last character is copied literally.
		if (c != '\\' || at + 1 >= n) {
			out.push_back(c);
			++at;
			continue;
		}
		char e = text[at + 1];
		at += 2;
		switch (e) {
		case 'n': out.push_back('\n'); break;
		case 't': out.push_back('\t'); break;
		case 'r': out.push_back('\r'); break;
		case 'a': out.push_back('\a'); break;
		case 'b': out.push_back('\b'); break;
		case 'f': out.push_back('\f'); break;
		case 'v': out.push_back('\v'); break;
		case 'e':
		case 'E': out.push_back('\x1B'); break;
		case 'c':
			if (at < n) {
				// \c keeps the low five bits of the next character: "\cA" gives 0x01.
				out.push_back(static_cast<char>(text[at] & 0x1F));
				++at;
			}
			break;
		case 'x':
		case 'u':
		case 'U': {
			size_t max = e == 'x' ? 2 : e == 'u' ? 4 : 8;
			char32_t value = 0;
			size_t digits = 0;
			while (digits < max && at < n && pipeline::hexDigitValue(text[at]) >= 0) {
				value = value * 16 + static_cast<char32_t>(pipeline::hexDigitValue(text[at]));
				++at;
				++digits;
			}
			if (digits == 0) {
				out.push_back('\\');
				out.push_back(e);
			} else if (e == 'x') {
				out.push_back(static_cast<char>(value));
			} else if (value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
				pipeline::appendUtf8(out, value);
			}
			break;
		}
		default:
			// Up to three octal digits, masked to one byte: "\101" is 65, 'A'.
			if (octalValue(e) >= 0) {
				int value = octalValue(e);
				for (int k = 0; k < 2 && at < n && octalValue(text[at]) >= 0; ++k) {
					value = value * 8 + octalValue(text[at++]);
				}
				out.push_back(static_cast<char>(value & 0xFF));
			} else if (e == '\\' || e == '\'' || e == '"' || e == '?') {
				out.push_back(e);
			} else {
				// An unknown escape keeps its backslash: "\q" stays "\q".
				out.push_back('\\');
				out.push_back(e);
			}
		}
	}
	return std::string_view::npos;
}


} // namespace

// ---- shared pieces ---------------------------------------------------------------------------

std::optional<WebUrl> parseRequestUrl(std::string_view url) {
	// A host that still contains a {{variable}} is treated as unparsed, so callers can tell a
	// templated host from a real one.
	auto web = parseWebUrl(url);
	if (web && web->host.find_first_of("{}") != std::string::npos) {
		return std::nullopt;
	}
	return web;
}

// Letters, digits and -_.!~*'() pass through; every other byte becomes %XX in upper case, each
// byte of a multi-byte character on its own. Example: "a b" becomes "a%20b".
std::string encodeUriComponent(std::string_view text) {
	static constexpr char HEX[] = "0123456789ABCDEF";
	std::string out;
	out.reserve(text.size());
	for (char ch : text) {
		auto c = static_cast<unsigned char>(ch);
		if (std::isalnum(c) != 0 || std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
			out.push_back(ch);
		} else {
			out.push_back('%');
			out.push_back(HEX[c >> 4]);
			out.push_back(HEX[c & 15]);
		}
	}
	return out;
}

std::optional<std::string> decodeUriComponent(std::string_view text) {
	// Text without '%' is returned as it is, and its UTF-8 is not checked.
	if (text.find('%') == std::string_view::npos) {
		return std::string(text);
	}
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '%') {
			out.push_back(text[i]);
			continue;
		}
		// A truncated escape such as a trailing "%4", or a non-hex digit, fails the whole decode.
		// The decoded bytes must also be valid UTF-8, so "%FF" alone fails.
		if (i + 2 >= text.size()) {
			return std::nullopt;
		}
		int hi = pipeline::hexDigitValue(text[i + 1]);
		int lo = pipeline::hexDigitValue(text[i + 2]);
		if (hi < 0 || lo < 0) {
			return std::nullopt;
		}
		out.push_back(static_cast<char>(hi * 16 + lo));
		i += 2;
	}
	if (!http::isValidUtf8(out)) {
		return std::nullopt;
	}
	return out;
}

bool isUrlLike(std::string_view word) {
	if (word.empty() || hasAnyBlank(word)) {
		return false;
	}
	if (startsWithHttpScheme(word)) {
		return true;
	}
	return hostPortEnd(word, false) != std::string_view::npos;
}

std::string normaliseCurlText(std::string_view input) {
	std::string text;
	if (input.substr(0, 3) == "\xEF\xBB\xBF") {
		input.remove_prefix(3);
	}
	text.reserve(input.size());
	for (size_t i = 0; i < input.size(); ++i) {
		// Turns CRLF into LF; a lone CR is kept.
		if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') {
			continue;
		}
		text.push_back(input[i]);
	}
	text = trimmed(text);
	// Prompts are removed before continuations are joined, so only the pasted first line is
	// searched for a prompt.
	removeWindowsPrompt(text);
	removeShellPrompt(text);
	text = trimmed(text);
	return joinContinuations(text);
}

CurlTokens tokenizeCurl(std::string_view text) {
	// Words as a POSIX shell forms them: bare, '…', "…" and $'…' parts that touch make one
	// word. Browsers copy `it's` as 'it'\''s' and multi-line bodies as $'…\n…', so a word
	// must be able to span quotes.
	CurlTokens out;
	size_t i = 0;
	const size_t n = text.size();
	while (i < n) {
		while (i < n && isBlank(text[i])) {
			++i;
		}
		if (i >= n) {
			break;
		}
		std::string token;
		bool quoted = false;
		while (i < n && !isBlank(text[i])) {
			char c = text[i];
			// A $'…' body is decoded straight into the token; a plain '…' body is copied
			// literally. Example: 'it'\''s' is one word, "it's".
			if (c == '\'' || (c == '$' && i + 1 < n && text[i + 1] == '\'')) {
				bool ansi = c == '$';
				size_t open = ansi ? i + 1 : i;
				size_t end = ansi ? readAnsiCQuoted(text, open + 1, token) : text.find('\'', open + 1);
				if (end == std::string_view::npos) {
					out.error = errorUnclosedSingle();
					return out;
				}
				if (!ansi) {
					token.append(text.substr(open + 1, end - open - 1));
				}
				quoted = true;
				i = end + 1;
				continue;
			}
			if (c == '"') {
				size_t j = i + 1;
				bool closed = false;
				while (j < n) {
					// Inside double quotes a backslash takes the next character literally, which
					// covers \" and \\.
					if (text[j] == '\\' && j + 1 < n) {
						token.push_back(text[j + 1]);
						j += 2;
						continue;
					}
					if (text[j] == '\\') {
						break; // a final backslash escapes the end of the text: still unclosed
					}
					if (text[j] == '"') {
						closed = true;
						break;
					}
					token.push_back(text[j]);
					++j;
				}
				if (!closed) {
					out.error = errorUnclosedDouble();
					return out;
				}
				quoted = true;
				i = j + 1;
				continue;
			}
			// Outside quotes a backslash escapes the next character; a backslash at the very end
			// is kept as itself.
			if (c == '\\' && i + 1 < n) {
				token.push_back(text[i + 1]);
				i += 2;
				continue;
			}
			token.push_back(c);
			++i;
		}
		// An empty bare word cannot occur; an empty quoted one ('' or "") is a word.
		if (!token.empty() || quoted) {
			out.tokens.push_back(std::move(token));
		}
	}
	return out;
}

// ---- the parse ---------------------------------------------------------------------------------

namespace {

// The words of the command after `curl` (all of them for a bare URL), or the failure that stops
// the parse before any flag is read.
struct CommandWords {
	std::vector<std::string> tokens;
	size_t firstArg = 1;
	std::optional<CurlError> error;
};

CommandWords commandWords(std::string_view input) {
	CommandWords words;
	// The web view never hands over broken text; a file or another caller might.
	std::string repaired;
	// Repairing first keeps normalising and tokenizing on valid UTF-8.
	if (!http::isValidUtf8(input)) {
		repaired = http::decodeUtf8Lossy(input);
		input = repaired;
	}
	std::string text = normaliseCurlText(input);
	if (text.empty()) {
		words.error = errorEmpty();
		return words;
	}
	CurlTokens tokenized = tokenizeCurl(text);
	if (tokenized.error) {
		words.error = *tokenized.error;
		return words;
	}
	std::vector<std::string> &tokens = tokenized.tokens;
	for (auto &token : tokens) {
		// $'\xFF' spells bytes that are not UTF-8.
		if (!http::isValidUtf8(token)) {
			token = http::decodeUtf8Lossy(token);
		}
	}
	if (tokens.empty()) {
		words.error = errorNothing();
		return words;
	}
	// A single URL-like word is the whole request, so no word is skipped as the program name.
	if (tokens.size() == 1 && isUrlLike(tokens[0])) {
		words.firstArg = 0;
	} else if (!isCurlProgram(tokens[0])) {
		if (!isUrlLike(text)) {
			words.error = errorNotCurl();
			return words;
		}
		words.firstArg = 0;
	}
	// Empty quoted tokens are kept so that `-d ''` keeps its (empty) value; standing alone
	// they are skipped by the flag loop.
	if (std::all_of(tokens.begin() + static_cast<std::ptrdiff_t>(words.firstArg), tokens.end(), [](std::string_view a) { return a.empty(); })) {
		words.error = errorNoArguments();
		return words;
	}
	words.tokens = std::move(tokens);
	return words;
}

// A word that is not a flag: the URL, unless one is already known and this does not look like
// one.
void takeBareWord(CurlArgs &state, std::string_view token) {
	// A bare word replaces the URL when it looks like one or when none is known yet. Example:
	// "curl a example.com" ends with example.com, while "curl a b" keeps "a" and warns about "b".
	if (isUrlLike(token) || startsWithHttpScheme(token) || token.find("://") != std::string_view::npos || !state.url) {
		state.url = std::string(token);
	} else {
		state.warnings.push_back("Skipped unexpected token \xE2\x80\x9C" + cutToken(token, 40) + "\xE2\x80\x9D.");
	}
}

// `--name=value` and `-Xvalue` carry their value in the same word.
std::pair<std::string, std::optional<std::string>> splitInlineValue(std::string_view token) {
	// "--data=x" gives ("--data", "x"), and "-XPOST" gives ("-X", "POST"). "--=x" is not split
	// because '=' must come after the name.
	if (token.substr(0, 2) == "--") {
		size_t eq = token.find('=');
		if (eq != std::string_view::npos && eq > 2) {
			return {std::string(token.substr(0, eq)), std::string(token.substr(eq + 1))};
		}
	} else if (token.size() > 2 && isValueTakingShortFlag(token.substr(0, 2))) {
		return {std::string(token.substr(0, 2)), std::string(token.substr(2))};
	}
	return {std::string(token), std::nullopt};
}

// Settles the URL (a scheme added when missing) and the method once every flag is read, and
// turns the collected data into the body or, with -G, the query.
CurlParseResult finishParse(CurlArgs &state) {
	ParsedCurl &parsed = state.parsed;
	std::vector<std::string> &warnings = state.warnings;
	std::vector<std::string> &data = state.data;
	if (!state.url) {
		return failure(errorNoUrl(), std::move(warnings));
	}
	std::string fixed = trimmed(*state.url);
	if (fixed.substr(0, 2) == "//") {
		fixed = "https:" + fixed;
	} else if (!hasScheme(fixed)) {
		fixed = "https://" + fixed;
		warnings.push_back("Added https:// because the URL had no scheme.");
	}
	if (auto web = parseRequestUrl(fixed)) {
		if (web->scheme != "http" && web->scheme != "https") {
			return failure(errorBadUrl(), std::move(warnings));
		}
	} else if (!startsWithHttpScheme(fixed) || fixed.size() <= 8) {
		return failure(errorBadUrl(), std::move(warnings));
	}
	// Only -d style data counts against -F here; --data-urlencode pairs do not.
	if (!parsed.form.empty() && !data.empty()) {
		return failure(errorMixedBody(), std::move(warnings));
	}

	// Precedence is -I, then -X, then -G, then POST when any body was given, else GET. Example:
	// "-d a=1 -X PUT" gives PUT, and "-I -X POST" gives HEAD.
	if (state.head) {
		parsed.method = "HEAD";
	} else if (state.method) {
		parsed.method = *state.method;
	} else if (state.get) {
		parsed.method = "GET";
	} else if (!data.empty() || !parsed.urlencodedPairs.empty() || !parsed.form.empty()) {
		parsed.method = "POST";
	} else {
		parsed.method = "GET";
	}
	if (state.get && (!data.empty() || !parsed.urlencodedPairs.empty())) {
		fixed += fixed.find('?') != std::string::npos ? "&" : "?";
		fixed += joinWithAmpersand(encodedParts(parsed.urlencodedPairs, data));
		data.clear();
		parsed.urlencodedPairs.clear();
	}
	// With raw data present, the pairs are folded in and bodyText holds everything. With only
	// pairs they stay in urlencodedPairs and bodyText stays unset.
	if (!data.empty()) {
		parsed.bodyText = joinWithAmpersand(encodedParts(parsed.urlencodedPairs, data));
		parsed.urlencodedPairs.clear();
	}
	parsed.url = std::move(fixed);

	CurlParseResult result;
	result.parsed = std::move(parsed);
	result.warnings = std::move(warnings);
	return result;
}


} // namespace

CurlParseResult parseCurlCommand(std::string_view input) {
	CommandWords words = commandWords(input);
	if (words.error) {
		return failure(*words.error);
	}
	// The views point into words.tokens, which lives until the function returns.
	std::vector<std::string_view> args(words.tokens.begin() + static_cast<std::ptrdiff_t>(words.firstArg), words.tokens.end());

	CurlArgs state;
	for (size_t i = 0; i < args.size(); ++i) {
		std::string_view token = args[i];
		if (token.empty()) {
			continue;
		}
		// "--" ends the flags: the first non-empty word after it that does not start with '-'
		// becomes the URL, and the rest is ignored.
		if (token == "--") {
			for (size_t j = i + 1; j < args.size(); ++j) {
				if (!args[j].empty() && args[j][0] != '-') {
					state.url = std::string(args[j]);
					break;
				}
			}
			break;
		}
		// A lone "-" is read as a bare word, not as a flag.
		if (token[0] != '-' || token == "-") {
			takeBareWord(state, token);
			continue;
		}

		auto [flag, inline_value] = splitInlineValue(token);
		const FlagRule *rule = findFlag(flag);
		// The unknown flag takes no value, so a word after it is met on the next pass as a bare
		// word.
		if (rule == nullptr) {
			state.parsed.unknownFlags.push_back(flag);
			state.warnings.push_back("Ignored unknown flag " + base::clipForMessage(flag) + ".");
			continue;
		}
		std::string value;
		if (rule->takesValue) {
			if (inline_value) {
				value = std::move(*inline_value);
			} else {
				bool has_next = i + 1 < args.size();
				// The next word counts as a flag, and so as a missing value, only when it starts
				// with '-', is not "-" and is not URL-like. An empty word from '' is taken as an
				// empty value.
				if (!has_next || (!args[i + 1].empty() && args[i + 1][0] == '-' && args[i + 1] != "-" && !isUrlLike(args[i + 1]))) {
					return failure(errorMissingValue(flag), std::move(state.warnings));
				}
				value = std::string(args[++i]);
			}
		}
		// The first handler error ends the parse; the warnings gathered so far go with it.
		if (auto error = rule->handler(state, flag, std::move(value))) {
			return failure(std::move(*error), std::move(state.warnings));
		}
	}
	return finishParse(state);
}

// A quick check that does not tokenize. It accepts curl at the start of the text or of any line,
// or after a prompt sign that starts a line.
bool looksLikeCurl(std::string_view input) {
	std::string_view text = pipeline::trimJs(input);
	if (text.empty()) {
		return false;
	}
	if (curlCommandWordAt(text, 0, true)) {
		return true;
	}
	size_t start = 0;
	while (start <= text.size()) {
		size_t end = std::min(text.find('\n', start), text.size());
		std::string_view line = text.substr(start, end - start);
		if (!line.empty() && std::string_view("%$#>").find(line[0]) != std::string_view::npos) {
			// The word may start within the next 24 characters after the prompt sign.
			size_t chars = 0;
			for (size_t at = 1; at < line.size() && chars <= 24; ++at) {
				if ((static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) {
					continue;
				}
				if (!isWordChar(line[at - 1]) && curlCommandWordAt(line, at, false)) {
					return true;
				}
				++chars;
			}
		}
		if (curlCommandWordAt(line, 0, false)) {
			return true;
		}
		start = end + 1;
	}
	return false;
}

// ---- JSON forms ------------------------------------------------------------------------------

json parsedCurlToJson(const ParsedCurl &p) {
	// Optional fields become JSON null; the lists are always arrays, empty when unused.
	json headers = json::array();
	for (const auto &h : p.headers) {
		headers.push_back({{"key", h.key}, {"value", h.value}});
	}
	json pairs = json::array();
	for (const auto &h : p.urlencodedPairs) {
		pairs.push_back({{"key", h.key}, {"value", h.value}});
	}
	json form = json::array();
	for (const auto &f : p.form) {
		form.push_back({{"key", f.key}, {"value", f.value}, {"isFile", f.isFile}});
	}
	return json {
	    {"method", p.method},
	    {"url", p.url},
	    {"headers", headers},
	    {"bodyText", p.bodyText ? json(*p.bodyText) : json(nullptr)},
	    {"urlencodedPairs", pairs},
	    {"form", form},
	    {"user", p.user ? json(*p.user) : json(nullptr)},
	    {"insecure", p.insecure},
	    {"followRedirects", p.followRedirects},
	    {"unknownFlags", p.unknownFlags},
	};
}

// Both forms carry the warnings; only the failure form has the message and hint.
json curlParseResultToJson(const CurlParseResult &result) {
	if (result.ok()) {
		return json {{"ok", true}, {"parsed", parsedCurlToJson(*result.parsed)}, {"warnings", result.warnings}};
	}
	return json {{"ok", false},
	             {"error", {{"message", result.error.message}, {"hint", result.error.hint}}},
	             {"warnings", result.warnings}};
}

} // namespace zephra::interchange
