#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::base {

// White space as the UI's scripting language trims it (the ASCII blanks, line terminators,
// no-break and other Unicode spaces, the byte-order mark), over UTF-8 text. Names and keys
// typed in the web view are trimmed by that rule, so the core must trim the same way.
std::string_view trimJs(std::string_view text);

// 0–15 for a hexadecimal digit of either case, -1 for anything else.
int hexDigitValue(char c);

// Lower-cases the ASCII letters only: header names, schemes, hosts and keywords are ASCII, and
// a byte of a UTF-8 sequence must never change whatever locale the process runs in.
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The blanks of a typed or pasted line: space, tab, CR, LF. Most fields (names, tokens, URLs,
// settings files) are trimmed by this set.
inline constexpr std::string_view LINE_BLANKS = " \t\r\n";
// The C locale's white space: LINE_BLANKS plus form feed and vertical tab.
inline constexpr std::string_view ASCII_SPACE = " \t\r\n\f\v";

// The text without leading and trailing characters of `blanks`.
std::string trimmed(std::string_view text, std::string_view blanks = LINE_BLANKS);
// An HTTP field value or a header line: leading spaces and tabs, trailing spaces, tabs and the
// line ending (CR, LF) go; a form feed is part of the value.
std::string trimmedFieldValue(std::string_view text);
// True when every character is one of `blanks` (so also for the empty text).
bool isBlank(std::string_view text, std::string_view blanks = LINE_BLANKS);

// The code points of well-formed UTF-8, or nullopt when the bytes are not well-formed.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text);
void appendUtf8(std::string &out, char32_t code_point);
// UTF-16 for the script engine's source buffers; ill-formed bytes become U+FFFD.
std::u16string utf8ToUtf16Lossy(std::string_view text);

} // namespace zephra::base
