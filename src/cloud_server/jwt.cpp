/*
 * Signs and checks HS256 JWTs and provides the encoding and hashing helpers around them. These are
 * unpadded base64url, HMAC-SHA256 and SHA-256 through OpenSSL, and random tokens from libsodium.
 * signJwt and verifyJwt both compute the MAC over the literal "header.payload" text, so a token
 * verifies only while those characters are unchanged.
 */
#include "cloud_server/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <vector>

namespace zephra::cloud {

std::string base64UrlEncode(std::string_view bytes) {
	// EVP_EncodeBlock writes 4 characters per 3 input bytes plus a terminating NUL. For example, 5
	// bytes need a 9-character buffer, the call returns n = 8 with one '=', and trimming the '='
	// leaves 7 characters.
	std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
	int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
	                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
	out.resize(static_cast<size_t>(n));
	while (!out.empty() && out.back() == '=') out.pop_back();
	for (char& c : out) {
		if (c == '+') c = '-';
		else if (c == '/') c = '_';
	}
	return out;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
	std::string b64(text);
	for (char& c : b64) {
		if (c == '-') c = '+';
		else if (c == '_') c = '/';
		else if (c == '+' || c == '/' || c == '=') return std::nullopt;  // only the URL-safe alphabet
	}
	// A length of 1 mod 4 cannot come from any byte string, so it is rejected.
	if (b64.size() % 4 == 1) return std::nullopt;
	size_t padding = (4 - b64.size() % 4) % 4;
	b64.append(padding, '=');
	std::string out(b64.size() / 4 * 3, '\0');
	int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
	                        reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
	if (n < 0) return std::nullopt;
	// EVP_DecodeBlock counts the '=' padding as zero bytes, so the padding count is subtracted
	// afterwards. For example, "QQ" becomes "QQ==", decodes to 3 bytes, and 1 byte remains.
	out.resize(static_cast<size_t>(n) - padding);
	return out;
}

namespace {

std::string hmacSha256(std::string_view secret, std::string_view data) {
	unsigned char mac[EVP_MAX_MD_SIZE];
	unsigned int len = 0;
	HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
	     reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
	return std::string(reinterpret_cast<char*>(mac), len);
}

}  // namespace

std::string signJwt(const nlohmann::json& claims, std::string_view secret) {
	// The header never changes, so it is encoded once.
	static const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
	std::string signing_input = header + "." + base64UrlEncode(claims.dump());
	return signing_input + "." + base64UrlEncode(hmacSha256(secret, signing_input));
}

JwtCheck verifyJwt(std::string_view token, std::string_view secret, std::int64_t now_seconds) {
	auto first = token.find('.');
	auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
	// A token must contain exactly two dots; a missing dot or a third dot makes it malformed.
	if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
		return {std::nullopt, "invalid JWT: token is malformed"};
	auto header_text = base64UrlDecode(token.substr(0, first));
	auto payload_text = base64UrlDecode(token.substr(first + 1, second - first - 1));
	auto signature = base64UrlDecode(token.substr(second + 1));
	if (!header_text || !payload_text || !signature) return {std::nullopt, "invalid JWT: token is malformed"};
	auto header = nlohmann::json::parse(*header_text, nullptr, false);
	// The algorithm is checked before the signature, so only HS256 tokens reach the HMAC.
	if (!header.is_object() || !header.contains("alg") || header["alg"] != "HS256")
		return {std::nullopt, "invalid JWT: signing method is not HS256"};
	// The MAC covers the raw token text up to the second dot, not re-encoded JSON. CRYPTO_memcmp
	// then compares the MACs in constant time.
	std::string expected = hmacSha256(secret, token.substr(0, second));
	if (signature->size() != expected.size() ||
	    CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
		return {std::nullopt, "invalid JWT: signature is invalid"};
	auto claims = nlohmann::json::parse(*payload_text, nullptr, false);
	if (!claims.is_object()) return {std::nullopt, "invalid JWT: claims are not an object"};
	if (claims.contains("exp")) {
		if (!claims["exp"].is_number()) return {std::nullopt, "invalid JWT: exp is not a number"};
		// An exp equal to now already counts as expired. Only this case sets the expired flag,
		// which lets callers tell a stale token from a bad one.
		if (claims["exp"].get<double>() <= static_cast<double>(now_seconds)) return {std::nullopt, "JWT expired", true};
	}
	// Every accepted token must carry a string role.
	if (!claims.contains("role") || !claims["role"].is_string()) return {std::nullopt, "invalid JWT: role is missing"};
	return {std::move(claims), {}};
}

std::string randomToken(size_t bytes) {
	std::vector<unsigned char> buffer(bytes);
	randombytes_buf(buffer.data(), buffer.size());
	// The text is about 4/3 of the byte count; for example, 12 bytes give 16 characters.
	return base64UrlEncode(std::string_view(reinterpret_cast<char*>(buffer.data()), buffer.size()));
}

namespace {
std::string sha256Raw(std::string_view text) {
	unsigned char digest[SHA256_DIGEST_LENGTH];
	SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
	return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}
}  // namespace

std::string sha256Hex(std::string_view text) {
	static const char* digits = "0123456789abcdef";
	std::string out;
	// Each digest byte becomes two lower-case hex digits, 64 characters in all.
	for (unsigned char c : sha256Raw(text)) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

std::string sha256Base64Url(std::string_view text) { return base64UrlEncode(sha256Raw(text)); }

}  // namespace zephra::cloud
