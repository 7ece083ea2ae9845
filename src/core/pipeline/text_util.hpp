#pragma once

// The text helpers live in base; interchange still reaches them under this name until its files
// move into their folders, after which this header goes.
#include "base/text.hpp"

namespace zephra::pipeline {
using base::appendUtf8;
using base::asciiLower;
using base::decodeUtf8;
using base::equalsIgnoringAsciiCase;
using base::hexDigitValue;
using base::trimJs;
using base::utf8ToUtf16Lossy;
} // namespace zephra::pipeline
