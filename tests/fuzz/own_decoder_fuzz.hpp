#pragma once

// Arbitrary bytes as a picture for one of our own readers. The header reader
// and the decoder must agree, never read outside the bytes, and keep to the
// memory limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/raster/own_codecs.hpp"

template <class ReadHeader, class Decode>
int fuzz_own_decoder(ReadHeader read_header, Decode decode, const uint8_t* data, size_t size) {
  constexpr std::uint64_t kLimit = 8ull << 20;
  const std::span<const std::uint8_t> bytes(data, size);
  auto header = read_header(bytes);
  auto image = decode(bytes, kLimit);
  if (!image) return 0;
  // A picture needs a readable header that names its size and type.
  if (!header) std::abort();
  if (image->width != header->size.width || image->height != header->size.height) std::abort();
  if (image->type != header->type) std::abort();
  if (image->pixels.size() != kavix::platform::pixel_bytes(image->width, image->height, image->type)) std::abort();
  if (image->pixels.size() > kLimit) std::abort();
  return 0;
}
