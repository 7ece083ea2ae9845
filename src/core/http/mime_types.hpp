#pragma once

#include <string>
#include <string_view>

namespace zephra::http {

// The media type of a file guessed from its name's extension (case-insensitive), using the
// system's extension table (/etc/mime.types); "application/octet-stream" when unknown.
std::string guessContentType(std::string_view file_name);

} // namespace zephra::http
