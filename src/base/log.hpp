#pragma once

#include <string_view>

namespace kavix {

// Writes "[kavix] " + text + a line feed to standard error in one write(2),
// so lines of parallel workers never mix within a line.
void log_line(std::string_view text);

}  // namespace kavix
