#pragma once

// The system imaging component: TIFF, HEIC/HEIF, JPEG XR and camera raw
// files, picture sizes read from headers, and JPEG decoding at a reduced DCT
// scale so a thumbnail never needs the whole photograph in memory.

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::platform {

// Width and height of the first frame, without decoding pixels.
Result<ImageSize> wic_read_image_size(const std::filesystem::path& path);

// The first frame as 8-bit RGBA, shrunk into a square of `side` unless
// `FullSize`; nothing with `OnlyIfLarger` when it already fits.
Result<std::optional<DecodedImage>> wic_decode_scaled(const std::filesystem::path& path, std::uint32_t side,
                                                      CompositeScale scale, const DecodeLimits& limits = {});

// A JPEG decoded at 1/2, 1/4 or 1/8 of its size (or the fitted size) as 8-bit
// RGB, within 12,000,000 decoded pixels.
Result<std::optional<DecodedImage>> wic_decode_scaled_jpeg(const std::filesystem::path& path, std::uint32_t side,
                                                           CompositeScale scale);

}  // namespace kavix::platform
