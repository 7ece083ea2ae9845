#pragma once

// The generators' input: a request as it would be sent, with auth turned into headers or
// query parameters and `{{name}}` references left exactly as written.

#include "data/records.hpp"
#include "interchange/snippets/snippet_targets.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::interchange {

struct SnippetFormField {
	std::string key;
	std::string value; // for a file: its path, else its name, else empty
	bool file = false;
};

struct SnippetRequest {
	std::string method;
	std::string url;
	std::vector<std::pair<std::string, std::string>> headers;
	std::optional<std::string> rawBody; // set only in raw mode
	std::string rawLanguage;
	std::vector<SnippetFormField> form;
	std::vector<std::pair<std::string, std::string>> urlencoded;
};

// `collection_auth` is the auth of the request's collection (nullopt: none); it applies when
// the request inherits. Trimming follows the target's `trimRequestBody`.
SnippetRequest buildSnippetRequest(const data::RequestRecord &request, const std::optional<data::AuthConfig> &collection_auth,
                                   const SnippetSettings &settings);

// "Basic " credentials: each character of "user:password" taken as one byte (characters past
// U+00FF as their UTF-8 bytes), then Base64.
std::string basicCredentials(const std::string &username, const std::string &password);

} // namespace zephra::interchange
