/*
 * Escapes one byte at a time into the caller's string, so UTF-8 sequences pass through untouched;
 * only the apostrophe depends on the flag.
 */
#include "base/html_escape.hpp"

namespace zephra::base {

void appendHtmlEscaped(std::string &out, std::string_view text, bool apostrophe) {
	for (char c : text) {
		switch (c) {
		case '&': out += "&amp;"; break;
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '"': out += "&quot;"; break;
		case '\'':
			if (apostrophe) {
				out += "&#39;";
			} else {
				out.push_back(c);
			}
			break;
		default: out.push_back(c);
		}
	}
}

} // namespace zephra::base
