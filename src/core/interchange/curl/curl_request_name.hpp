#pragma once

// The name a request with a placeholder name ("", "New request", "Untitled request") takes
// when it is sent: a verb and the resource its URL names ("Get Users by Id").

#include <string>
#include <string_view>

namespace zephra::interchange {

// Any other name comes back unchanged, as does a URL that names no resource.
std::string suggestRequestName(std::string_view name, std::string_view method, std::string_view url);

} // namespace zephra::interchange
