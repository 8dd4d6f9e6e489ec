#pragma once

// libheif behind the imaging helper; only the helper process calls this.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"
#include "platform/imaging/heif_file.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::platform {

// A decoded picture as 8-bit RGBA rows `stride` bytes apart. A full-size
// picture stays in libheif's own buffer, so the largest picture is never held
// twice; a shrunk one is ours.
struct HeifPicture {
  std::unique_ptr<HeifFile> file;
  DecodedImage shrunk;
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  ImageSize size;
};

// The primary image, with its rotation and mirror properties applied. When
// `side` is not 0 and the picture is larger, it is shrunk into a square of
// `side` row by row as it leaves libheif's buffer.
Result<HeifPicture> heif_codec_decode(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit,
                                      std::uint32_t side);

}  // namespace kavix::platform
