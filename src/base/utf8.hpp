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

}  // namespace kavix
