#pragma once

#include "bridge/json_schema.hpp"

#include <vector>

namespace zephra::bridge {
class CommandTable;
}

namespace zephra::http {

class HttpEngine;

// Adds execute_http, cancel_http_request, the four spill commands and write_text_file. The
// engine must outlive the table's use of them.
void registerHttpCommands(bridge::CommandTable &table, HttpEngine &engine);

// The arguments of execute_http (`req` and `requestId`), for callers that check them the
// same way without going through the table (`zephra send`).
std::vector<bridge::ArgSpec> executeHttpArgs();

} // namespace zephra::http
