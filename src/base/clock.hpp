#pragma once

#include <chrono>
#include <cstdint>

namespace kavix {

// Wall-clock milliseconds since the Unix epoch, as stored in library files.
inline std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace kavix
