#pragma once

// One bridge call as it arrives from the page, in either transport: a JSON object naming the
// command, with its arguments (and, from the desktop page, the id its answer carries).

#include "bridge/outcome.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zephra::bridge {

struct BridgeMessage {
	std::string command;
	nlohmann::json args = nlohmann::json::object(); // as sent; checked later against the command's specs
	std::optional<long long> id;                    // present only when the message carries an integer id
};

struct BridgeMessageRead {
	std::optional<BridgeMessage> message;
	std::string error; // "malformed JSON body: …" or the shape problem; empty on success
};

// Parses with the nesting limit (a deeper call is refused before anything copies it).
BridgeMessageRead readBridgeMessage(std::string_view text);

// The answer's wire text ({"ok": true, "result": …} or {"ok": false, "error": "…", "code": "…"}), built by
// moving the result rather than copying it; after a large answer the freed memory goes back to
// the system.
std::string answerText(Outcome outcome);

} // namespace zephra::bridge
