#pragma once
// HS256 JSON Web Tokens, the format the hosted auth service issues. Signing and checking use
// OpenSSL's HMAC; only "HS256" is accepted, so a token claiming "none" or another algorithm fails.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zephra::cloud {

std::string base64UrlEncode(std::string_view bytes);
std::optional<std::string> base64UrlDecode(std::string_view text);

std::string signJwt(const nlohmann::json& claims, std::string_view secret);

struct JwtCheck {
	std::optional<nlohmann::json> claims;
	std::string error;  // "JWT expired", "invalid JWT: …"; empty when claims are set
	bool expired = false;
};
JwtCheck verifyJwt(std::string_view token, std::string_view secret, std::int64_t now_seconds);

// Random bytes as URL-safe text (tokens, codes, secrets).
std::string randomToken(size_t bytes);
// SHA-256 of a token as hex: what is stored in place of refresh tokens and one-time codes.
std::string sha256Hex(std::string_view text);
std::string sha256Base64Url(std::string_view text);

}  // namespace zephra::cloud
