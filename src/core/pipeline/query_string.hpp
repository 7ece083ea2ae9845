#pragma once

#include "base/url_text.hpp"
#include "data/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zephra::pipeline {

using UrlParts = base::UrlPieces;
using base::splitUrl;

// Percent-encodes UTF-8 except letters, digits and - _ . ~ ! ' ( ) *, then writes spaces as `+`.
std::string encodeQueryComponent(std::string_view text);
// `+` becomes a space, then %XX escapes are decoded as UTF-8. A text with a malformed escape
// (or escapes that do not form UTF-8) is returned exactly as given.
std::string decodeQueryComponent(std::string_view text);

// `key=value` of the enabled rows with a non-empty key, encoded, joined by `&`.
std::string buildQuery(const std::vector<data::KeyValueRow> &rows);
// The URL with its query replaced by the one built from `rows` (and no `?` when that is empty).
std::string rebuildUrlWithRows(std::string_view url, const std::vector<data::KeyValueRow> &rows);
// The URL's query as rows, reusing the id and enabled flag of previous rows with the same key;
// previous disabled rows that the URL does not hold are kept after them.
std::vector<data::KeyValueRow> parseQueryRows(std::string_view url, const std::vector<data::KeyValueRow> &previous);

} // namespace zephra::pipeline
