#pragma once

// The codecs behind the system imaging component, one per file family.

#include <filesystem>

#include "base/error.hpp"
#include "platform/imaging/image.hpp"

namespace kavix::platform {

enum class SystemCodec { Jpeg, Tiff, Heif, Raw, Jxr };

// The size asked of a reduced JPEG decode: 1/2, 1/4 or 1/8 (sides rounded up)
// when that fits `side`, else the fitted size.
ImageSize reduced_jpeg_request(ImageSize stored, std::uint32_t side);

Result<ImageSize> tiff_read_size(const std::filesystem::path& path);
// Strips or tiles are read a band at a time and shrunk to `target` on the way.
Result<DecodedImage> tiff_decode(const std::filesystem::path& path, ImageSize target,
                                 const DecodeLimits& limits);

Result<ImageSize> heif_read_size(const std::filesystem::path& path);
// Shrunk into a square of `side` in the helper when larger; 0 keeps the
// decoded size.
Result<DecodedImage> heif_decode(const std::filesystem::path& path, std::uint32_t side,
                                 const DecodeLimits& limits);

// Camera raw: the embedded preview first, the raw data only without one.
Result<ImageSize> raw_read_size(const std::filesystem::path& path);
Result<DecodedImage> raw_decode(const std::filesystem::path& path, ImageSize target,
                                const DecodeLimits& limits);

Result<ImageSize> jxr_read_size(const std::filesystem::path& path);
Result<DecodedImage> jxr_decode(const std::filesystem::path& path, const DecodeLimits& limits);

}  // namespace kavix::platform
