#pragma once

// libheif behind the imaging helper; only the helper process calls this.

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::platform {

// The primary image, with its rotation and mirror properties applied, as
// 8-bit RGBA.
Result<DecodedImage> heif_codec_decode(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit);

}  // namespace kavix::platform
