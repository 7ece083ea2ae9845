#pragma once

#include <string>
#include <vector>

namespace zephra::host {

// The arguments worth handing to the UI as links: those containing "orvane-api:", or
// "invite-open", or both "invite" and "token=". Case-sensitive, kept unchanged and in order.
std::vector<std::string> filterLaunchLinks(const std::vector<std::string> &args);

} // namespace zephra::host
