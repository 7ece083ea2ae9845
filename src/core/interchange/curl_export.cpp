/*
 * Builds a multi-line curl command from a stored request. The method, URL, enabled headers, auth
 * and body are collected as separate words in `parts`, with values passed through shellQuote. The
 * words are then joined with backslash-newline continuations. Only one auth kind and one body mode
 * are written, in the order the checks below test them.
 */
#include "interchange/curl_export.hpp"

#include <vector>

namespace zephra::interchange {

// The first pass decides whether the value can stay bare, and the second pass quotes it. Empty
// input is never bare, so it becomes '' and still counts as one argument.
std::string shellQuote(std::string_view value) {
	// `&` would end the command and `?` is a pattern (zsh refuses one that matches no file), so
	// a URL with a query string is quoted.
	bool bare = !value.empty();
	for (char c : value) {
		auto u = static_cast<unsigned char>(c);
		// The `u < 0x80` test keeps bytes outside ASCII from counting as letters under the current
		// locale, so UTF-8 text is always quoted.
		if (!(std::isalnum(u) != 0 && u < 0x80) && std::string_view("_./:=%+-").find(c) == std::string_view::npos) {
			bare = false;
			break;
		}
	}
	if (bare) {
		return std::string(value);
	}
	std::string out = "'";
	for (char c : value) {
		if (c == '\'') {
			out += "'\\''";
		} else {
			out.push_back(c);
		}
	}
	out.push_back('\'');
	return out;
}

std::string curlFromRequest(const data::RequestRecord &request) {
	std::vector<std::string> parts = {"curl"};
	// Pushes the flag name and its quoted value as two words, so each starts its own continuation
	// line.
	auto flag = [&parts](const char *name, std::string_view value) {
		parts.emplace_back(name);
		parts.push_back(shellQuote(value));
	};
	if (request.method == "HEAD") {
		// With `-X HEAD` curl still waits for the body that the response's Content-Length
		// announces, until the server gives up on the connection.
		parts.emplace_back("-I");
	} else if (request.method != "GET") {
		parts.emplace_back("-X");
		// The method name is written as stored, without shellQuote.
		parts.push_back(request.method);
	}
	// An empty URL still yields a URL argument, so the command keeps its shape.
	parts.push_back(shellQuote(request.url.empty() ? std::string_view("https://") : std::string_view(request.url)));
	for (const auto &header : request.headers) {
		// Disabled rows and rows without a key are left out; an empty value still gives a header
		// such as "X-A: ".
		if (header.enabled && !header.key.empty()) {
			flag("-H", header.key + ": " + header.value);
		}
	}

	const data::AuthConfig &auth = request.auth;
	// Bearer is written only with a non-empty token. Basic is always written, so two missing
	// values give `-u :`. An API key is written only when it goes in a header, so a key placed in
	// the query adds nothing here.
	if (auth.type == "bearer" && auth.bearerToken && !auth.bearerToken->empty()) {
		flag("-H", "Authorization: Bearer " + *auth.bearerToken);
	} else if (auth.type == "basic") {
		flag("-u", auth.basicUsername.value_or("") + ":" + auth.basicPassword.value_or(""));
	} else if (auth.type == "apikey" && auth.apiKeyName && !auth.apiKeyName->empty() && auth.apiKeyIn.value_or("header") == "header") {
		flag("-H", *auth.apiKeyName + ": " + auth.apiKeyValue.value_or(""));
	}

	const data::BodyConfig &body = request.body;
	// An empty raw body adds no flag.
	if (body.mode == "raw" && body.raw && !body.raw->empty()) {
		flag("--data-raw", *body.raw);
	} else if (body.mode == "urlencoded" && body.urlencoded) {
		for (const auto &row : *body.urlencoded) {
			if (row.enabled && !row.key.empty()) {
				flag("--data-urlencode", row.key + "=" + row.value);
			}
		}
	} else if (body.mode == "form-data" && body.formData) {
		for (const auto &row : *body.formData) {
			if (!row.enabled || row.key.empty()) {
				continue;
			}
			// A file row with a path becomes key=@path, which makes curl upload that file; a file
			// row without a path falls back to its text value.
			bool file = row.type == "file" && row.filePath && !row.filePath->empty();
			flag("-F", row.key + "=" + (file ? "@" + *row.filePath : row.value));
		}
	}

	std::string out;
	for (size_t i = 0; i < parts.size(); ++i) {
		if (i > 0) {
			out += " \\\n  ";
		}
		out += parts[i];
	}
	return out;
}

} // namespace zephra::interchange
