#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace zephra::bridge {

// Stable names for why a command failed, sent beside the message so that the page can tell
// failures apart without reading their wording (which is for people and may be reworded).
namespace error_code {
inline constexpr const char *FAILED = "failed";                   // anything without a more precise name
inline constexpr const char *NOT_FOUND = "not_found";             // no such command
inline constexpr const char *INVALID_ARGS = "invalid_args";       // the arguments do not fit the command
inline constexpr const char *CANCELLED = "cancelled";             // the caller cancelled the send
inline constexpr const char *MISSING_URL = "missing_url";         // nothing to send to
inline constexpr const char *UNRESOLVED = "unresolved";           // variables without a value
inline constexpr const char *SECRET_DENIED = "secret_denied";     // shared secrets this user may not read
inline constexpr const char *PRE_SCRIPT = "pre_script";           // the pre-request script failed
inline constexpr const char *POST_SCRIPT = "post_script";         // the post-response script failed
inline constexpr const char *TIMED_OUT = "timed_out";             // the exchange took too long
inline constexpr const char *HOST_UNRESOLVED = "host_unresolved"; // the host name has no address
inline constexpr const char *CONNECTION_REFUSED = "connection_refused";
inline constexpr const char *TLS_FAILURE = "tls_failure"; // no secure connection could be made
inline constexpr const char *DEPTH_LIMIT = "depth_limit"; // the folder tree would nest too deep
inline constexpr const char *SIGNED_OUT = "signed_out";   // the command needs a signed-in account
} // namespace error_code

// What a command produces: a JSON result, or one plain error string that the caller sees
// verbatim, with its stable `code`.
struct Outcome {
	bool ok = true;
	nlohmann::json result;
	std::string error;
	// A result already written as JSON text, for answers too large to build as a tree first (a
	// collection of hundreds of thousands of requests). Used instead of `result` when not empty.
	std::string result_text;
	std::string code; // one of `error_code`, set with `error`

	static Outcome success(nlohmann::json value = nullptr) {
		return Outcome {true, std::move(value), {}, {}, {}};
	}
	static Outcome failure(std::string message, std::string code = error_code::FAILED) {
		return Outcome {false, nullptr, std::move(message), {}, std::move(code)};
	}
	static Outcome successText(std::string json_text) {
		return Outcome {true, nullptr, {}, std::move(json_text), {}};
	}
	// The result as a tree, whichever way it was given (parses `result_text`).
	nlohmann::json resultValue() const;
	// The wire form used by serve mode and the desktop bridge:
	// {"ok": true, "result": …} or {"ok": false, "error": "…", "code": "…"}.
	nlohmann::json toJson() const;
};

} // namespace zephra::bridge
