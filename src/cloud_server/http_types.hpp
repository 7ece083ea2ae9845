#pragma once
// The request and response shapes every API module works with, plus the small helpers they
// share (query strings, JSON answers). Kept free of Beast so the modules stay plain functions.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zephra::cloud {

struct HttpRequest {
	std::string method;
	std::string path;  // percent-decoded path without the query
	std::vector<std::pair<std::string, std::string>> query;  // decoded, in order, repeats kept
	std::map<std::string, std::string> headers;  // names in lower case
	std::string body;
	std::string header(const std::string& name) const;
	std::optional<std::string> param(const std::string& name) const;
};

struct HttpResponse {
	int status = 200;
	std::vector<std::pair<std::string, std::string>> headers;
	std::string body;
	std::string content_type = "application/json; charset=utf-8";
};

HttpResponse jsonResponse(int status, const nlohmann::json &body);
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);
// The bearer token of an Authorization header, empty when there is none.
std::string bearerToken(const HttpRequest& request);

}  // namespace zephra::cloud
