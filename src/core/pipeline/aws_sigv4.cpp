/*
 * Signs HTTP requests with AWS Signature Version 4. signPayloadSigV4 rewrites the payload's URL so
 * its path is escaped as it goes on the wire and its query is in canonical order. It then drops
 * any user-supplied signing headers, picks a payload hash from the body mode, and adds the date,
 * token and content-hash headers. Finally it builds a SigV4Request from the rewritten path, the
 * query and every header, adding a Host taken from the URL when none is set. signSigV4 turns that
 * into the canonical request, the string to sign and the derived-key signature, and the
 * Authorization value is appended last.
 */
#include "pipeline/aws_sigv4.hpp"

#include "base/url_text.hpp"
#include "http/request_body.hpp"
#include "pipeline/text_util.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace zephra::pipeline {

namespace {

// Used twice: as the first line of the string to sign and as the prefix of the Authorization
// value.
constexpr std::string_view ALGORITHM = "AWS4-HMAC-SHA256";
// Stands in place of a body hash, both in the canonical request and in the X-Amz-Content-Sha256
// header; signPayloadSigV4 compares payload_hash against it to decide whether that header is
// needed.
constexpr std::string_view UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";

// High nibble first, lower-case, two characters per byte: the byte 0x3A gives "3a". SigV4 wants
// lower-case hex for both the request hash and the signature.
std::string toHex(const unsigned char *bytes, size_t length) {
	static constexpr char DIGITS[] = "0123456789abcdef";
	std::string out;
	out.reserve(length * 2);
	for (size_t i = 0; i < length; i++) {
		out += DIGITS[bytes[i] >> 4];
		out += DIGITS[bytes[i] & 0x0F];
	}
	return out;
}

// Returns the raw digest bytes (32 for SHA-256), not hex, because each step of the key derivation
// in signSigV4 uses the previous raw output as its key. Throws runtime_error when OpenSSL reports
// failure.
std::string hmacSha256(std::string_view key, std::string_view data) {
	unsigned char out[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
	          data.size(), out, &length)) {
		throw std::runtime_error("HMAC-SHA256 failed");
	}
	return std::string(reinterpret_cast<const char *>(out), length);
}

// AWS's URI encoding: everything but the unreserved set as upper-case %XY of each UTF-8 byte;
// the canonical path keeps its slashes.
constexpr base::PercentRule AWS_PATH_SEGMENTS {"-._~/", false};

// keep_slash is true only for the canonical path; query keys and values use the unreserved set, so
// a "/" inside a query value is escaped.
std::string awsEncode(std::string_view text, bool keep_slash) {
	return base::percentEncode(text, keep_slash ? AWS_PATH_SEGMENTS : base::URI_UNRESERVED);
}

// Query components come from our own query builder, which writes a space as "+"; a malformed
// escape stays as it was.
std::string queryDecode(std::string_view text) {
	// Decoding before awsEncode re-encodes gives each byte a single spelling, so a value written
	// with "+" or with an escape for a space signs the same way.
	return base::percentDecodeLenient(text, true);
}

// Services other than S3 sign the path with dot segments and empty segments removed, each
// segment encoded once more (so an escape on the wire appears as %25XY).
std::string canonicalUri(std::string_view path, std::string_view service) {
	// An empty path signs as "/", the same path wirePath sends for an empty one.
	if (path.empty()) {
		return "/";
	}
	// S3 paths are signed exactly as given, with no dot-segment removal and no second encoding;
	// signPayloadSigV4 passes the already wire-escaped path, so this matches the request line.
	if (service == "s3") {
		return std::string(path);
	}
	std::vector<std::string_view> segments;
	size_t start = 0;
	// The `<=` lets the text after the last slash become the final segment; the loop ends through
	// the break at npos. Trace: "/a/./b/../c" yields "", "a", ".", "b", "..", "c", which leaves
	// [a, c] and gives "/a/c".
	while (start <= path.size()) {
		size_t slash = path.find('/', start);
		std::string_view segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
		// A ".." at the root has nothing to pop and is simply dropped.
		if (segment == "..") {
			if (!segments.empty()) {
				segments.pop_back();
			}
		} else if (!segment.empty() && segment != ".") {
			segments.push_back(segment);
		}
		if (slash == std::string_view::npos) {
			break;
		}
		start = slash + 1;
	}
	std::string normal = "/";
	for (size_t i = 0; i < segments.size(); i++) {
		if (i > 0) {
			normal += '/';
		}
		normal += segments[i];
	}
	// A trailing slash survives normalisation: "/a/b/" stays "/a/b/" and "/a/b/.." becomes "/a/",
	// while "/a/.." collapses to "/" with no second slash because normal is only "/".
	bool trailing = path.back() == '/' || path.ends_with("/.") || path.ends_with("/..");
	if (trailing && normal.size() > 1) {
		normal += '/';
	}
	// "%" is not in the kept set, so an escape already on the wire is escaped again here.
	return awsEncode(normal, true);
}

// Each "&"-separated part is split at its first "="; a part with no "=" gets an empty value, and
// empty parts such as the middle of "a&&b" are skipped. Sorting the encoded pairs orders them by
// key and then by value, byte by byte, so "b=2&a=1&a=0" becomes a=0, a=1, b=2.
std::vector<std::pair<std::string, std::string>> canonicalQueryPairs(std::string_view query) {
	std::vector<std::pair<std::string, std::string>> pairs;
	size_t start = 0;
	while (start <= query.size()) {
		size_t amp = query.find('&', start);
		std::string_view part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
		if (!part.empty()) {
			size_t eq = part.find('=');
			std::string_view key = part.substr(0, eq);
			std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
			pairs.emplace_back(awsEncode(queryDecode(key), false), awsEncode(queryDecode(value), false));
		}
		if (amp == std::string_view::npos) {
			break;
		}
		start = amp + 1;
	}
	std::sort(pairs.begin(), pairs.end());
	return pairs;
}

// A key without a value is still written with "=", so "flag" becomes "flag=". signPayloadSigV4
// also sends this text as the URL's query, so the request and the signature agree.
std::string canonicalQuery(std::string_view query) {
	std::string out;
	for (const auto &[key, value] : canonicalQueryPairs(query)) {
		if (!out.empty()) {
			out += '&';
		}
		out.append(key).append("=").append(value);
	}
	return out;
}

// Leading and trailing blanks go, inner runs of blanks become one space.
std::string canonicalHeaderValue(std::string_view value) {
	// pending_space is set only once output exists, so leading blanks vanish, and trailing ones
	// are never flushed: "  a \t b  " gives "a b". Quotes get no special treatment.
	std::string out;
	bool pending_space = false;
	for (char c : value) {
		if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
			pending_space = !out.empty();
			continue;
		}
		if (pending_space) {
			out += ' ';
			pending_space = false;
		}
		out += c;
	}
	return out;
}

// Raw text pieces of a URL. path keeps its leading "/" or is empty, and has_query tells a bare "?"
// apart from no query at all.
struct UrlParts {
	std::string scheme;
	std::string authority;
	std::string path;
	std::string query;
	bool has_query = false;
};

UrlParts splitUrlParts(std::string_view url) {
	UrlParts parts;
	size_t hash = url.find('#');
	if (hash != std::string_view::npos) {
		url = url.substr(0, hash); // a fragment is never sent
	}
	size_t rest = 0;
	if (size_t sep = url.find("://"); sep != std::string_view::npos) {
		parts.scheme = asciiLower(url.substr(0, sep));
		rest = sep + 3;
	}
	// The authority ends at the first "/" or "?" after the scheme; when there is neither, the rest
	// of the URL is the authority and the path is empty.
	size_t authority_end = url.find_first_of("/?", rest);
	if (authority_end == std::string_view::npos) {
		authority_end = url.size();
	}
	parts.authority = std::string(url.substr(rest, authority_end - rest));
	size_t question = url.find('?', authority_end);
	parts.path = std::string(url.substr(authority_end, question == std::string_view::npos ? std::string_view::npos
	                                                                                      : question - authority_end));
	if (question != std::string_view::npos) {
		parts.has_query = true;
		parts.query = std::string(url.substr(question + 1));
	}
	return parts;
}

// The `Host` value the HTTP layer sends: no user information, the default port left out.
std::string hostHeaderOf(const UrlParts &url) {
	std::string host = url.authority;
	// Only the text after the last "@" is kept, so any user information is dropped.
	if (size_t at = host.rfind('@'); at != std::string::npos) {
		host = host.substr(at + 1);
	}
	host = asciiLower(host);
	// A colon counts as the port separator only after the last "]", so in "[::1]" the colons are
	// kept, and "[::1]:443" over https gives "[::1]". An empty port ("h:") is also dropped; other
	// ports stay, as in "h:8080".
	size_t bracket = host.rfind(']');
	size_t colon = host.rfind(':');
	if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
		std::string port = host.substr(colon + 1);
		if (port.empty() || (url.scheme == "http" && port == "80") || (url.scheme == "https" && port == "443")) {
			host.resize(colon);
		}
	}
	return host;
}

// Bytes that may not stand in a path as they are (blanks, controls, non-ASCII) are escaped the
// way the HTTP layer would send them; escapes already there stay.
std::string wirePath(std::string_view path) {
	// Path punctuation and existing escapes (`%`) are kept; only bytes that cannot stand are escaped.
	static constexpr base::PercentRule WIRE_PATH {"-._~/%!$&'()*+,;=:@", false};
	std::string out = base::percentEncode(path, WIRE_PATH);
	return out.empty() ? std::string("/") : out;
}

// Matches names without regard to ASCII case and removes every matching header, duplicates
// included.
void removeNamed(std::vector<http::HeaderPair> &headers, std::initializer_list<std::string_view> names) {
	std::erase_if(headers, [&](const http::HeaderPair &h) {
		return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return equalsIgnoringAsciiCase(h.first, n); });
	});
}

bool hasNamed(const std::vector<http::HeaderPair> &headers, std::string_view name) {
	return std::any_of(headers.begin(), headers.end(), [&](const http::HeaderPair &h) { return equalsIgnoringAsciiCase(h.first, name); });
}

} // namespace

// One-shot SHA-256 as 64 lower-case hex characters; sha256Hex("") is the hash signed for requests
// without a body. Throws runtime_error when OpenSSL fails.
std::string sha256Hex(std::string_view data) {
	unsigned char out[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (!EVP_Digest(data.data(), data.size(), out, &length, EVP_sha256(), nullptr)) {
		throw std::runtime_error("SHA-256 failed");
	}
	return toHex(out, length);
}

// to_time_t drops sub-second precision, and gmtime_r converts to UTC. The 16-character result fits
// the 32-byte buffer.
std::string amzDate(std::chrono::system_clock::time_point at) {
	std::time_t seconds = std::chrono::system_clock::to_time_t(at);
	std::tm utc {};
	gmtime_r(&seconds, &utc);
	char text[32];
	std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
	return text;
}

SigV4Signature signSigV4(const SigV4Request &request, const AwsSigV4Key &key, std::string_view amz_date) {
	// Headers by lower-case name, sorted; repeated names joined by commas in their order.
	std::vector<std::pair<std::string, std::string>> headers;
	for (const auto &[name, value] : request.headers) {
		// Header names pass through the same blank trimming as values and are then lower-cased, so
		// " Host " and "host" are merged. Repeated names become one entry with "a,b".
		std::string lower = asciiLower(canonicalHeaderValue(name));
		std::string canonical_value = canonicalHeaderValue(value);
		auto same = std::find_if(headers.begin(), headers.end(), [&](const auto &h) { return h.first == lower; });
		if (same != headers.end()) {
			same->second += ',' + canonical_value;
		} else {
			headers.emplace_back(std::move(lower), std::move(canonical_value));
		}
	}
	// Once duplicates are merged each name occurs once, so sorting by name alone gives a total
	// byte order.
	std::stable_sort(headers.begin(), headers.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

	SigV4Signature out;
	std::string canonical_headers;
	// Each header gives one "name:value\n" line, and the names joined with ";" form signedHeaders.
	// Because canonical_headers ends with "\n", the extra "\n" added below produces the blank line
	// the format requires.
	for (const auto &[name, value] : headers) {
		canonical_headers.append(name).append(":").append(value).append("\n");
		if (!out.signedHeaders.empty()) {
			out.signedHeaders += ';';
		}
		out.signedHeaders += name;
	}

	// Six parts joined by newlines: method, canonical URI, canonical query, header lines,
	// signed-header list and payload hash.
	out.canonicalRequest = request.method + "\n" + canonicalUri(request.path, key.service) + "\n" +
	                       canonicalQuery(request.query) + "\n" + canonical_headers + "\n" + out.signedHeaders + "\n" +
	                       request.payloadHash;

	// The first eight characters of amz_date are YYYYMMDD, so the scope looks like
	// "20150830/us-east-1/iam/aws4_request".
	std::string date(amz_date.substr(0, 8));
	std::string scope = date + "/" + key.region + "/" + key.service + "/aws4_request";
	out.stringToSign = std::string(ALGORITHM) + "\n" + std::string(amz_date) + "\n" + scope + "\n" + sha256Hex(out.canonicalRequest);

	// The key chain: the secret prefixed with "AWS4" keys an HMAC of the date, and each following
	// raw output keys the next HMAC of region, service and "aws4_request".
	std::string signing_key = hmacSha256("AWS4" + key.secretKey, date);
	signing_key = hmacSha256(signing_key, key.region);
	signing_key = hmacSha256(signing_key, key.service);
	signing_key = hmacSha256(signing_key, "aws4_request");
	std::string raw = hmacSha256(signing_key, out.stringToSign);
	out.signature = toHex(reinterpret_cast<const unsigned char *>(raw.data()), raw.size());
	out.authorization = std::string(ALGORITHM) + " Credential=" + key.accessKey + "/" + scope +
	                    ", SignedHeaders=" + out.signedHeaders + ", Signature=" + out.signature;
	return out;
}

void signPayloadSigV4(http::HttpRequestPayload &payload, const AwsSigV4Key &key, std::string_view amz_date) {
	UrlParts url = splitUrlParts(payload.url);
	std::string path = wirePath(url.path);
	std::string query = canonicalQuery(url.query);
	// Rewriting payload.url makes the engine send exactly the signed path and query. A fragment is
	// dropped, and a user's "b=2&a=1" goes out as "a=1&b=2".
	payload.url = (url.scheme.empty() ? std::string() : url.scheme + "://") + url.authority + path +
	              (query.empty() ? std::string() : "?" + query);

	// Removed before the new headers are added, so each signing header appears once.
	removeNamed(payload.headers, {"authorization", "x-amz-date", "x-amz-security-token", "x-amz-content-sha256"});

	// HEAD sends no body, so it signs the empty-string hash whatever the body mode.
	bool sends_body = payload.method != "HEAD";
	std::string payload_hash;
	if (!sends_body) {
		payload_hash = sha256Hex("");
	} else if (payload.body_mode == "raw") {
		// A raw mode with no body text is hashed as empty.
		payload_hash = sha256Hex(payload.raw_body.value_or(""));
	} else if (payload.body_mode == "urlencoded") {
		// Hashes the text formUrlEncode builds from the pairs.
		payload_hash = sha256Hex(http::formUrlEncode(payload.urlencoded));
		// Named here rather than by the engine, so that it is signed as well.
		if (!hasNamed(payload.headers, "content-type")) {
			payload.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
		}
	} else if (payload.body_mode == "form-data" || payload.body_mode == "binary") {
		payload_hash = std::string(UNSIGNED_PAYLOAD);
	} else {
		// Any other body mode, including none, signs the empty hash.
		payload_hash = sha256Hex("");
	}

	// Every payload header is copied into the signed set below, so X-Amz-Date and the token are
	// signed too.
	payload.headers.emplace_back("X-Amz-Date", std::string(amz_date));
	if (!key.sessionToken.empty()) {
		payload.headers.emplace_back("X-Amz-Security-Token", key.sessionToken);
	}
	// Always added for S3; other services get it only when the body is unsigned.
	if (key.service == "s3" || payload_hash == UNSIGNED_PAYLOAD) {
		payload.headers.emplace_back("X-Amz-Content-Sha256", payload_hash);
	}

	SigV4Request request;
	request.method = payload.method;
	request.path = path;
	request.query = query;
	// A Host taken from the URL goes only into the signed set, not into payload.headers; a
	// user-set Host is signed as the user wrote it.
	if (!hasNamed(payload.headers, "host")) {
		request.headers.emplace_back("host", hostHeaderOf(url));
	}
	// Every payload header is signed, user ones such as Content-Type included.
	request.headers.insert(request.headers.end(), payload.headers.begin(), payload.headers.end());
	request.payloadHash = payload_hash;
	// Appended after signing, so Authorization is never part of the signed headers.
	payload.headers.emplace_back("Authorization", signSigV4(request, key, amz_date).authorization);
}

} // namespace zephra::pipeline
