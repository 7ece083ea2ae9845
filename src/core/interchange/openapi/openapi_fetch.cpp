/*
 * Turns the HTTP engine's callback-based request call into the blocking DocumentFetcher that the
 * locator expects. Each call builds a GET request and hands it to the engine with a callback that
 * fulfils a shared promise. It then waits on the matching future until the engine answers. The
 * body arrives either inline, possibly Base64-encoded, or as a spill file in the engine's spill
 * directory. Both forms are turned into text, and a spill file is deleted once handled, whatever
 * the outcome.
 */
#include "interchange/openapi/openapi_fetch.hpp"

#include "data/records.hpp"
#include "http/body_encoding.hpp"
#include "http/http_engine.hpp"
#include "http/spill_store.hpp"

#include <future>
#include <memory>

namespace zephra::interchange {

namespace {

// Standard padded Base64 as the engine writes it; characters outside the alphabet are skipped.
std::string base64Decode(std::string_view text) {
	// Maps one character to its 6-bit value. Both '+'/'/' and '-'/'_' are accepted, so URL-safe
	// text decodes as well as the standard alphabet.
	auto value = [](char c) -> int {
		if (c >= 'A' && c <= 'Z') return c - 'A';
		if (c >= 'a' && c <= 'z') return c - 'a' + 26;
		if (c >= '0' && c <= '9') return c - '0' + 52;
		if (c == '+' || c == '-') return 62;
		if (c == '/' || c == '_') return 63;
		return -1;
	};
	std::string out;
	out.reserve(text.size() / 4 * 3);
	unsigned buffer = 0;
	int bits = 0;
	for (char c : text) {
		// Padding ends the data, so anything after the first '=' is ignored.
		if (c == '=') {
			break;
		}
		int v = value(c);
		if (v < 0) {
			continue;
		}
		// Bits pile up in `buffer`, and a byte is emitted each time eight are pending. Example:
		// "TWE=" has values 19, 22 and 4. After 'W', 12 bits give byte 77 ('M') with 4 bits left
		// over. After 'E', 10 bits give byte 97 ('a'). The result is "Ma".
		buffer = (buffer << 6) | static_cast<unsigned>(v);
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
		}
	}
	return out;
}

std::string asText(const std::string &body, const std::string &encoding) {
	if (encoding == "base64") {
		return http::decodeUtf8Lossy(base64Decode(body));
	}
	return body;
}

} // namespace

DocumentFetcher engineDocumentFetcher(http::HttpEngine &engine) {
	return [&engine](const std::string &url) -> FetchedText {
		http::HttpRequestPayload request;
		request.method = "GET";
		request.url = url;
		request.headers = {{"Accept", std::string(SWAGGER_IMPORT_ACCEPT)},
		                   {"User-Agent", std::string(SWAGGER_IMPORT_USER_AGENT)}};
		request.body_mode = "none";
		request.follow_redirects = true;
		request.timeout_ms = SWAGGER_IMPORT_TIMEOUT_MS;
		request.verify_tls = true;

		// The callback holds its own share of the promise, so the promise stays valid for as long
		// as the engine keeps the callback, independent of this frame.
		auto promise = std::make_shared<std::promise<http::HttpResult>>();
		auto answer = promise->get_future();
		engine.execute(request, data::newUuid(), [promise](http::HttpResult result) { promise->set_value(std::move(result)); });
		// Blocks the calling thread until the callback has set the result.
		http::HttpResult result = answer.get();
		if (!result.response) {
			// The transfer's error text is a plain failure value, not an error with a message.
			return FetchedText::failure();
		}
		const http::HttpResponsePayload &response = *result.response;
		const int status = static_cast<int>(response.status);
		if (!response.body_spill_path) {
			return FetchedText::response(status, asText(response.body, response.body_encoding), response.content_type);
		}
		// A large document went to a spill file: read it back whole, then drop the file.
		const std::string &spill = *response.body_spill_path;
		FetchedText fetched;
		// The size check uses the byte count the engine reports, so an oversized file is refused
		// without reading any of it.
		if (response.body_bytes > MAX_DOCUMENT_BYTES) {
			fetched = FetchedText::failure(std::string("document larger than 64 MiB"));
		} else if (auto read = http::readSpill(engine.spillDirectory(), spill, response.content_type); !read.error.empty()) {
			fetched = FetchedText::failure(read.error);
		} else {
			fetched = FetchedText::response(status, asText(read.body.body, read.body.encoding), response.content_type);
		}
		// Reached on every branch once a spill path exists, including both failure branches, so
		// the file is removed either way.
		http::deleteSpill(engine.spillDirectory(), spill);
		return fetched;
	};
}

} // namespace zephra::interchange
