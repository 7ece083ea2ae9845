/*
 * Turns a parsed cURL command into a request record, a set of environment variables and a preview
 * summary. buildCurlRequest works in steps. The URL origin becomes `baseUrl`, query rows come from
 * the stored URL, and authentication is taken from an Authorization header, the user option or an
 * API-key header. The remaining headers become rows, and buildBody chooses a body mode. With
 * `templateEnv` set, the stored URL and auth fields hold `{{name}}` placeholders instead of
 * literal values, which live only in the variables. parseAndBuildCurl chains the parser and the
 * builder, and the JSON helpers shape either the build or the parse failure for the bridge.
 */
#include "interchange/curl/curl_build.hpp"

#include "http/body_encoding.hpp"
#include "base/bounded_json.hpp"
#include "pipeline/query_string.hpp"
#include "pipeline/text_util.hpp"

#include <algorithm>

namespace zephra::interchange {

using nlohmann::json;

namespace {

// The six ASCII whitespace characters. The scheme, Base64 and url-encoded checks share this one
// definition of a blank.
bool isBlankChar(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Variables in first-set order, unique by key.
struct VariableList {
	std::vector<data::VariableRow> rows;

	void add(const std::string &key, const std::string &value, bool secret) {
		for (const auto &row : rows) {
			if (row.key == key) {
				return;
			}
		}
		rows.push_back(data::VariableRow {data::newUuid(), key, value, true, secret});
	}
};

std::string lowerAscii(std::string_view text) {
	return pipeline::asciiLower(text);
}

// `{scheme} {blanks} {rest}` with the scheme word in any case; the rest, or nullopt.
std::optional<std::string> afterScheme(std::string_view value, std::string_view scheme) {
	if (value.size() <= scheme.size() || lowerAscii(value.substr(0, scheme.size())) != scheme || !isBlankChar(value[scheme.size()])) {
		return std::nullopt;
	}
	std::string rest(pipeline::trimJs(value.substr(scheme.size())));
	if (rest.empty()) {
		return std::nullopt;
	}
	return rest;
}

// Index in the standard alphabet. Anything else, including '=', '-' and '_', gives -1, which makes
// decoding fail.
int base64Value(char c) {
	if (c >= 'A' && c <= 'Z') {
		return c - 'A';
	}
	if (c >= 'a' && c <= 'z') {
		return c - 'a' + 26;
	}
	if (c >= '0' && c <= '9') {
		return c - '0' + 52;
	}
	if (c == '+') {
		return 62;
	}
	if (c == '/') {
		return 63;
	}
	return -1;
}

// Forgiving Base64 as browsers decode it: blanks ignored, padding optional, nothing else.
std::optional<std::string> decodeBase64(std::string_view text) {
	std::string clean;
	for (char c : text) {
		if (!isBlankChar(c)) {
			clean.push_back(c);
		}
	}
	// Padding is only dropped when the cleaned length is a multiple of four, and at most two '='
	// characters go. A leftover '=' reaches base64Value and fails the decode.
	if (clean.size() % 4 == 0) {
		for (int pad = 0; pad < 2 && !clean.empty() && clean.back() == '='; ++pad) {
			clean.pop_back();
		}
	}
	// One leftover character carries only six bits and cannot make a byte, so a five-character
	// input such as "ABCDE" fails.
	if (clean.size() % 4 == 1) {
		return std::nullopt;
	}
	std::string out;
	unsigned buffer = 0;
	int bits = 0;
	// Each character adds six bits, and whenever eight are ready the top byte is emitted. Two
	// characters give 12 bits: one byte, with four bits dropped. `buffer` is unsigned, so old bits
	// shifting off the top wrap harmlessly; only the low bits are read.
	for (char c : clean) {
		int v = base64Value(c);
		if (v < 0) {
			return std::nullopt;
		}
		buffer = (buffer << 6) | static_cast<unsigned>(v);
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
		}
	}
	// Credentials are UTF-8 nearly always; other bytes are read one character per byte.
	if (!http::isValidUtf8(out)) {
		// Each byte becomes the code point of the same value, appended as UTF-8, so the result is
		// always valid UTF-8.
		std::string latin1;
		for (char c : out) {
			pipeline::appendUtf8(latin1, static_cast<unsigned char>(c));
		}
		return latin1;
	}
	return out;
}

// Splits at the first colon only, so the password may contain colons: "user:a:b" gives "user" and
// "a:b". With no colon the password is empty.
std::pair<std::string, std::string> splitCredentials(const std::string &text) {
	size_t colon = text.find(':');
	if (colon == std::string::npos) {
		return {text, ""};
	}
	return {text.substr(0, colon), text.substr(colon + 1)};
}

bool contains(std::string_view haystack, std::string_view needle) {
	return haystack.find(needle) != std::string_view::npos;
}

// A body that reads as `name=value&…`: an `=`, no opening brace or angle bracket in front,
// a first name without `=`, `&` or blanks, and no blank in the first `&`-separated part.
bool looksUrlEncoded(std::string_view text) {
	std::string_view t = pipeline::trimJs(text);
	if (t.empty() || t.find('=') == std::string_view::npos || t[0] == '{' || t[0] == '<') {
		return false;
	}
	size_t i = 0;
	while (i < t.size() && t[i] != '=' && t[i] != '&' && !isBlankChar(t[i])) {
		++i;
	}
	if (i == 0 || i >= t.size() || t[i] != '=') {
		return false;
	}
	std::string_view first = t.substr(0, t.find('&'));
	return std::none_of(first.begin(), first.end(), isBlankChar);
}

data::KeyValueRow row(std::string key, std::string value) {
	return data::KeyValueRow {data::newUuid(), std::move(key), std::move(value), true};
}

int countKeyed(const std::vector<data::KeyValueRow> &rows) {
	return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const data::KeyValueRow &r) { return !r.key.empty(); }));
}

// Both separators count, so "C:\dir\f.txt" and "dir/f.txt" both give "f.txt".
std::string lastSegmentAfterSlash(std::string_view path) {
	size_t cut = path.find_last_of("/\\");
	return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The mode is picked in priority order: form fields, then parsed url-encoded pairs (only when
// there is no body text), JSON, XML, url-encoded-looking text, and finally raw text. With none of
// these the default body is returned unchanged.
data::BodyConfig buildBody(const ParsedCurl &parsed) {
	data::BodyConfig body; // mode none, rawLanguage json
	std::string content_type;
	// Only the first Content-Type header is used, lower-cased, so the later substring checks
	// ignore case.
	for (const auto &h : parsed.headers) {
		if (lowerAscii(h.key) == "content-type") {
			content_type = lowerAscii(h.value);
			break;
		}
	}
	if (!parsed.form.empty()) {
		body.mode = "form-data";
		body.formData.emplace();
		for (const auto &field : parsed.form) {
			data::FormDataRow r;
			r.id = data::newUuid();
			r.key = field.key;
			if (field.isFile) {
				r.type = "file";
				r.filePath = field.value;
				r.fileName = lastSegmentAfterSlash(field.value);
			} else {
				r.value = field.value;
			}
			body.formData->push_back(std::move(r));
		}
		return body;
	}
	if (!parsed.urlencodedPairs.empty() && !parsed.bodyText) {
		body.mode = "urlencoded";
		body.urlencoded.emplace();
		for (const auto &pair : parsed.urlencodedPairs) {
			body.urlencoded->push_back(row(pair.key, pair.value));
		}
		return body;
	}
	if (!parsed.bodyText) {
		return body;
	}
	const std::string &text = *parsed.bodyText;
	std::string_view trimmed = pipeline::trimJs(text);
	bool json_start = !trimmed.empty() && (trimmed[0] == '{' || trimmed[0] == '[');
	// Validation needs no value tree, so it holds for any depth; re-printing needs one.
	bool valid_json = json_start && json::accept(text);
	// A JSON content type forces raw JSON even for text that is not valid JSON. Parsed text is
	// re-printed with two-space indent in its original key order, with invalid UTF-8 replaced. If
	// the bounded parse gives no value, the original text is kept as is.
	if (valid_json || contains(content_type, "application/json")) {
		body.mode = "raw";
		body.rawLanguage = "json";
		auto value = base::parseBoundedJson<nlohmann::ordered_json>(text);
		body.raw = value.value ? value.value->dump(2, ' ', false, json::error_handler_t::replace) : text;
		return body;
	}
	if (contains(content_type, "application/xml") || contains(content_type, "text/xml")) {
		body.mode = "raw";
		body.rawLanguage = "xml";
		body.raw = text;
		return body;
	}
	if (contains(content_type, "application/x-www-form-urlencoded") || looksUrlEncoded(text)) {
		auto rows = queryStringRows(text);
		// Text that yields no named row, such as "=x", falls through to raw text.
		if (countKeyed(rows) > 0) {
			body.mode = "urlencoded";
			body.urlencoded = std::move(rows);
			return body;
		}
	}
	body.mode = "raw";
	// Any type containing "json", e.g. "application/vnd.api+json", still marks the raw language as
	// json.
	body.rawLanguage = contains(content_type, "json") ? "json" : "text";
	body.raw = text;
	return body;
}

} // namespace

// Empty input gives no rows. Otherwise every '&'-separated part gives a row, empty parts included,
// so "a=1&" gives a row for a plus one with an empty key. A part without '=' becomes a key with an
// empty value, and both sides are percent-decoded.
std::vector<data::KeyValueRow> queryStringRows(std::string_view query) {
	std::vector<data::KeyValueRow> rows;
	if (query.empty()) {
		return rows;
	}
	size_t start = 0;
	while (start <= query.size()) {
		size_t end = std::min(query.find('&', start), query.size());
		std::string_view part = query.substr(start, end - start);
		size_t eq = part.find('=');
		std::string_view key = eq == std::string_view::npos ? part : part.substr(0, eq);
		std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
		rows.push_back(row(pipeline::decodeQueryComponent(key), pipeline::decodeQueryComponent(value)));
		start = end + 1;
	}
	return rows;
}

std::string curlImportName(std::string_view url, std::string_view method) {
	std::string source;
	auto web = parseRequestUrl(url);
	if (web && !web->path.empty() && web->path != "/") {
		source = web->path;
	} else {
		source = std::string(url.substr(0, url.find('?')));
	}
	std::string segment;
	size_t end = source.size();
	// Walks back over empty segments, so trailing slashes are skipped; stops at the first
	// non-empty segment or at the start.
	while (end > 0) {
		size_t slash = source.rfind('/', end - 1);
		size_t begin = slash == std::string::npos ? 0 : slash + 1;
		if (end > begin) {
			segment = source.substr(begin, end - begin);
			break;
		}
		if (slash == std::string::npos) {
			break;
		}
		end = slash;
	}
	if (!segment.empty()) {
		segment = decodeUriComponent(segment).value_or(segment);
	}
	// An empty segment or a bare "{{baseUrl}}" gives a method-based name such as "GET request". A
	// segment that cannot be percent-decoded is kept raw.
	if (segment.empty() || segment == "{{baseUrl}}") {
		return std::string(method) + " request";
	}
	return segment;
}

// `warnings` is the parse step's list and is appended to here; the preview gets a copy of the
// whole list.
CurlBuild buildCurlRequest(const ParsedCurl &parsed, std::vector<std::string> &warnings, const CurlBuildOptions &options) {
	CurlBuild build;
	VariableList variables;
	const bool templ = options.templateEnv;

	// 1. URL: the origin becomes `baseUrl`.
	std::string stored_url = parsed.url;
	auto web = parseRequestUrl(parsed.url);
	if (web) {
		variables.add("baseUrl", web->origin(), false);
		if (templ) {
			stored_url = "{{baseUrl}}" + (web->path == "/" ? std::string() : web->path) +
			             (web->query.size() > 1 ? web->query : std::string()) +
			             (web->fragment.size() > 1 ? web->fragment : std::string());
		}
	}

	// 2. Query rows, always ending with a row without a name.
	std::vector<data::KeyValueRow> query = queryStringRows(pipeline::splitUrl(stored_url).query);
	// Appends an empty row unless the parsed rows already end with an unnamed one, as "a=1&" does.
	if (query.empty() || !query.back().key.empty()) {
		query.push_back(data::newKeyValueRow());
	}

	// 3. Authentication, taken out of a copy of the headers.
	std::vector<CurlHeader> headers = parsed.headers;
	data::AuthConfig auth; // none
	std::optional<CurlHeader> kept_authorization;
	auto use_basic = [&](const std::string &user, const std::string &password) {
		variables.add("username", user, false);
		variables.add("password", password, true);
		auth.type = "basic";
		auth.basicUsername = templ ? "{{username}}" : user;
		auth.basicPassword = templ ? "{{password}}" : password;
	};
	// Only the first Authorization header is taken out; any later ones stay as plain headers.
	auto authorization = std::find_if(headers.begin(), headers.end(), [](const CurlHeader &h) { return lowerAscii(h.key) == "authorization"; });
	if (authorization != headers.end()) {
		CurlHeader header = *authorization;
		headers.erase(authorization);
		if (auto token = afterScheme(header.value, "bearer")) {
			variables.add("token", *token, true);
			auth.type = "bearer";
			auth.bearerToken = templ ? "{{token}}" : *token;
		} else if (auto encoded = afterScheme(header.value, "basic")) {
			if (auto decoded = decodeBase64(*encoded)) {
				auto [user, password] = splitCredentials(*decoded);
				use_basic(user, password);
			} else {
				// A Basic header that fails to decode leaves auth at "none". The user option or an
				// API key may still set auth, while the header is also put back.
				warnings.push_back("Could not decode Basic Authorization; kept it as a header.");
				kept_authorization = header;
			}
		} else {
			kept_authorization = header;
		}
	}
	// The user option is used only when the Authorization header did not already set auth.
	if (auth.type == "none" && parsed.user) {
		auto [user, password] = splitCredentials(*parsed.user);
		use_basic(user, password);
	}
	// An API key is used only when no other auth was found. X-Api-Key is looked for before
	// Api-Key, and only the first match is moved out of the headers.
	if (auth.type == "none") {
		auto key_header = std::find_if(headers.begin(), headers.end(), [](const CurlHeader &h) { return lowerAscii(h.key) == "x-api-key"; });
		if (key_header == headers.end()) {
			key_header = std::find_if(headers.begin(), headers.end(), [](const CurlHeader &h) { return lowerAscii(h.key) == "api-key"; });
		}
		if (key_header != headers.end()) {
			variables.add("apiKey", key_header->value, true);
			auth.type = "apikey";
			auth.apiKeyName = key_header->key;
			auth.apiKeyValue = templ ? "{{apiKey}}" : key_header->value;
			auth.apiKeyIn = "header";
			headers.erase(key_header);
		}
	}
	// A retained Authorization header goes back to the front, so it leads the header rows.
	if (kept_authorization) {
		headers.insert(headers.begin(), *kept_authorization);
	}

	// 4. Header rows: Content-Length is the client's to compute.
	std::vector<data::KeyValueRow> header_rows;
	for (const auto &h : headers) {
		// Content-Length is dropped from the rows; every other header, including duplicates,
		// becomes a row. An empty row is always appended.
		if (lowerAscii(h.key) != "content-length") {
			header_rows.push_back(row(h.key, h.value));
		}
	}
	header_rows.push_back(data::newKeyValueRow());

	data::RequestRecord &request = build.request;
	request.id.clear();
	request.method = parsed.method;
	request.url = stored_url;
	request.headers = std::move(header_rows);
	request.queryParams = std::move(query);
	request.body = buildBody(parsed);
	request.auth = auth;
	request.settings = data::RequestSettings {};
	// TLS verification is turned off only when the command asked for insecure mode.
	request.settings.verifyTls = !parsed.insecure;
	request.scripts = data::RequestScripts {};
	// The name is taken from the original URL, not the templated one.
	request.name = curlImportName(parsed.url, parsed.method);
	request.createdAt = data::nowIso();
	request.updatedAt = request.createdAt;
	request.deletedAt.reset();

	// The environment is named host or "host:port", e.g. "api.example.com:8443", or "Imported
	// cURL" when the URL did not parse.
	build.environmentName = web ? web->host + (web->port.empty() ? "" : ":" + web->port) : "Imported cURL";
	build.variables = std::move(variables.rows);

	CurlPreview &preview = build.preview;
	preview.method = request.method;
	preview.url = request.url;
	preview.name = request.name;
	// The counts skip keyless rows, so the trailing empty rows are not counted.
	preview.headerCount = countKeyed(request.headers);
	preview.queryCount = countKeyed(request.queryParams);
	preview.bodyMode = request.body.mode;
	preview.authType = request.auth.type;
	preview.envName = build.environmentName;
	for (const auto &v : build.variables) {
		preview.variables.push_back({v.key, v.secret});
	}
	preview.warnings = warnings;
	return build;
}

CurlImport parseAndBuildCurl(std::string_view text, const CurlBuildOptions &options) {
	CurlImport out;
	out.parse = parseCurlCommand(text);
	// The build is attempted only when parsing reports ok; otherwise `build` is left unset.
	if (out.parse.ok()) {
		out.build = buildCurlRequest(*out.parse.parsed, out.parse.warnings, options);
	}
	return out;
}

// The request JSON carries no id, and `deletedAt` is always null.
json curlBuildToJson(const CurlBuild &build) {
	const CurlPreview &p = build.preview;
	json variables = json::array();
	for (const auto &v : p.variables) {
		variables.push_back({{"key", v.key}, {"secret", v.secret}});
	}
	const data::RequestRecord &r = build.request;
	return json {
	    {"preview",
	     {{"method", p.method},
	      {"url", p.url},
	      {"name", p.name},
	      {"headerCount", p.headerCount},
	      {"queryCount", p.queryCount},
	      {"bodyMode", p.bodyMode},
	      {"authType", p.authType},
	      {"envName", p.envName},
	      {"variables", variables},
	      {"warnings", p.warnings}}},
	    {"environmentName", build.environmentName},
	    {"variables", build.variables},
	    {"request",
	     {{"name", r.name},
	      {"method", r.method},
	      {"url", r.url},
	      {"headers", r.headers},
	      {"queryParams", r.queryParams},
	      {"body", r.body},
	      {"auth", r.auth},
	      {"settings", r.settings},
	      {"scripts", r.scripts},
	      {"createdAt", r.createdAt},
	      {"updatedAt", r.updatedAt},
	      {"deletedAt", nullptr}}},
	};
}

json curlImportToJson(const CurlImport &import) {
	if (import.ok()) {
		return json {{"ok", true}, {"build", curlBuildToJson(*import.build)}};
	}
	// A failed import is reported in the parse result's own JSON shape.
	return curlParseResultToJson(import.parse);
}

} // namespace zephra::interchange
