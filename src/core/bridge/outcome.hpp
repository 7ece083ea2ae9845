#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace zephra::bridge {

// What a command produces: a JSON result, or one plain error string that the caller sees
// verbatim (the UI compares some of them, e.g. "REQUEST_CANCELLED").
struct Outcome {
	bool ok = true;
	nlohmann::json result;
	std::string error;
	// A result already written as JSON text, for answers too large to build as a tree first (a
	// collection of hundreds of thousands of requests). Used instead of `result` when not empty.
	std::string result_text;

	static Outcome success(nlohmann::json value = nullptr) {
		return Outcome {true, std::move(value), {}, {}};
	}
	static Outcome failure(std::string message) {
		return Outcome {false, nullptr, std::move(message), {}};
	}
	static Outcome successText(std::string json_text) {
		return Outcome {true, nullptr, {}, std::move(json_text)};
	}
	// The result as a tree, whichever way it was given (parses `result_text`).
	nlohmann::json resultValue() const;
	// The wire form used by serve mode and the desktop bridge:
	// {"ok": true, "result": …} or {"ok": false, "error": "…"}.
	nlohmann::json toJson() const;
};

} // namespace zephra::bridge
