#include "http/response_sink.hpp"

#include "http/http_payload.hpp"
#include "http/spill_store.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <system_error>

namespace zephra::http {

namespace fs = std::filesystem;

namespace {

// Enough bytes for any text preview: a character (or a replaced ill-formed piece) takes at
// most 4 bytes.
constexpr size_t PREVIEW_HEAD_BYTES = TEXT_PREVIEW_CHARS * 4;

uint64_t nanosSinceEpoch() {
	auto since = std::chrono::system_clock::now().time_since_epoch();
	auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
	return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

} // namespace

ResponseBodySink::ResponseBodySink(fs::path spill_dir) : spill_dir_(std::move(spill_dir)) {
}

ResponseBodySink::~ResponseBodySink() {
	if (!finished_) {
		discard();
	}
}

void ResponseBodySink::setContentType(std::string content_type) {
	content_type_ = std::move(content_type);
	textual_type_ = contentTypeIsTextual(content_type_);
}

bool ResponseBodySink::startSpill() {
	if (std::string problem = ensureSpillDirectory(spill_dir_); !problem.empty()) {
		error_ = "Failed to create response spill directory: " + problem;
		return false;
	}
	// Named by the clock; two bodies spilled in the same nanosecond must not share a file,
	// so an existing name moves the number on instead of replacing that file.
	uint64_t n = nanosSinceEpoch();
	for (int attempt = 0; attempt < 64; attempt++, n++) {
		fs::path candidate = spill_dir_ / ("resp-" + std::to_string(n) + ".bin");
		int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
		if (fd >= 0) {
			spill_fd_.reset(fd);
			spill_path_ = candidate;
			return true;
		}
		if (errno != EEXIST) {
			break;
		}
	}
	error_ = std::string("Failed to write response spill: ") + std::strerror(errno);
	return false;
}

bool ResponseBodySink::writeSpill(const char *data, size_t size) {
	if (writeAll(spill_fd_.get(), data, size)) {
		return true;
	}
	error_ = std::string("Failed to write response spill: ") + std::strerror(errno);
	return false;
}

bool ResponseBodySink::flushSpillBlock() {
	if (spill_block_.empty()) {
		return true;
	}
	bool ok = writeSpill(spill_block_.data(), spill_block_.size());
	spill_block_.clear();
	return ok;
}

bool ResponseBodySink::append(std::string_view piece) {
	if (!error_.empty()) {
		return false;
	}
	total_ += piece.size();
	if (!textual_type_) {
		utf8_.feed(piece);
	}
	if (!spill_fd_) {
		if (head_.size() + piece.size() <= INLINE_BODY_LIMIT) {
			head_.append(piece);
			return true;
		}
		if (!startSpill()) {
			return false;
		}
		if (!writeSpill(head_.data(), head_.size())) {
			return false;
		}
		if (head_.size() < PREVIEW_HEAD_BYTES) {
			head_.append(piece.substr(0, PREVIEW_HEAD_BYTES - head_.size()));
		}
		head_.resize(std::min(head_.size(), PREVIEW_HEAD_BYTES));
		head_.shrink_to_fit();
		spill_block_.reserve(SPILL_WRITE_BLOCK);
	}
	// Small pieces wait in the block; the piece that completes it is split at the block's
	// edge, and what is left of it, when a whole block or more, goes straight from libcurl's
	// buffer to the file.
	if (spill_block_.size() + piece.size() < SPILL_WRITE_BLOCK) {
		spill_block_.append(piece);
		return true;
	}
	if (!spill_block_.empty()) {
		size_t fill = SPILL_WRITE_BLOCK - spill_block_.size();
		spill_block_.append(piece.substr(0, fill));
		if (!flushSpillBlock()) {
			return false;
		}
		piece.remove_prefix(fill);
	}
	if (piece.size() >= SPILL_WRITE_BLOCK) {
		return writeSpill(piece.data(), piece.size());
	}
	spill_block_.append(piece);
	return true;
}

bool ResponseBodySink::finish(HttpResponsePayload &response) {
	response.body_bytes = total_;
	if (!spill_fd_) {
		finished_ = true;
		auto encoded = encodeBody(head_, content_type_);
		response.body = std::move(encoded.body);
		response.body_encoding = std::move(encoded.encoding);
		response.body_truncated = false;
		response.body_spill_path.reset();
		return true;
	}
	if (!flushSpillBlock()) {
		discard();
		return false;
	}
	if (spill_fd_.close() != 0) {
		error_ = std::string("Failed to write response spill: ") + std::strerror(errno);
		discard();
		return false;
	}
	finished_ = true;
	if (textual_type_ || utf8_.validAtEnd()) {
		response.body = decodeUtf8Lossy(head_, TEXT_PREVIEW_CHARS);
		response.body_encoding = "utf8";
	} else {
		response.body = base64Encode(std::string_view(head_).substr(0, BINARY_PREVIEW_BYTES));
		response.body_encoding = "base64";
	}
	response.body_truncated = true;
	response.body_spill_path = spill_path_.string();
	return true;
}

void ResponseBodySink::discard() {
	finished_ = true;
	if (!spill_path_.empty()) {
		spill_fd_.reset();
		std::error_code ec;
		fs::remove(spill_path_, ec);
		spill_path_.clear();
	}
	head_.clear();
	spill_block_.clear();
	spill_block_.shrink_to_fit();
}

} // namespace zephra::http
