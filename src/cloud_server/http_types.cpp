/*
 * Small helpers shared by the API modules: header and query lookups on HttpRequest, building JSON
 * responses, splitting query strings and extracting bearer tokens.
 */
#include "cloud_server/http_types.hpp"

#include "base/url_text.hpp"

#include <cctype>

namespace zephra::cloud {

// A missing header and an empty header both give an empty string.
std::string HttpRequest::header(const std::string& name) const {
	auto it = headers.find(name);
	return it == headers.end() ? std::string() : it->second;
}

// For a repeated parameter, the first value is returned.
std::optional<std::string> HttpRequest::param(const std::string& name) const {
	for (const auto& [k, v] : query)
		if (k == name) return v;
	return std::nullopt;
}

HttpResponse jsonResponse(int status, const nlohmann::json& body) {
	HttpResponse r;
	r.status = status;
	// Invalid UTF-8 in strings is replaced instead of throwing.
	r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
	return r;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
	std::vector<std::pair<std::string, std::string>> out;
	size_t start = 0;
	// The <= bound makes the loop visit the final segment. Empty segments are skipped, so "a=1&&b"
	// gives (a,1) and (b,"").
	while (start <= query.size()) {
		size_t end = query.find('&', start);
		if (end == std::string_view::npos) end = query.size();
		std::string_view part = query.substr(start, end - start);
		if (!part.empty()) {
			size_t eq = part.find('=');
			if (eq == std::string_view::npos)
				out.emplace_back(base::percentDecodeLenient(part, true), "");
			else
				out.emplace_back(base::percentDecodeLenient(part.substr(0, eq), true),
				                 base::percentDecodeLenient(part.substr(eq + 1), true));
		}
		start = end + 1;
	}
	return out;
}

std::string bearerToken(const HttpRequest& request) {
	std::string value = request.header("authorization");
	// Only "Bearer " and "bearer " are recognised, and a bare "Bearer " with nothing after it
	// yields empty.
	if (value.size() > 7 && (value.compare(0, 7, "Bearer ") == 0 || value.compare(0, 7, "bearer ") == 0))
		return value.substr(7);
	return {};
}

}  // namespace zephra::cloud
