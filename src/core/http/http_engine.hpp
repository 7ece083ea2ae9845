#pragma once

#include "http/cancel_registry.hpp"
#include "http/http_payload.hpp"
#include "http/spill_store.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zephra::http {

// The end of one exchange: a response, or the exact error text the caller sees.
// The fixed text of a cancelled exchange, and the headline kinds a failure's `cause` starts with.
inline constexpr const char *REQUEST_CANCELLED = "REQUEST_CANCELLED";
inline constexpr const char *CAUSE_TIMED_OUT = "timed out";
inline constexpr const char *CAUSE_HOST_UNRESOLVED = "could not resolve host";
inline constexpr const char *CAUSE_CONNECTION_REFUSED = "connection refused";
inline constexpr const char *CAUSE_TLS_FAILURE = "TLS failure";

struct HttpResult {
	std::optional<HttpResponsePayload> response;
	std::string error;
	// Why the exchange failed, for people: "connection refused", "could not resolve host",
	// "TLS failure" or "timed out", then ": " and the transfer library's own words when it
	// has any. Not part of `error`, whose text is fixed; empty when there is nothing to add.
	std::string cause;
};

using HttpCompletion = std::function<void(HttpResult)>;

// Where the engine's I/O loop runs: on a thread of its own (the application), or on the
// thread that calls runUntilIdle() (a one-shot command line, which then has no thread
// hand-overs at all).
enum class IoThread { Own, Caller };

// Sends requests on libcurl's multi interface, driven by one I/O thread that the engine owns:
// any number of requests run at once, each on a fresh easy handle with nothing shared between
// them (no connection reuse, no cookies, no cache), and a cancelled one is dropped at once.
class HttpEngine {
public:
	explicit HttpEngine(std::filesystem::path spill_dir = defaultSpillDirectory(), IoThread io = IoThread::Own);
	// Requests still in flight end with "REQUEST_CANCELLED".
	~HttpEngine();
	HttpEngine(const HttpEngine &) = delete;
	HttpEngine &operator=(const HttpEngine &) = delete;

	// Sends `request` under `request_id`. The part that can fail without the network (method,
	// form files, URL, headers) runs on the calling thread; `done` is then called exactly once,
	// either right here for such a failure or later on the I/O thread.
	void execute(const HttpRequestPayload &request, const std::string &request_id, HttpCompletion done);

	// With IoThread::Caller: runs the exchanges on this thread until none is left (their
	// completions are called here). Does nothing for an engine with its own thread.
	void runUntilIdle();

	// Ends the request in flight under this id, if any; an unknown or blank id does nothing.
	void cancel(const std::string &request_id);

	HttpCancelRegistry &cancelRegistry();
	const std::filesystem::path &spillDirectory() const;

	struct Impl;

private:
	std::unique_ptr<Impl> impl_;
};

} // namespace zephra::http
