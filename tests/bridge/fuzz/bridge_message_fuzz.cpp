// libFuzzer target: any bytes as a bridge call, the way both transports read one. Reading the
// message, checking the arguments of the command with the richest argument shape (a whole
// request payload) and reading the payload must finish without a crash, a hang or an exception.

#include "bridge/bridge_message.hpp"
#include "bridge/json_schema.hpp"
#include "http/http_commands.hpp"
#include "http/http_payload.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	using namespace zephra;
	auto read = bridge::readBridgeMessage(std::string_view(reinterpret_cast<const char *>(data), size));
	if (!read.message) {
		(void)nlohmann::json(read.error).dump();
		return 0;
	}
	// Whatever was accepted must survive the copies and the printing the command table makes.
	nlohmann::json copy = read.message->args;
	(void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
	if (bridge::checkArgs(read.message->command, http::executeHttpArgs(), read.message->args)) {
		return 0;
	}
	http::HttpRequestPayload payload;
	(void)http::readRequestPayload(read.message->args.at("req"), payload);
	return 0;
}
