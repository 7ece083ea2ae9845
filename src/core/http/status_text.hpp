#pragma once

#include <string>

namespace zephra::http {

// The standard reason phrase of an HTTP status code ("OK", "Not Found"), or "" for a code
// without one. Servers' own phrases are never shown, so this table is the only source.
std::string standardReasonPhrase(long status);

} // namespace zephra::http
