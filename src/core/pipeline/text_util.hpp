#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::pipeline {

// White space as the UI's scripting language trims it (the ASCII blanks, line terminators,
// no-break and other Unicode spaces, the byte-order mark), over UTF-8 text. Names and keys
// typed in the web view are trimmed by that rule, so the core must trim the same way.
std::string_view trimJs(std::string_view text);

// 0–15 for a hexadecimal digit of either case, -1 for anything else.
int hexDigitValue(char c);

// Lower-cases the ASCII letters only.
std::string asciiLower(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The code points of well-formed UTF-8, or nullopt when the bytes are not well-formed.
std::optional<std::vector<char32_t>> decodeUtf8(std::string_view text);
void appendUtf8(std::string &out, char32_t code_point);
// UTF-16 for the script engine's source buffers; ill-formed bytes become U+FFFD.
std::u16string utf8ToUtf16Lossy(std::string_view text);

} // namespace zephra::pipeline
