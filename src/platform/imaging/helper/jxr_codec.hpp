#pragma once

// jxrlib behind the imaging helper; only the helper process calls these.

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::platform {

Result<ImageSize> jxr_codec_size(std::span<const std::uint8_t> bytes);
// The first frame as 8-bit RGBA (RGB when the source has no alpha channel).
Result<DecodedImage> jxr_codec_decode(std::span<const std::uint8_t> bytes, std::uint64_t memory_limit);

}  // namespace kavix::platform
