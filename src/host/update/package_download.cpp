/*
 * Downloads an update package over HTTP into a temporary file in a given folder and returns it as
 * an `OwnedPath`, so the file is removed on every failure. `downloadPackage` creates the file,
 * sets up a transfer through `newUpdateTransfer` and points libcurl's write callback at a
 * `Transfer` record. `writeChunk` checks the status with the first chunk, writes to the file and
 * batches progress reports. Afterwards the outcome is judged in this order: status, disk write
 * error, transfer error, then flush and fsync.
 */
#include "host/update/package_download.hpp"

#include "host/update/update_transfer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace zephra::update {

namespace {

// Progress is reported in batches of at least 64 KiB to limit listener calls.
constexpr uint64_t PROGRESS_STEP = 64 * 1024;

struct FileCloser {
	void operator()(std::FILE *f) const {
		std::fclose(f);
	}
};

struct Transfer {
	CURL *curl = nullptr;
	std::FILE *file = nullptr;
	const DownloadListener *listener = nullptr;
	bool started = false;
	long refused_status = 0; // a non-2xx status seen before any byte was written
	int write_errno = 0;
	// Bytes written but not yet passed to the listener.
	uint64_t unreported = 0;

	void start() {
		// The listener hears started once, whether it is first called from `writeChunk` or from
		// the end of `downloadPackage`.
		if (started) {
			return;
		}
		started = true;
		if (listener->started) {
			curl_off_t length = -1;
			// The length is -1 when the server sent no Content-Length, and the listener then gets
			// nullopt.
			curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
			listener->started(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
		}
	}
	void flush() {
		if (unreported > 0 && listener->progress) {
			listener->progress(unreported);
		}
		unreported = 0;
	}
};

size_t writeChunk(char *data, size_t size, size_t count, void *user) {
	auto *t = static_cast<Transfer *>(user);
	size_t n = size * count;
	if (!t->started) {
		// The status is looked at once, with the first piece: the rest belongs to the same answer.
		long status = 0;
		curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
		if (status < 200 || status > 299) {
			// An error page is not a package: stop reading it.
			t->refused_status = status;
			// Returning fewer bytes than given makes libcurl abort with a write error.
			// `refused_status` lets the caller report the status instead.
			return 0;
		}
		t->start();
	}
	if (std::fwrite(data, 1, n, t->file) != n) {
		// errno is saved at once, before later calls can overwrite it.
		t->write_errno = errno;
		return 0;
	}
	t->unreported += n;
	if (t->unreported >= PROGRESS_STEP) {
		t->flush();
	}
	return n;
}

} // namespace

std::variant<OwnedPath, std::string> downloadPackage(const std::string &url, const std::filesystem::path &folder,
                                                     const DownloadListener &listener) {
	// mkstemp replaces the six X's in place and creates the file exclusively, so each call gets a
	// new file.
	std::string pattern = (folder / ".zephra-download-XXXXXX").string();
	int fd = ::mkstemp(pattern.data());
	if (fd < 0) {
		return "Failed to create a temporary file in " + folder.string() + ": " + std::strerror(errno);
	}
	// The file is owned right after it is created, so every return below removes it.
	OwnedPath owned(pattern);
	std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
	if (!file) {
		int err = errno;
		::close(fd);
		return std::string("Failed to open the temporary download file: ") + std::strerror(err);
	}

	CurlEasy curl = newUpdateTransfer(url);
	if (!curl) {
		return std::string("Failed to download the update: the transfer could not be set up");
	}
	Transfer t;
	t.curl = curl.get();
	t.file = file.get();
	t.listener = &listener;
	char curl_error[CURL_ERROR_SIZE] = {0};
	struct SlistDeleter {
		void operator()(curl_slist *l) const {
			curl_slist_free_all(l);
		}
	};
	// The header list must outlive `curl_easy_perform`; the unique_ptr frees it when the function
	// returns.
	std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: application/octet-stream"));
	curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, headers.get());
	curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, writeChunk);
	curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
	curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, curl_error);
	CURLcode rc = curl_easy_perform(t.curl);

	// A refusal recorded by `writeChunk` comes first. Otherwise the status is asked of curl, and
	// it stays 0 when no response arrived, so a connection failure falls through to the `rc`
	// check.
	long status = t.refused_status;
	if (status == 0) {
		curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
	}
	// The status is checked before `write_errno` and `rc` because a refusal also ends the transfer
	// with a write error. A 404 thus reports "status: 404" rather than a write failure.
	if (status != 0 && (status < 200 || status > 299)) {
		return "Download request failed with status: " + std::to_string(status);
	}
	if (t.write_errno != 0) {
		return std::string("Failed to write the update to disk: ") + std::strerror(t.write_errno);
	}
	if (rc != CURLE_OK) {
		return std::string("Failed to download the update: ") + (curl_error[0] ? curl_error : curl_easy_strerror(rc));
	}
	// Flush and fsync put the bytes on disk before the path is handed on.
	if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
		return std::string("Failed to write the update to disk: ") + std::strerror(errno);
	}
	// An empty body still answers: the listener hears Started before the (empty) end.
	t.start();
	// Reports the last bytes, those under 64 KiB that never reached a batch.
	t.flush();
	return owned;
}

} // namespace zephra::update
