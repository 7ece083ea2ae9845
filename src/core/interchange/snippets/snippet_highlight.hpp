#pragma once

// Light syntax colouring of a snippet for display: one HTML line per text line, with spans of
// the classes snip-cmt, snip-str, snip-num and snip-kw. The copied text stays plain.

#include <string>
#include <string_view>
#include <vector>

namespace zephra::interchange {

// `language` is a colouring language (js, python, shell, …); unknown ones colour as js.
std::vector<std::string> highlightSnippet(std::string_view text, std::string_view language);

} // namespace zephra::interchange
