#pragma once

#include "http/body_encoding.hpp"
#include "http/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zephra::http {

struct HttpResponsePayload;

// A body of at most this many bytes is returned whole; a longer one is spilled.
inline constexpr size_t INLINE_BODY_LIMIT = 2 * 1024 * 1024;
// Preview of a spilled body: characters of text, or bytes (before Base64) of binary.
inline constexpr size_t TEXT_PREVIEW_CHARS = 200000;
inline constexpr size_t BINARY_PREVIEW_BYTES = 150000;
// Spilled bytes are gathered into blocks of this size before they are written: libcurl hands
// the body over in 16 KiB pieces, and one write(2) per piece into the page cache cost more
// than twice the time of the same bytes written in large blocks.
inline constexpr size_t SPILL_WRITE_BLOCK = 1024 * 1024;

// Receives a response body piece by piece. Up to the inline limit it is kept in memory; the
// moment it grows past the limit, everything so far goes to a new spill file and the rest is
// streamed there, so memory stays flat whatever the size. Only the head needed for the
// preview stays in memory. A sink that does not finish removes its partial file.
class ResponseBodySink {
public:
	explicit ResponseBodySink(std::filesystem::path spill_dir);
	~ResponseBodySink();
	ResponseBodySink(const ResponseBodySink &) = delete;
	ResponseBodySink &operator=(const ResponseBodySink &) = delete;

	// Known when the head arrives; a textual type makes the UTF-8 check unnecessary.
	void setContentType(std::string content_type);
	// False when the spill could not be created or written; error() holds the message.
	bool append(std::string_view piece);
	const std::string &error() const {
		return error_;
	}
	// After the last byte: fills body, bodyEncoding, bodyBytes, bodyTruncated and
	// bodySpillPath. False (with error()) when closing the spill file failed.
	bool finish(HttpResponsePayload &response);
	// Drops the body; a partial spill file is removed.
	void discard();

private:
	bool startSpill();
	bool writeSpill(const char *data, size_t size);
	bool flushSpillBlock();

	std::filesystem::path spill_dir_;
	std::string content_type_;
	bool textual_type_ = false;
	Utf8StreamValidator utf8_;
	std::string head_; // the whole body while inline; the preview's bytes once spilled
	uint64_t total_ = 0;
	UniqueFd spill_fd_;
	std::filesystem::path spill_path_;
	std::string spill_block_; // bytes not yet written to the spill file, under one block
	bool finished_ = false;
	std::string error_;
};

} // namespace zephra::http
