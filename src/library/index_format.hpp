#pragma once

// What the index reader and writer share beyond the public header.

#include <cstdint>
#include <limits>

namespace kavix::library::index_format {

inline constexpr uint32_t kNanosPerSec = 1'000'000'000;
// Linux keeps file times as signed 64-bit seconds.
inline constexpr uint64_t kMaxFileTimeSecs = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

}  // namespace kavix::library::index_format
