#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zephra::base {

// Which bytes a percent-encoding leaves as they are: ASCII letters and digits always, plus the
// punctuation listed; every other byte of the UTF-8 text becomes upper-case %XY. The rules
// differ by where the text goes, so each place names its rule instead of writing a loop.
struct PercentRule {
	std::string_view kept_punctuation;
	bool space_as_plus = false; // a space written as `+` (forms and query strings)
};

// RFC 3986 unreserved characters: tokens, keys and names put into a URL the backend parses.
inline constexpr PercentRule URI_UNRESERVED {"-._~", false};
// A query key or value the editor writes back into the URL: what the page's
// encodeURIComponent keeps, with spaces as `+` as the page's query editor shows them.
inline constexpr PercentRule QUERY_COMPONENT {"-_.~!'()*", true};
// An application/x-www-form-urlencoded body, as browsers send forms (`~` is escaped there).
inline constexpr PercentRule FORM_URLENCODED {"*-._", true};

std::string percentEncode(std::string_view text, const PercentRule &rule);

// %XY escapes decoded (and `+` as a space when asked); nullopt when an escape is malformed (a
// `%` not followed by two hexadecimal digits). The bytes are not checked to be UTF-8.
std::optional<std::string> percentDecode(std::string_view text, bool plus_as_space);
// The same, but a malformed escape is kept as it stands instead of failing the whole text.
std::string percentDecodeLenient(std::string_view text, bool plus_as_space);

// A URL text cut at its first `#` (the fragment, `#` included) and, before that, at its first
// `?` (the query, `?` excluded). Nothing is checked or decoded.
struct UrlPieces {
	std::string base;
	std::string query;
	std::string fragment;
	bool has_query = false; // `?` present, even with an empty query
};
UrlPieces splitUrl(std::string_view url);

} // namespace zephra::base
