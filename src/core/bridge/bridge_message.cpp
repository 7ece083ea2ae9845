/*
 * Turns a page's bridge text into a BridgeMessage, and an Outcome back into wire text.
 * readBridgeMessage parses under the nesting limit, requires an object with a string "command",
 * and takes "args" and an integer "id" when they are present. answerText either wraps a ready-made
 * result text in place or builds the envelope as JSON, and returns freed memory to the system
 * afterwards.
 */
#include "bridge/bridge_message.hpp"

#include "base/bounded_json.hpp"
#include "base/memory_release.hpp"

namespace zephra::bridge {

BridgeMessageRead readBridgeMessage(std::string_view text) {
	BridgeMessageRead out;
	auto parsed = base::parseBoundedJson(text);
	if (!parsed.value) {
		out.error = "malformed JSON body: " + parsed.error;
		return out;
	}
	nlohmann::json &body = *parsed.value;
	// `find` is called only on an object; for an array or a scalar the value's own end stands in,
	// so the combined check below reports the shape error.
	auto command = body.is_object() ? body.find("command") : body.end();
	if (!body.is_object() || command == body.end() || !command->is_string()) {
		out.error = "the body must be an object with a string \"command\"";
		return out;
	}
	BridgeMessage message;
	message.command = command->get<std::string>();
	if (auto args = body.find("args"); args != body.end()) {
		// Moved out of the parsed body, which is discarded afterwards; args of any JSON type is
		// kept here and left to the command's checks.
		message.args = std::move(*args);
	}
	// An id that is not an integer (a string or a float) is dropped, not rejected.
	if (auto id = body.find("id"); id != body.end() && id->is_number_integer()) {
		message.id = id->get<long long>();
	}
	out.message = std::move(message);
	return out;
}

std::string answerText(Outcome outcome) {
	if (outcome.ok && !outcome.result_text.empty()) {
		// Wrapped in place: a text result is large, and its producer left room for the envelope.
		std::string text = std::move(outcome.result_text);
		text.insert(0, R"({"ok":true,"result":)");
		text.push_back('}');
		// Trimmed after every text answer, whatever its size.
		base::releaseFreedMemory();
		return text;
	}
	nlohmann::json wire = nlohmann::json::object();
	wire["ok"] = outcome.ok;
	if (outcome.ok) {
		wire["result"] = std::move(outcome.result);
	} else {
		wire["error"] = std::move(outcome.error);
		wire["code"] = outcome.code.empty() ? std::string(error_code::FAILED) : std::move(outcome.code);
	}
	std::string text = wire.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
	// Releases the moved-in result before the size check, so its memory is among what the trim can
	// return.
	wire = nullptr;
	if (text.size() >= base::LARGE_ANSWER_BYTES) {
		base::releaseFreedMemory();
	}
	return text;
}

} // namespace zephra::bridge
