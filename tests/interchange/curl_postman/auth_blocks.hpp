#pragma once

// Auth blocks for the export tests with only the fields a case sets, the rest at their
// defaults (a braced list would have to spell out every field of AuthConfig).

#include "data/records.hpp"

#include <string>
#include <utility>

namespace zephra::interchange::test {

inline data::AuthConfig bearerAuth(std::string token) {
	data::AuthConfig auth;
	auth.type = "bearer";
	auth.bearerToken = std::move(token);
	return auth;
}

inline data::AuthConfig basicAuth(std::string username, std::string password) {
	data::AuthConfig auth;
	auth.type = "basic";
	auth.basicUsername = std::move(username);
	auth.basicPassword = std::move(password);
	return auth;
}

inline data::AuthConfig apiKeyAuth(std::string name, std::string value, std::string in) {
	data::AuthConfig auth;
	auth.type = "apikey";
	auth.apiKeyName = std::move(name);
	auth.apiKeyValue = std::move(value);
	auth.apiKeyIn = std::move(in);
	return auth;
}

} // namespace zephra::interchange::test
