#pragma once

// Code snippets: a request rendered as a ready-to-run program or command for one of the
// targets. Lines are separated by "\n"; there is no trailing newline unless a template has one.

#include "interchange/snippets/snippet_request.hpp"
#include "interchange/snippets/snippet_targets.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zephra::interchange {

// nullopt for an unknown target id.
std::optional<std::string> generateSnippet(std::string_view target_id, const SnippetRequest &request,
                                           const SnippetSettings &settings);

// Re-indents text written with two spaces per level to `unit` (lines that start with a tab or
// have no indentation stay as they are).
std::string reindent(const std::string &text, const std::string &unit);

} // namespace zephra::interchange
