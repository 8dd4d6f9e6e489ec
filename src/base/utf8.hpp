#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavix {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Copy of the bytes with every ill-formed sequence replaced by U+FFFD, for text shown to people.
std::string to_display_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point (callers pass valid scalar values).
void append_utf8(std::string& out, char32_t cp);

// Byte length of a Unicode White_Space character at the front of the text,
// 0 when none (ill-formed bytes are never white space).
size_t white_space_at_front(std::string_view text);

// The text without leading and trailing Unicode White_Space (ASCII blanks,
// U+0085, U+00A0, U+1680, U+2000-200A, U+2028/2029, U+202F, U+205F, U+3000).
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace kavix
