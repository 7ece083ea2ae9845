/*
 * Picks from the launch arguments those that look like deep links, by case-sensitive substring
 * tests, keeping them unchanged and in their original order.
 */
#include "host/launch_links.hpp"

namespace zephra::host {

namespace {
bool contains(const std::string &text, const char *needle) {
	return text.find(needle) != std::string::npos;
}
} // namespace

std::vector<std::string> filterLaunchLinks(const std::vector<std::string> &args) {
	std::vector<std::string> links;
	for (const auto &arg : args) {
		// Tests match anywhere in the argument, not only at its start.
		if (contains(arg, "orvane-api:") || contains(arg, "invite-open") || (contains(arg, "invite") && contains(arg, "token="))) {
			links.push_back(arg);
		}
	}
	return links;
}

} // namespace zephra::host
