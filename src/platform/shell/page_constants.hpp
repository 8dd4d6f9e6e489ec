#pragma once

// What the shell and the page processes' extension both rely on.

#include <string_view>

namespace kavix::platform::shell {

inline constexpr std::string_view kOrigin = "kavix://app";

// The message that hands a large answer's memory file to the extension.
inline constexpr const char* kAnswerMessage = "kavix-answer";

// Whether `uri` is on the program's own origin (and not, say, on
// "kavix://application").
inline bool is_own_uri(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  const auto rest = uri.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace kavix::platform::shell
