/*
 * Turns a request payload into the bytes sent as its body, plus any Content-Type header the engine
 * adds for it. buildRequestBody branches on body_mode: raw text goes as it is, urlencoded pairs go
 * through formUrlEncode, and binary mode reads one file whole. Multipart bodies get a fresh random
 * boundary, and their file parts are read from disk and typed by guessContentType. A failure comes
 * back as the error text in the result.
 */
#include "http/request_body.hpp"

#include "base/text.hpp"
#include "base/url_text.hpp"
#include "http/body_encoding.hpp"
#include "http/mime_types.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace zephra::http {

namespace {

// Names compare without regard to case, so a user header spelled "Content-Type" in any case stops
// the engine adding its own.
bool hasHeader(const std::vector<HeaderPair> &headers, std::string_view name) {
	for (const auto &[key, value] : headers) {
		if (base::equalsIgnoringAsciiCase(key, name)) {
			return true;
		}
	}
	return false;
}

// Reads a whole file; on failure returns false with the system's error text.
bool readWholeFile(const std::string &path, std::string &out, std::string &error) {
	// O_CLOEXEC keeps the descriptor from being inherited by any child process started while it is
	// open.
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		error = std::strerror(errno);
		return false;
	}
	char buffer[65536];
	while (true) {
		ssize_t n = ::read(fd, buffer, sizeof buffer);
		if (n < 0) {
			// A read interrupted by a signal is retried rather than reported as a failure.
			if (errno == EINTR) {
				continue;
			}
			error = std::strerror(errno);
			::close(fd);
			return false;
		}
		if (n == 0) {
			break;
		}
		// Bytes are appended to `out`, so a failed read can leave partial content there. Every
		// caller returns the error at once.
		out.append(buffer, static_cast<size_t>(n));
	}
	::close(fd);
	return true;
}

// Quotes and line breaks would end the header parameter early; browsers escape them the same
// way in multipart field and file names.
std::string escapeDispositionValue(std::string_view text) {
	std::string out;
	for (char c : text) {
		switch (c) {
		case '"':
			out += "%22";
			break;
		case '\r':
			out += "%0D";
			break;
		case '\n':
			out += "%0A";
			break;
		default:
			out += c;
		}
	}
	return out;
}

std::string uploadFileName(const std::string &file_path) {
	std::string name = std::filesystem::path(file_path).filename().string();
	// A path ending in a separator has an empty filename(). That name, "." and "..", or one that
	// is not valid UTF-8, are all replaced by "file", which then types as
	// application/octet-stream.
	if (name.empty() || name == "." || name == ".." || !isValidUtf8(name)) {
		return "file";
	}
	return name;
}

} // namespace

std::string formUrlEncode(const std::vector<HeaderPair> &pairs) {
	std::string out;
	for (const auto &[key, value] : pairs) {
		if (!out.empty()) {
			out += '&';
		}
		out += base::percentEncode(key, base::FORM_URLENCODED);
		out += '=';
		out += base::percentEncode(value, base::FORM_URLENCODED);
	}
	return out;
}

std::string randomBoundary() {
	// The generator is seeded once per thread from random_device, so threads never share generator
	// state.
	thread_local std::mt19937_64 generator {std::random_device {}()};
	char text[80];
	// Four 64-bit values of 16 hex digits each, plus three dashes, make 67 characters, which fits
	// the 80-byte buffer.
	std::snprintf(text, sizeof text, "%016llx-%016llx-%016llx-%016llx",
	              static_cast<unsigned long long>(generator()), static_cast<unsigned long long>(generator()),
	              static_cast<unsigned long long>(generator()), static_cast<unsigned long long>(generator()));
	return text;
}

RequestBodyResult buildRequestBody(const HttpRequestPayload &payload) {
	RequestBodyResult result;
	RequestBody &body = result.body;
	if (payload.body_mode == "raw") {
		body.present = true;
		// Raw mode with no raw_body still sends a body, an empty one, because present is true.
		body.bytes = payload.raw_body.value_or("");
	} else if (payload.body_mode == "urlencoded") {
		body.present = true;
		body.bytes = formUrlEncode(payload.urlencoded);
		if (!hasHeader(payload.headers, "content-type")) {
			body.content_type = "application/x-www-form-urlencoded";
		}
	} else if (payload.body_mode == "binary") {
		// One file, sent byte for byte, labelled by its extension unless the user chose a type.
		if (!payload.binary_path || payload.binary_path->empty()) {
			result.error = "binary body is missing binaryPath";
			return result;
		}
		std::string error;
		if (!readWholeFile(*payload.binary_path, body.bytes, error)) {
			result.error = "Failed to read file " + *payload.binary_path + ": " + error;
			return result;
		}
		body.present = true;
		if (!hasHeader(payload.headers, "content-type")) {
			// The type is guessed from the sanitised upload name, so the same name is used for the
			// label and for the guess.
			body.content_type = guessContentType(uploadFileName(*payload.binary_path));
		}
	} else if (payload.body_mode == "form-data") {
		std::string boundary = randomBoundary();
		body.present = true;
		for (const FormPart &part : payload.form_data) {
			// Example: a part with key "a" and value "1" becomes "--B\r\nContent-Disposition:
			// form-data; name=\"a\"\r\n\r\n1\r\n", where B is the boundary.
			body.bytes += "--" + boundary + "\r\n";
			body.bytes += "Content-Disposition: form-data; name=\"" + escapeDispositionValue(part.key) + "\"";
			if (part.type == "file") {
				// A file part without a path fails the whole body, even if earlier parts were
				// already built.
				if (!part.file_path) {
					result.error = "form-data file part '" + part.key + "' is missing filePath";
					return result;
				}
				std::string contents;
				std::string error;
				if (!readWholeFile(*part.file_path, contents, error)) {
					result.error = "Failed to read file " + *part.file_path + ": " + error;
					return result;
				}
				std::string file_name = uploadFileName(*part.file_path);
				body.bytes += "; filename=\"" + escapeDispositionValue(file_name) + "\"\r\n";
				body.bytes += "Content-Type: " + guessContentType(file_name) + "\r\n\r\n";
				body.bytes += contents;
			} else {
				body.bytes += "\r\n\r\n";
				body.bytes += part.value;
			}
			body.bytes += "\r\n";
		}
		// The closing delimiter ends in "--". With no parts at all, the body is only this line.
		body.bytes += "--" + boundary + "--\r\n";
		// The multipart type is set even when the user gave a Content-Type header, because the
		// receiver needs this exact boundary to split the parts.
		body.content_type = "multipart/form-data; boundary=" + boundary;
	}
	// Any other mode leaves present false, so no body is sent, not even an empty one.
	return result;
}

} // namespace zephra::http
