#pragma once

// Arbitrary bytes as a file of one system-codec family, through the same
// entry points the media routes use. Nothing may crash, hang or allocate past
// the limit; a picture that comes out must have the size it claims.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "media/raster/raster.hpp"

inline int fuzz_system_codec(const char* extension, const uint8_t* data, size_t size) {
  namespace media = kavix::media;
  static const std::filesystem::path file = [&] {
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
           ("kavix-fuzz-" + std::to_string(::getpid()) + "." + extension);
  }();
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  constexpr std::uint64_t kLimit = 32ull << 20;
  const kavix::platform::DecodeLimits limits{kLimit};
  auto scaled = media::decode_scaled_image(file, 64, kavix::platform::CompositeScale::Fit, limits);
  if (scaled && *scaled) {
    const auto& image = **scaled;
    if (image.width == 0 || image.height == 0 || image.width > 64 || image.height > 64) std::abort();
    if (image.pixels.size() != kavix::platform::pixel_bytes(image.width, image.height, image.type)) std::abort();
  }
  auto converted = media::convert_raster_image(file, limits);
  if (converted && converted->bytes.empty() && !converted->file) std::abort();
  (void)media::read_image_dimensions(file);
  return 0;
}
