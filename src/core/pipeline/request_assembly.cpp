/*
 * Turns a stored request draft into the payload the HTTP engine sends, together with the names
 * that failed to substitute. assembleRequest routes every text through one substituteInto call
 * that shares a VariableIndex and a ReferenceReport, so a single report gathers unresolved names
 * and denied secrets from the URL, headers, auth and body. The chosen auth, either the draft's own
 * or its collection's, adds a header, a query row, a digest pair or a SigV4 signature, and the
 * signature is applied last. payloadToJson and resolvedPayloadToJson then turn the result into
 * JSON.
 */
#include "pipeline/request_assembly.hpp"

#include "http/body_encoding.hpp"
#include "pipeline/aws_sigv4.hpp"
#include "pipeline/query_string.hpp"
#include "pipeline/text_util.hpp"

namespace zephra::pipeline {

using nlohmann::json;

namespace {

// Used for an inheriting draft that has no collection; its type matches none of the auth branches
// below, so nothing is added.
const data::AuthConfig NO_AUTH; // type none

} // namespace

std::string basicCredentials(std::string_view user, std::string_view password) {
	std::string joined;
	joined.reserve(user.size() + password.size() + 1);
	joined.append(user).append(":").append(password);
	// Invalid UTF-8 leaves one_byte_each false, and the bytes are then encoded unchanged. For
	// example, "é" (U+00E9) goes out as the single byte 0xE9, while any "€" (U+20AC) sends the
	// whole string as UTF-8.
	auto code_points = decodeUtf8(joined);
	bool one_byte_each = code_points.has_value();
	if (code_points) {
		for (char32_t c : *code_points) {
			if (c > 0xFF) {
				one_byte_each = false;
				break;
			}
		}
	}
	if (!one_byte_each) {
		return http::base64Encode(joined);
	}
	std::string latin1;
	latin1.reserve(code_points->size());
	for (char32_t c : *code_points) {
		latin1 += static_cast<char>(static_cast<unsigned char>(c));
	}
	return http::base64Encode(latin1);
}

ResolvedPayload assembleRequest(const data::RequestRecord &draft, const std::optional<data::AuthConfig> &collection_auth,
                                const VariableScope &scope) {
	ResolvedPayload out;
	ReferenceReport report;
	VariableIndex index(scope);
	auto sub = [&](std::string_view text) { return substituteInto(text, index, report); };

	// Only "inherit" consults the collection; every other type, unknown ones included, is taken
	// from the draft itself.
	const data::AuthConfig &auth =
	    draft.auth.type == "inherit" ? (collection_auth ? *collection_auth : NO_AUTH) : draft.auth;

	// Disabled rows travel unsubstituted: a reference in them neither blocks nor is reported.
	std::vector<data::KeyValueRow> headers;
	// One extra slot for the header the auth step may add.
	headers.reserve(draft.headers.size() + 1);
	for (const auto &row : draft.headers) {
		data::KeyValueRow h = row;
		if (row.enabled) {
			h.value = sub(row.value);
			h.key = sub(row.key);
		}
		headers.push_back(std::move(h));
	}

	std::string url = sub(draft.url);

	std::optional<data::KeyValueRow> api_key_query;
	std::optional<AwsSigV4Key> aws_key;
	std::optional<http::DigestAuth> digest;
	// Every header the auth step adds is a credential the engine drops on a cross-origin redirect.
	std::optional<std::string> credential_header;
	if (auth.type == "bearer") {
		credential_header = "Authorization";
		std::string token = sub(auth.bearerToken.value_or(""));
		// An empty token still sends "Bearer " with nothing after it, whereas oauth2 below sends
		// no header at all for an empty token.
		headers.push_back({std::string(data::AUTH_BEARER_ROW_ID), "Authorization", "Bearer " + token, true});
	} else if (auth.type == "basic") {
		credential_header = "Authorization";
		std::string user = sub(auth.basicUsername.value_or(""));
		std::string password = sub(auth.basicPassword.value_or(""));
		headers.push_back({std::string(data::AUTH_BASIC_ROW_ID), "Authorization", "Basic " + basicCredentials(user, password), true});
	} else if (auth.type == "apikey") {
		std::string name = sub(auth.apiKeyName.value_or(""));
		std::string value = sub(auth.apiKeyValue.value_or(""));
		data::KeyValueRow row {std::string(data::AUTH_APIKEY_ROW_ID), std::move(name), std::move(value), true};
		// Any placement other than "query" puts the key in a header.
		if (auth.apiKeyIn.value_or("header") == "query") {
			api_key_query = std::move(row);
		} else {
			// The credential name is the substituted key. An empty key is neither recorded as a
			// credential nor sent, because of the checks further down.
			credential_header = row.key;
			headers.push_back(std::move(row));
		}
	} else if (auth.type == "oauth2") {
		std::string token = sub(auth.oauth2AccessToken.value_or(""));
		std::string prefix = sub(auth.oauth2HeaderPrefix.value_or(""));
		if (!token.empty()) {
			credential_header = "Authorization";
			headers.push_back({std::string(data::AUTH_OAUTH2_ROW_ID), "Authorization",
			                   (prefix.empty() ? std::string("Bearer") : prefix) + " " + token, true});
		}
	} else if (auth.type == "awsv4") {
		// Signed last, over the finished payload: the signature covers URL, headers and body.
		aws_key = AwsSigV4Key {sub(auth.awsAccessKey.value_or("")), sub(auth.awsSecretKey.value_or("")),
		                       sub(auth.awsSessionToken.value_or("")), sub(auth.awsRegion.value_or("")),
		                       sub(auth.awsService.value_or(""))};
	} else if (auth.type == "digest") {
		// The engine answers the server's challenge; nothing can be computed before it.
		std::string user = sub(auth.digestUsername.value_or(""));
		std::string password = sub(auth.digestPassword.value_or(""));
		digest = http::DigestAuth {std::move(user), std::move(password)};
	}

	std::vector<data::KeyValueRow> query;
	// Query rows follow the same rule as headers, and the API-key row is appended after the user's
	// rows.
	query.reserve(draft.queryParams.size() + 1);
	for (const auto &row : draft.queryParams) {
		data::KeyValueRow q = row;
		if (row.enabled) {
			q.key = sub(row.key);
			q.value = sub(row.value);
		}
		query.push_back(std::move(q));
	}
	if (api_key_query) {
		query.push_back(std::move(*api_key_query));
	}

	auto &payload = out.payload;
	payload.method = draft.method;
	// The query part of the substituted URL is replaced by the one built from the rows. A query
	// typed only into draft.url, or produced by a variable such as one expanding to "?x=1", is
	// therefore dropped.
	payload.url = rebuildUrlWithRows(url, query);
	if (credential_header && !credential_header->empty()) {
		payload.credential_headers.push_back(std::move(*credential_header));
	}
	// The filter runs after substitution, so a key that substitutes to empty drops its header.
	// Auth headers come after the user's, so a user-set Authorization header is sent alongside the
	// auth one.
	for (auto &row : headers) {
		if (row.enabled && !row.key.empty()) {
			payload.headers.emplace_back(std::move(row.key), std::move(row.value));
		}
	}

	const auto &body = draft.body;
	payload.body_mode = body.mode;
	// Evaluated when called, so it sees every header added so far, auth headers included.
	auto has_content_type = [&payload] {
		for (const auto &[name, value] : payload.headers) {
			if (equalsIgnoringAsciiCase(name, "content-type")) {
				return true;
			}
		}
		return false;
	};
	if (body.mode == "graphql") {
		// Sent the way GraphQL servers take it over HTTP: a JSON object with the query and
		// its variables, labelled as JSON unless the user chose a type.
		std::string query = sub(body.graphqlQuery ? std::string_view(*body.graphqlQuery) : std::string_view());
		std::string variables_text = sub(body.graphqlVariables ? std::string_view(*body.graphqlVariables) : std::string_view());
		json document = {{"query", std::move(query)}};
		// Blank or whitespace-only variables text becomes an empty object.
		if (variables_text.find_first_not_of(" \t\r\n") == std::string::npos) {
			document["variables"] = json::object();
		} else {
			// Parsed without exceptions, so a syntax error yields a discarded value.
			json variables = json::parse(variables_text, nullptr, false);
			if (variables.is_discarded() || !variables.is_object()) {
				// The body is still built, just without a variables key.
				out.bodyProblem = "GraphQL variables must be a JSON object";
			} else {
				document["variables"] = std::move(variables);
			}
		}
		// Sent as raw so that payloadToJson writes it under rawBody.
		payload.body_mode = "raw";
		// Invalid UTF-8 produced by substitution is replaced instead of making dump throw.
		payload.raw_body = document.dump(-1, ' ', false, json::error_handler_t::replace);
		if (!has_content_type()) {
			payload.headers.emplace_back("Content-Type", "application/json");
		}
	} else if (body.mode == "binary") {
		// The file path is taken as stored, with no substitution.
		payload.binary_path = body.binaryPath.value_or("");
	} else if (body.mode == "raw") {
		payload.raw_body = sub(body.raw ? std::string_view(*body.raw) : std::string_view());
		// Only the JSON language gets a default Content-Type; other raw languages send none unless
		// the user adds one.
		if (body.rawLanguage.value_or("") == "json") {
			bool has_type = false;
			for (const auto &[name, value] : payload.headers) {
				if (equalsIgnoringAsciiCase(name, "content-type")) {
					has_type = true;
					break;
				}
			}
			if (!has_type) {
				payload.headers.emplace_back("Content-Type", "application/json");
			}
		}
	} else if (body.mode == "form-data") {
		for (const auto &row : body.formData ? *body.formData : std::vector<data::FormDataRow> {}) {
			// Unlike headers, form rows are filtered on the stored key before substitution, so a
			// key that substitutes to empty is still sent. File paths are not substituted.
			if (!row.enabled || row.key.empty()) {
				continue;
			}
			http::FormPart part;
			part.key = sub(row.key);
			part.value = sub(row.value);
			part.type = row.type;
			part.file_path = row.filePath;
			payload.form_data.push_back(std::move(part));
		}
	} else if (body.mode == "urlencoded") {
		for (const auto &row : body.urlencoded ? *body.urlencoded : std::vector<data::KeyValueRow> {}) {
			// Filtered before substitution, as with form-data.
			if (!row.enabled || row.key.empty()) {
				continue;
			}
			std::string key = sub(row.key);
			std::string value = sub(row.value);
			payload.urlencoded.emplace_back(std::move(key), std::move(value));
		}
	}

	payload.follow_redirects = draft.settings.followRedirects;
	payload.timeout_ms = draft.settings.timeoutMs > 0 ? static_cast<uint64_t>(draft.settings.timeoutMs) : 0;
	payload.verify_tls = draft.settings.verifyTls;
	payload.no_proxy = draft.settings.noProxy;
	payload.digest_auth = std::move(digest);
	// Only a complete key is signed with; the unresolved names already stop the send.
	if (aws_key && report.unresolved.empty() && report.deniedSecrets.empty()) {
		// Signed with the current time, once every header and the body are in place.
		signPayloadSigV4(payload, *aws_key, amzDate(std::chrono::system_clock::now()));
		payload.credential_headers.push_back("Authorization");
		if (!aws_key->sessionToken.empty()) {
			payload.credential_headers.push_back("X-Amz-Security-Token");
		}
	}

	out.unresolved = std::move(report.unresolved);
	out.deniedSecrets = std::move(report.deniedSecrets);
	return out;
}

json payloadToJson(http::HttpRequestPayload payload) {
	json headers = json::array();
	for (const auto &[name, value] : payload.headers) {
		// Headers go out as [name, value] pairs, which keeps their order and any duplicates.
		headers.push_back(json::array({name, value}));
	}
	json j = {
	    {"method", payload.method},
	    {"url", payload.url},
	    {"headers", std::move(headers)},
	    {"bodyMode", payload.body_mode},
	    {"followRedirects", payload.follow_redirects},
	    {"timeoutMs", payload.timeout_ms},
	    {"verifyTls", payload.verify_tls},
	};
	if (!payload.credential_headers.empty()) {
		j["credentialHeaders"] = payload.credential_headers;
	}
	if (payload.body_mode == "raw") {
		// A raw mode without a body is written as an empty string.
		j["rawBody"] = payload.raw_body ? std::move(*payload.raw_body) : std::string();
	} else if (payload.body_mode == "binary") {
		j["binaryPath"] = payload.binary_path.value_or("");
	} else if (payload.body_mode == "form-data") {
		json parts = json::array();
		for (const auto &part : payload.form_data) {
			json p = {{"key", part.key}, {"value", part.value}, {"type", part.type}};
			if (part.file_path) {
				p["filePath"] = *part.file_path;
			}
			parts.push_back(std::move(p));
		}
		j["formData"] = std::move(parts);
	} else if (payload.body_mode == "urlencoded") {
		json pairs = json::array();
		for (const auto &[key, value] : payload.urlencoded) {
			pairs.push_back(json::array({key, value}));
		}
		j["urlencoded"] = std::move(pairs);
	}
	if (payload.no_proxy) {
		j["noProxy"] = true;
	}
	if (payload.digest_auth) {
		j["digestAuth"] = {{"username", payload.digest_auth->username}, {"password", payload.digest_auth->password}};
	}
	return j;
}

json resolvedPayloadToJson(ResolvedPayload resolved) {
	json out = json::object();
	out["payload"] = payloadToJson(std::move(resolved.payload));
	out["unresolved"] = std::move(resolved.unresolved);
	out["deniedSecrets"] = std::move(resolved.deniedSecrets);
	// Written only when non-empty, so its absence means the body was built as the user wrote it.
	if (!resolved.bodyProblem.empty()) {
		out["bodyProblem"] = std::move(resolved.bodyProblem);
	}
	return out;
}

} // namespace zephra::pipeline
