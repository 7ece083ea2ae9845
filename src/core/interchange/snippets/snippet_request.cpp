/*
 * Turns a stored request record into the request a snippet shows. Inherited auth is resolved from
 * the collection, enabled headers are kept, and the auth becomes an Authorization header or an
 * extra query row. The URL is rebuilt from the query rows, and the body mode becomes a raw body,
 * form fields or urlencoded pairs. Trimming, when set, runs last over everything built, auth
 * headers included.
 */
#include "interchange/snippets/snippet_request.hpp"

#include "http/body_encoding.hpp"
#include "pipeline/query_string.hpp"
#include "pipeline/text_util.hpp"

#include <nlohmann/json.hpp>

namespace zephra::interchange {

// Code points up to U+00FF become one byte each, so é is the byte 0xE9 rather than two UTF-8
// bytes. Thus a:b encodes to YTpi, and empty credentials encode to Og==.
std::string basicCredentials(const std::string &username, const std::string &password) {
	std::string text = username + ":" + password;
	std::string bytes;
	auto code_points = pipeline::decodeUtf8(text);
	if (!code_points) {
		bytes = text; // not UTF-8: the bytes as they are
	} else {
		for (char32_t cp : *code_points) {
			if (cp <= 0xFF) {
				bytes.push_back(static_cast<char>(cp));
			} else {
				pipeline::appendUtf8(bytes, cp);
			}
		}
	}
	return http::base64Encode(bytes);
}

SnippetRequest buildSnippetRequest(const data::RequestRecord &request, const std::optional<data::AuthConfig> &collection_auth,
                                   const SnippetSettings &settings) {
	SnippetRequest out;
	out.method = request.method;
	data::AuthConfig auth = request.auth;
	// Inheritance is resolved one step: the collection's auth, or the default collection auth when
	// there is none.
	if (auth.type == "inherit") {
		auth = collection_auth.value_or(data::defaultCollectionAuth());
	}
	for (const auto &row : request.headers) {
		// A header whose key is blank after trimming is dropped, and duplicate headers stay in
		// their order.
		if (row.enabled && !pipeline::trimJs(row.key).empty()) {
			out.headers.emplace_back(row.key, row.value);
		}
	}
	std::string url = request.url.empty() ? "https://" : request.url;
	std::vector<data::KeyValueRow> query = request.queryParams;
	// Auth headers are appended after the request's own, so an existing Authorization header stays
	// and both appear.
	if (auth.type == "bearer") {
		out.headers.emplace_back("Authorization", "Bearer " + auth.bearerToken.value_or(""));
	} else if (auth.type == "basic") {
		out.headers.emplace_back("Authorization", "Basic " + basicCredentials(auth.basicUsername.value_or(""),
		                                                                        auth.basicPassword.value_or("")));
	} else if (auth.type == "oauth2" && !auth.oauth2AccessToken.value_or("").empty()) {
		// OAuth2 adds a header only with a non-empty token, and an empty prefix becomes Bearer.
		std::string prefix = auth.oauth2HeaderPrefix.value_or("");
		out.headers.emplace_back("Authorization", (prefix.empty() ? std::string("Bearer") : prefix) + " " + *auth.oauth2AccessToken);
	} else if (auth.type == "apikey" && !auth.apiKeyName.value_or("").empty()) {
		// A missing location means header, and only the exact value query moves the key into the
		// URL.
		if (auth.apiKeyIn.value_or("header") == "query") {
			data::KeyValueRow row;
			row.key = *auth.apiKeyName;
			row.value = auth.apiKeyValue.value_or("");
			row.enabled = true;
			query.push_back(std::move(row));
		} else {
			out.headers.emplace_back(*auth.apiKeyName, auth.apiKeyValue.value_or(""));
		}
	}
	out.url = pipeline::rebuildUrlWithRows(url, query);

	const data::BodyConfig &body = request.body;
	out.rawLanguage = body.rawLanguage.value_or("json");
	if (body.mode == "raw") {
		out.rawBody = body.raw.value_or("");
	} else if (body.mode == "graphql") {
		// A GraphQL body is sent as JSON: the query with its variables (an object, else {}).
		nlohmann::json document = {{"query", body.graphqlQuery.value_or("")}};
		// Parsing runs without exceptions, so empty or invalid text, or anything but an object,
		// gives {} as the variables.
		nlohmann::json variables = nlohmann::json::parse(body.graphqlVariables.value_or(""), nullptr, false);
		document["variables"] = !variables.is_discarded() && variables.is_object() ? variables : nlohmann::json::object();
		// Uses an indent of 2, and invalid UTF-8 is replaced instead of throwing.
		out.rawBody = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
		out.rawLanguage = "json";
	} else if (body.mode == "form-data" && body.formData) {
		for (const auto &row : *body.formData) {
			// Unlike headers, a whitespace-only key is kept here, and only an empty key is
			// skipped.
			if (!row.enabled || row.key.empty()) {
				continue;
			}
			SnippetFormField field;
			field.key = row.key;
			field.file = row.type == "file";
			if (field.file) {
				field.value = row.filePath && !row.filePath->empty() ? *row.filePath : row.fileName.value_or("");
			} else {
				field.value = row.value;
			}
			out.form.push_back(std::move(field));
		}
	} else if (body.mode == "urlencoded" && body.urlencoded) {
		for (const auto &row : *body.urlencoded) {
			if (row.enabled && !row.key.empty()) {
				out.urlencoded.emplace_back(row.key, row.value);
			}
		}
	}

	if (settings.trimRequestBody) {
		auto trim = [](std::string &text) { text = std::string(pipeline::trimJs(text)); };
		for (auto &[key, value] : out.headers) {
			trim(key);
			trim(value);
		}
		if (out.rawBody) {
			trim(*out.rawBody);
		}
		for (auto &field : out.form) {
			trim(field.key);
			trim(field.value);
		}
		for (auto &[key, value] : out.urlencoded) {
			trim(key);
			trim(value);
		}
	}
	return out;
}

} // namespace zephra::interchange
