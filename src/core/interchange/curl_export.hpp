#pragma once

// A stored request written back as a cURL command line ("Copy" in a request's menu).

#include "data/records.hpp"

#include <string>
#include <string_view>

namespace zephra::interchange {

// Variables stay unresolved. Every flag and every value starts a continuation line; values
// are quoted for a POSIX shell. HEAD is written as -I.
std::string curlFromRequest(const data::RequestRecord &request);

// Bare when made only of letters, digits and _ . / : = % + -; otherwise single-quoted with
// each ' written as '\''.
std::string shellQuote(std::string_view value);

} // namespace zephra::interchange
