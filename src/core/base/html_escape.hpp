#pragma once

#include <string>
#include <string_view>

namespace zephra::base {

// Appends `text` made safe inside an HTML element or a double-quoted attribute: & < > " become
// entities, and with `apostrophe` ' too (for single-quoted attributes and mail bodies).
void appendHtmlEscaped(std::string &out, std::string_view text, bool apostrophe = true);

inline std::string htmlEscape(std::string_view text, bool apostrophe = true) {
	std::string out;
	out.reserve(text.size());
	appendHtmlEscaped(out, text, apostrophe);
	return out;
}

} // namespace zephra::base
