#pragma once

// HEIC files for the tests, from one picture that heif-enc 1.15 wrote: 7000 ×
// 5000 pixels, the size of a 35-megapixel camera's photo, in quadrants of red
// and green (top), blue and white (bottom). Encoding that size takes minutes,
// so the file is kept in tests/media/data; variants are made from its bytes.

#include <cstdint>
#include <filesystem>
#include <string>

#include "fixtures/library_builder.hpp"

namespace kavix::test {

inline std::filesystem::path large_heic_file() {
  return std::filesystem::path(KAVIX_SOURCE_DIR) / "tests" / "media" / "data" / "quadrants-7000x5000.heic";
}

// The large picture's bytes with the size its image states (its one "ispe"
// property) replaced; the coded picture stays 7000 × 5000.
inline std::string heic_stating_size(std::uint32_t width, std::uint32_t height) {
  std::string bytes = fixtures::read_file(large_heic_file());
  const std::size_t at = bytes.find("ispe");
  if (at == std::string::npos || at + 16 > bytes.size()) return {};
  auto put = [&](std::size_t pos, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes[pos + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(at + 8, width);
  put(at + 12, height);
  return bytes;
}

}  // namespace kavix::test
