#pragma once

// Random version-4 UUIDs from the kernel's random source.

#include <array>
#include <cstdint>
#include <string>

#include "base/error.hpp"

namespace kavix {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // 36 characters, lower case: xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx
  std::string hyphenated() const;
  // The same 32 digits without hyphens.
  std::string simple() const;
};

// Fails only when the kernel offers no random source.
Result<Uuid> random_uuid_v4();

}  // namespace kavix
