#pragma once

// ASCII-only case folding: file names and URL schemes compare this way, and
// bytes outside A-Z are left alone (UTF-8 text stays intact).

#include <string>
#include <string_view>

namespace kavix {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text);

bool ascii_iequals(std::string_view a, std::string_view b);

// Whether `text` ends with `suffix`, letter case of A-Z ignored.
bool ascii_iends_with(std::string_view text, std::string_view suffix);

}  // namespace kavix
